/*
 * Looks variables up with getenv and turns a rejected value into nothing, copying an accepted one
 * out of the environment's own storage.
 */
#include "tamrix/llm/deployment/env_text.hpp"

#include <cstdlib>
#include <string_view>

#include "common/utf8.hpp"

namespace quorvel::tamrix::deployment {

namespace {

const char* usable(const char* name) noexcept {
  const char* raw = std::getenv(name);
  if (raw == nullptr || *raw == '\0') return nullptr;
  return common::is_valid_utf8(std::string_view(raw)) ? raw : nullptr;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* raw = usable(name);
  if (raw == nullptr) return std::nullopt;
  return std::string(raw);
}

bool env_present_as_text(const char* name) noexcept {
  const char* raw = std::getenv(name);
  // The null test comes first, because a string_view must not be built from a null pointer.
  return raw != nullptr && common::is_valid_utf8(std::string_view(raw));
}

}  // namespace quorvel::tamrix::deployment
