// ActivationDrainError: the error of draining activation-event files into
// the provenance store. Eight kinds in a fixed order; Framework renders
// exactly as the ZantoriaError it wraps, Database shows the driver's text
// only after redaction and URL masking.
//
// A plain value type, safe to move between threads.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/sql/error.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

struct ActivationDrainErrorKinds {
  enum class Kind : std::uint8_t {
    DirectoryRead,
    FileRead,
    MalformedLine,
    UnknownObservationTier,
    UnknownArtifactType,
    UnknownLifecycleMoment,
    Framework,
    Database,
  };
  struct DirectoryRead {
    std::string io_error;
  };
  struct FileRead {
    std::string file;
    std::string io_error;
  };
  struct MalformedLine {
    std::string file;
    std::uint64_t line;
    std::string json_error;  // the reader's message, with its position when known
  };
  struct UnknownObservationTier {
    std::string value;
    std::string file;
    std::uint64_t line;
  };
  struct UnknownArtifactType {
    std::string value;
    std::string file;
    std::uint64_t line;
  };
  struct UnknownLifecycleMoment {
    std::string value;
    std::string file;
    std::uint64_t line;
  };
  struct Framework {
    ZantoriaError error;
  };
  struct Database {
    common::sql::SqlError error;
  };
  using Detail = std::variant<DirectoryRead, FileRead, MalformedLine, UnknownObservationTier, UnknownArtifactType,
                              UnknownLifecycleMoment, Framework, Database>;
  static constexpr std::string_view kKindNames[] = {
      "DirectoryRead",       "FileRead",  "MalformedLine", "UnknownObservationTier", "UnknownArtifactType",
      "UnknownLifecycleMoment", "Framework", "Database"};
};

class ActivationDrainError : public common::ErrorBase<ActivationDrainErrorKinds> {
 public:
  explicit ActivationDrainError(Detail detail) : ErrorBase(std::move(detail)) {}

  std::string to_string() const;
  std::string debug_string() const;
};

}  // namespace quorvel::zantoria
