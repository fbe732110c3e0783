/*
 * Parses JSON and keeps one value per key. The _locked helpers take no lock themselves, so their
 * callers must already hold mutex_.
 */
#include "delegate/dispatch_engine.hpp"

#include <variant>

namespace quorvel::delegate {

Result<JsonValue, std::string> read_exact_json(std::string_view text) {
  auto value = ovex::canonical::parse_json(text, {.refuse_wide_integers = true});
  if (!value) {
    // A Serialization error yields its bare reason; other kinds yield their full message.
    const auto* reason = std::get_if<ovex::OvexError::Serialization>(&value.error().detail());
    return Err(reason ? reason->value : value.error().message());
  }
  return std::move(*value);
}

std::optional<JsonValue> DispatchEngine::cached(std::string_view key) const {
  std::lock_guard lock(mutex_);
  JsonValue value;
  if (!find_locked(key, value)) return std::nullopt;
  return value;
}

std::size_t DispatchEngine::size() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

bool DispatchEngine::find_locked(std::string_view key, JsonValue& out) const {
  auto it = cache_.find(key);
  if (it == cache_.end()) return false;
  out = it->second;
  return true;
}

JsonValue DispatchEngine::store_first_locked(std::string key, JsonValue value) {
  // try_emplace leaves an existing entry alone, so a later value for the same key is dropped and
  // the first is returned.
  return cache_.try_emplace(std::move(key), std::move(value)).first->second;
}

}  // namespace quorvel::delegate
