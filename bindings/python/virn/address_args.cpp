/*
 * Turns a Python str argument into a text view that has passed the address shape check, or leaves
 * a Python exception set. The check itself touches no Python object and hands its refusal back as
 * text; only the argument wrapper turns that text into a ValueError.
 */
#include "virn/address_args.hpp"

#include "common/validation/argument_validation.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::virn {
namespace {

bool in_allowlist(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '/' || c == '-';
}

std::string refusal(std::string_view param, std::string_view reason) {
  std::string message(param);
  message += ": ";
  message += reason;
  return message;
}

}  // namespace

std::optional<std::string> validate_dtr_address(std::string_view param, std::string_view text) {
  namespace validation = common::validation;
  if (text.empty()) return refusal(param, "D/T/R address must not be empty");
  if (auto nul = validation::reject_nul_bytes(param, text); !nul) return std::move(nul.error().message);
  // A text of exactly the limit passes. Bytes are counted, so 600 two-byte letters are refused
  // with len=1200.
  if (text.size() > validation::kMaxArgumentBytes) {
    return refusal(param, "input exceeds " + std::to_string(validation::kMaxArgumentBytes) +
                              "-char limit (len=" + std::to_string(text.size()) + ")");
  }
  // Every byte of a non-ASCII character is outside the list, so testing
  // bytes refuses exactly the characters the grammar does not allow.
  for (const char c : text) {
    if (!in_allowlist(c)) {
      return refusal(param, "D/T/R address contains characters outside the grammar allowlist [A-Za-z0-9_:./-]");
    }
  }
  return std::nullopt;
}

bool arg_address_text(PyObject* o, const char* param, std::string_view& out, const char* check_name) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  if (auto refused = validate_dtr_address(check_name != nullptr ? check_name : param, text)) {
    frame::raise(PyExc_ValueError, *refused);
    return false;
  }
  // Written only once both steps pass, so a failed call leaves the caller's `out` as it was. The
  // view owns no bytes and must not outlive the storage behind it.
  out = text;
  return true;
}

}  // namespace quorvel::python::virn
