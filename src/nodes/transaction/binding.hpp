// How the transaction nodes bind their inputs before a body runs: a text
// only from a String, an integer only from an Integer, a list only from an
// Array; any other kind counts as absent, so the body reports it as missing.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/execution_context.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::transaction {

std::optional<std::string> bound_string(const core::ValueMap& inputs, std::string_view name);
std::optional<std::int64_t> bound_integer(const core::ValueMap& inputs, std::string_view name);
// Any present value, as its JSON form: bytes and non-finite floats, which
// have none, become null.
std::optional<core::Value> bound_json(const core::ValueMap& inputs, std::string_view name);
std::optional<std::vector<core::Value>> bound_list(const core::ValueMap& inputs, std::string_view name);

// The member "type" of a descriptor when it is an object holding a string
// there, else "custom".
std::string action_type(const core::Value& descriptor);

// An empty object.
core::Value empty_object();

// Now in whole Unix seconds on the context's clock; 0 before 1970.
std::uint64_t unix_now(const core::ExecutionContext& ctx);

// The configuration key `timeout_seconds` when it is an integer, else `fallback`.
std::int64_t configured_timeout(const core::ValueMap& config, std::int64_t fallback);

}  // namespace quorvel::nodes::transaction

namespace quorvel::nodes::transaction {

// The identifier a resource is enlisted under: "{type}:{connection string}"
// with every URL's credentials and every key-value password masked, or
// "{type}:default"; "unknown:default" without a string `type`.
std::string resource_identifier(const core::Value& resource);
std::string mask_key_value_passwords(std::string_view text);

}  // namespace quorvel::nodes::transaction
