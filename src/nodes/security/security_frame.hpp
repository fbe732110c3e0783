// What every security node type shares: its parameter table (one row per
// parameter, from which both the registration record and the instance lists
// are built), lenient typed input reads, byte inputs, the operating
// system's random source, and the factory of types that are pure functions
// of their inputs.
//
// The registration record carries the registered rows with name, type and
// required flag only; the instance lists carry every row with its
// description and default. All functions are reentrant; factories and nodes
// are immutable once made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hash.hpp"
#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/node/param.hpp"
#include "core/value/value.hpp"
#include "nodes/support/param_table.hpp"

namespace quorvel::nodes::security {

inline constexpr std::string_view kCategory = "security";

struct SecParam {
  std::string_view name;
  core::ParamType type;
  std::string_view description;
  bool required = false;
  std::optional<core::Value> default_value = std::nullopt;  // instance list only
  bool registered = true;
};

struct SecTypeSpec {
  std::string_view type_name;
  std::string_view description;
  std::vector<std::string> tags;
  std::vector<SecParam> inputs;
  std::vector<SecParam> outputs;
  // The nodes' Node::cpu_heavy(): their work grows with their input.
  bool cpu_heavy = false;
};

core::NodeMetadata sec_metadata(const SecTypeSpec& spec);
std::vector<core::ParamDef> sec_instance_params(const std::vector<SecParam>& rows);

// Typed reads (support/param_table.hpp): the input of that variant, or
// nullptr when absent or of another variant.
using nodes::array_input;
using nodes::float_input;
using nodes::integer_input;
using nodes::object_input;
using nodes::string_input;

// A required string input: MissingInput(key) when absent or of another kind.
Result<std::string_view, core::NodeError> required_string(const core::ValueMap& m, std::string_view key);

// The bytes of a byte input: Bytes as they are, a String as its UTF-8 bytes;
// another kind is InvalidInput(name, "Bytes or String", <debug rendering>).
Result<std::string, core::NodeError> read_bytes_input(const core::Value& value, std::string_view name);

// A secret byte input (a key): as read_bytes_input, but a refusal names only
// the value's variant (got "Array", "Integer", ...), never its content.
Result<std::string, core::NodeError> read_secret_bytes_input(const core::Value& value, std::string_view name);

// The same bytes as a view into `value`, without copying; valid as long as
// `value` is.
Result<std::string_view, core::NodeError> bytes_input_view(const core::Value& value, std::string_view name);

// `n` bytes from the operating system's random source (OpenSSL's CSPRNG).
std::string random_bytes(std::size_t n);
// An index below `bound` drawn uniformly (rejection sampling).
std::size_t random_below(std::size_t bound);

// Lower-case hex of every byte, no separators.
using common::hex_encode;

// Computes a pure type's outputs from its inputs, without waiting.
using SecCompute = PureCompute;

// The factory of a type that reads no configuration: create never fails.
std::unique_ptr<core::NodeFactory> make_pure_security_factory(SecTypeSpec spec, SecCompute compute);

}  // namespace quorvel::nodes::security
