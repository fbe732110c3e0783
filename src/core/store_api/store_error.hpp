// StoreError: the error of the checkpoint, execution and history stores and
// of their row codecs, with the layer names every store error that wraps a
// database or JSON failure shows.
//
// A plain value type built on common/error_skeleton.hpp: a Kind, the fields
// of that kind, static constructors, to_string() giving the fixed display
// text, and kind_name() giving the variant's name (the debug form). Display
// never fails.
//
// Variants that wrap a database error hold its already-redacted text; they
// never see the raw driver text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::core {

// Names shown before " error: " in the Database and Json variants.
inline constexpr std::string_view kDatabaseLayerName = "sql";
inline constexpr std::string_view kJsonLibraryName = "json";

// Checkpoint and execution stores and their row codecs.
struct StoreErrorKinds {
  enum class Kind : std::uint8_t { Io, Serialization, Storage };

  struct Io {
    std::string message;  // the operating-system error's text
  };
  struct Serialization {
    std::string message;
  };
  struct Storage {
    std::string message;
  };
  using Detail = std::variant<Io, Serialization, Storage>;
  static constexpr std::string_view kKindNames[] = {"Io", "Serialization", "Storage"};
};

class StoreError : public common::ErrorBase<StoreErrorKinds> {
 public:
  static StoreError io(std::string message);
  static StoreError io(const std::error_code& code);  // "<message> (os error N)"
  static StoreError serialization(std::string message);
  static StoreError storage(std::string message);

  // The payload text of any variant.
  const std::string& message() const noexcept;

  std::string to_string() const;  // "storage error: disk full"

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::core
