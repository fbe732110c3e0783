// Factories for node types that are pure functions of their inputs: the
// configuration is ignored at creation, execution reads only the inputs map,
// completes without waiting and never touches the execution context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"

namespace quorvel::core::nodes {

// Computes the outputs; the inputs belong to this execution, so values may be
// moved out of them.
using PureNodeFn = Result<ValueMap, NodeError> (*)(ValueMap& inputs);

// A node type description. The parameter lists carry descriptions; the
// factory's metadata gets the same lists without them.
struct PureNodeSpec {
  std::string type_name;
  std::string description;
  std::vector<std::string> tags;
  std::vector<ParamDef> inputs;
  std::vector<ParamDef> outputs;
  // The nodes' Node::cpu_heavy(): their work grows with their input.
  bool cpu_heavy = false;
};

// A transform-category factory (version "0.1.0", author "Quorvel Authors")
// whose create() never fails and whose nodes run `fn`.
std::unique_ptr<NodeFactory> make_pure_transform_factory(PureNodeSpec spec, PureNodeFn fn);

}  // namespace quorvel::core::nodes
