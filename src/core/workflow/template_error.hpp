// TemplateError: why a workflow template could not be instantiated.
//
// A plain value type built on common/error_skeleton.hpp: a Kind, the fields
// of that kind, static constructors, to_string() giving the fixed display
// text, and kind_name() giving the variant's name (the debug form). Display
// never fails.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/error_skeleton.hpp"

namespace quorvel::core {

// Instantiation of configuration templates.
struct TemplateErrorKinds {
  enum class Kind : std::uint8_t { MissingParameter, TypeMismatch };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::MissingParameter, "MissingParameter", "missing parameter: "},
      {Kind::TypeMismatch, "TypeMismatch", "parameter type mismatch for '",
       "': expected string for string interpolation"},
  };
};

class TemplateError : public common::MessageError<TemplateErrorKinds> {
 public:

  static TemplateError missing_parameter(std::string name) {
    return TemplateError(Kind::MissingParameter, std::move(name));
  }
  static TemplateError type_mismatch(std::string name) { return TemplateError(Kind::TypeMismatch, std::move(name)); }

  const std::string& parameter() const noexcept { return message(); }

 private:
  using MessageError::MessageError;
};

}  // namespace quorvel::core
