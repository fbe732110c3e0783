// What the edge node types share: the two string-input readers, the choice
// of the operation, the parameter tables of a type (the registration record
// without descriptions, the instance with them) and the node shell that
// runs one operation per execution.
//
// Kinds are matched exactly: an input of another kind than a string is
// treated as absent, never converted. All functions are pure and safe from
// any thread; factories and nodes are immutable once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/node/param.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::edge {

inline constexpr std::string_view kEdgeCategory = "edge";

// The string under `key` (an owned copy); MissingInput naming `key` when it
// is absent or of another kind.
Result<std::string, core::NodeError> require_string_input(const core::ValueMap& inputs, std::string_view key);
// The string under `key`, or nothing when it is absent or of another kind.
std::optional<std::string> optional_string_input(const core::ValueMap& inputs, std::string_view key);

// Reads `operation` (required string) and finds it, exactly and
// case-sensitively, among `operations`: its index, MissingInput "operation",
// or InvalidInput("operation", <operations joined by ", ">, <text>).
Result<std::size_t, core::NodeError> choose_operation(const core::ValueMap& inputs,
                                                      std::initializer_list<std::string_view> operations);

// One declared parameter; `registered` false keeps the row out of the
// registration record (the instance still declares it).
struct EdgeParam {
  std::string_view name;
  core::ParamType type;
  std::string_view description;
  bool required = false;
  bool registered = true;
};

struct EdgeTypeSpec {
  std::string_view type_name;
  std::string_view description;
  std::vector<std::string> tags;
  std::vector<EdgeParam> inputs;
  std::vector<EdgeParam> outputs;
};

// The registration record: category "edge", the library's version and
// author, the registered rows with name, type and required flag only.
core::NodeMetadata edge_metadata(const EdgeTypeSpec& spec);
// Every row, each with its description and no default.
std::vector<core::ParamDef> edge_instance_params(const std::vector<EdgeParam>& rows);

// An operation's outputs, exactly the keys given.
core::ValueMap outputs(std::initializer_list<std::pair<std::string_view, core::Value>> entries);

// Whole seconds since 1970 from the system clock; 0 before 1970.
std::uint64_t unix_seconds_now() noexcept;

// The shell of an edge type over `Base`, the kind of node it is (one that
// never waits, or one that waits on the network): the type's name and its
// instance parameter tables; the subclass gives the execution.
template <class Base>
class EdgeShell : public Base {
 public:
  explicit EdgeShell(const EdgeTypeSpec& spec)
      : type_name_(spec.type_name),
        inputs_(edge_instance_params(spec.inputs)),
        outputs_(edge_instance_params(spec.outputs)) {}

  std::string_view type_name() const override { return type_name_; }
  const std::vector<core::ParamDef>& input_params() const override { return inputs_; }
  const std::vector<core::ParamDef>& output_params() const override { return outputs_; }

 private:
  std::string_view type_name_;
  std::vector<core::ParamDef> inputs_;
  std::vector<core::ParamDef> outputs_;
};

// Runs one execution of an edge type, without waiting.
using EdgeNode = EdgeShell<core::SyncNode>;

}  // namespace quorvel::nodes::edge
