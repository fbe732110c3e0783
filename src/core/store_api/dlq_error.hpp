// DlqError: the error of the dead-letter queue.
//
// A plain value type built on common/error_skeleton.hpp: a Kind, the fields
// of that kind, static constructors, to_string() giving the fixed display
// text, and kind_name() giving the variant's name (the debug form). Display
// never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::core {

// The dead-letter queue.
struct DlqErrorKinds {
  enum class Kind : std::uint8_t { Full, Other };

  struct Full {
    std::size_t capacity;
  };
  struct Other {
    std::string message;
  };
  using Detail = std::variant<Full, Other>;
  static constexpr std::string_view kKindNames[] = {"Full", "Other"};
};

class DlqError : public common::ErrorBase<DlqErrorKinds> {
 public:
  static DlqError full(std::size_t capacity) { return DlqError(Full{capacity}); }
  static DlqError other(std::string message) { return DlqError(Other{std::move(message)}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::core
