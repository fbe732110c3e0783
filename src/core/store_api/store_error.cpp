/*
 * Builds StoreError values and their display text; each factory selects the variant alternative
 * that kind() later reports.
 */
#include "core/store_api/store_error.hpp"

#include <string>

namespace quorvel::core {

StoreError StoreError::io(std::string message) { return StoreError(Io{std::move(message)}); }

// Keeps the numeric code beside the text: on Linux, ENOENT gives "No such file or directory (os
// error 2)".
StoreError StoreError::io(const std::error_code& code) {
  return StoreError(Io{code.message() + " (os error " + std::to_string(code.value()) + ")"});
}

StoreError StoreError::serialization(std::string message) { return StoreError(Serialization{std::move(message)}); }
StoreError StoreError::storage(std::string message) { return StoreError(Storage{std::move(message)}); }

const std::string& StoreError::message() const noexcept {
  // The explicit reference return type matters: a deduced one would copy the string and leave the
  // caller with a dangling reference.
  return std::visit([](const auto& v) -> const std::string& { return v.message; }, detail());
}

std::string StoreError::to_string() const {
  switch (kind()) {
    case Kind::Io: return "IO error: " + message();
    case Kind::Serialization: return "serialization error: " + message();
    case Kind::Storage: return "storage error: " + message();
  }
  return {};
}

}  // namespace quorvel::core
