// What the enterprise node types share: their parameter tables (one row per
// parameter; the registration record keeps name, type and required flag,
// the instance lists add the descriptions), the node shape of types that
// never wait, the clock in whole Unix seconds, fresh identifiers, and the
// process-wide store shape they keep their records in.
//
// All functions are reentrant; factories and nodes are immutable once made.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/node/param.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::enterprise {

inline constexpr std::string_view kCategory = "enterprise";
inline constexpr std::string_view kLogTarget = "quorvel_nodes::enterprise";

struct EntParam {
  std::string_view name;
  core::ParamType type;
  std::string_view description;
  bool required = false;
};

struct EntTypeSpec {
  std::string_view type_name;
  std::string_view description;
  std::vector<std::string> tags;  // "enterprise" first
  std::vector<EntParam> inputs;
  std::vector<EntParam> outputs;
};

// The registration record: category "enterprise", the library's version and
// author, the rows without descriptions.
core::NodeMetadata ent_metadata(const EntTypeSpec& spec);
// The instance's list: every row with its description.
std::vector<core::ParamDef> ent_instance_params(const std::vector<EntParam>& rows);

// Computes a node's outputs from its inputs without waiting.
using EntCompute = std::function<Result<core::ValueMap, core::NodeError>(const core::ValueMap& inputs)>;

// A node that never waits; its instance lists come from `spec`.
std::shared_ptr<const core::Node> make_sync_node(const EntTypeSpec& spec, EntCompute compute);

// The factory of a type that ignores its configuration: create never fails.
std::unique_ptr<core::NodeFactory> make_configless_factory(EntTypeSpec spec, EntCompute compute);

// Whole seconds since the Unix epoch of `t`; a time before the epoch gives 0
// and one warning (target "quorvel_nodes::enterprise"), never an error.
std::int64_t enterprise_unix_seconds(std::chrono::system_clock::time_point t);
// The same for the system clock now.
std::int64_t enterprise_unix_now();

// A fresh random version-4 UUID, 36 lower-case characters with hyphens.
std::string new_uuid_v4_string();

// One store key for a pair of texts: the first text's length in decimal,
// ":", the first, ":", the second. The length fixes where the first ends,
// so no choice of texts (colons and digits included) makes two different
// pairs share a key.
std::string text_pair_key(std::string_view first, std::string_view second);

// The kind of a value as a phrase for messages: "null", "a boolean",
// "an integer", "a float", "a string", "bytes", "an array", "an object".
std::string_view value_kind_phrase(const core::Value& value) noexcept;

}  // namespace quorvel::nodes::enterprise
