// What the families built on one parameter table per type share (security,
// monitoring): the registration record's rows taken from the table, the
// node of a type that is a pure function of its inputs, and the lenient
// typed input reads they all use.
//
// A family keeps its own row type (fields `name`, `type`, `required` and
// `registered` are what is read here) and its own rules for the instance
// rows' descriptions and defaults. All functions are pure and safe from any
// thread; the nodes are immutable once made.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/node/param.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes {

// The registration record's rows: those marked `registered`, with name, type
// and required flag only.
template <class Row>
std::vector<core::ParamDef> registered_param_rows(const std::vector<Row>& rows) {
  std::vector<core::ParamDef> out;
  for (const Row& r : rows) {
    if (!r.registered) continue;
    out.push_back(core::ParamDef{r.type, std::nullopt, std::nullopt, core::SharedText(r.name), r.required});
  }
  return out;
}

// Computes a pure type's outputs from its inputs, without waiting.
using PureCompute = Result<core::ValueMap, core::NodeError> (*)(const core::ValueMap& inputs);

// A node declaring `inputs` and `outputs` whose execution is `compute` run
// at once (it never suspends); `cpu_heavy` is its Node::cpu_heavy().
std::shared_ptr<const core::Node> make_pure_node(std::string_view type_name, std::vector<core::ParamDef> inputs,
                                                 std::vector<core::ParamDef> outputs, PureCompute compute,
                                                 bool cpu_heavy = false);

// Typed reads: the input of that variant, or nullptr when it is absent or of
// another variant.
const core::SharedText* string_input(const core::ValueMap& m, std::string_view key) noexcept;
const core::Array* array_input(const core::ValueMap& m, std::string_view key) noexcept;
const core::ValueMap* object_input(const core::ValueMap& m, std::string_view key) noexcept;
const std::int64_t* integer_input(const core::ValueMap& m, std::string_view key) noexcept;
const double* float_input(const core::ValueMap& m, std::string_view key) noexcept;

// The input of that variant under `key`, else `fallback`: a value of another
// variant counts as absent (an Integer is never read as a Float).
std::int64_t integer_or(const core::ValueMap& m, std::string_view key, std::int64_t fallback) noexcept;
double float_or(const core::ValueMap& m, std::string_view key, double fallback) noexcept;
bool bool_or(const core::ValueMap& m, std::string_view key, bool fallback) noexcept;

}  // namespace quorvel::nodes
