// How the retrieval nodes read their configuration and inputs: a value of
// another kind than the one expected counts as absent. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value/value.hpp"

namespace quorvel::nodes::rag {

// The String under `key`, or null.
inline const core::SharedText* string_input(const core::ValueMap& map, std::string_view key) noexcept {
  const core::Value* v = map.get(key);
  return v == nullptr ? nullptr : v->as_string();
}

// A copy of `v` when it is an Object, else an empty object.
inline core::ValueMap object_or_empty(const core::Value* v) {
  return v != nullptr && v->as_object() != nullptr ? *v->as_object() : core::ValueMap{};
}

inline std::string string_config(const core::ValueMap& config, std::string_view key, std::string_view fallback) {
  const core::SharedText* s = string_input(config, key);
  return s != nullptr ? s->str() : std::string(fallback);
}

// The Integer under `key` as an unsigned count (a negative one wraps), else
// `fallback`.
inline std::uint64_t count_config(const core::ValueMap& config, std::string_view key, std::uint64_t fallback) {
  const core::Value* v = config.get(key);
  const std::int64_t* i = v == nullptr ? nullptr : v->as_integer();
  return i != nullptr ? static_cast<std::uint64_t>(*i) : fallback;
}

}  // namespace quorvel::nodes::rag
