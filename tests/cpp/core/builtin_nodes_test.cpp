/*
 * Registers the built-in node types in a fresh registry and checks the full list of names, their
 * metadata and that each can be created. One name table drives the first two tests, and each test
 * makes its own registry, because registering twice in the same one is refused.
 */
#include "core/nodes/builtin_nodes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/node/node_registry.hpp"

namespace {

using quorvel::core::NodeRegistry;
using quorvel::core::ValueMap;
using quorvel::core::nodes::register_builtin_nodes;

// The sorted lists must be equal, so this is an exact set: a type added to or dropped from the
// registration has to change here too.
const std::vector<std::string> kCoreTypes = {
    "NoOpNode",           "LogNode",          "SwitchNode",          "ConditionalNode",      "MergeNode",
    "LoopNode",           "RetryNode",        "WaitNode",            "ParallelNode",         "ErrorHandlerNode",
    "JSONTransformNode",  "TextTransformNode", "DataMapperNode",     "SchemaValidatorNode",  "FormatConverterNode",
    "ArrayOperationsNode", "StringOperationsNode", "MathOperationsNode"};

TEST(BuiltinNodes, RegistersTheEighteenCoreTypesWithTheirMetadata) {
  NodeRegistry registry;
  ASSERT_TRUE(register_builtin_nodes(registry).ok());
  // Both sides are sorted, so the test does not depend on the order in which the registry lists
  // its types.
  std::vector<std::string> types = registry.list_types();
  std::sort(types.begin(), types.end());
  std::vector<std::string> expected = kCoreTypes;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(types, expected);
  for (const std::string& type : kCoreTypes) {
    const auto* meta = registry.get_metadata(type);
    ASSERT_NE(meta, nullptr) << type;
    EXPECT_EQ(meta->author, "Quorvel Authors") << type;
    EXPECT_EQ(meta->version, type == "RetryNode" ? "0.2.0" : "0.1.0") << type;
  }
}

// A created node answers its type-name query with the name it was made under
// (DataMapperNode among them), not its factory's or its family's.
TEST(BuiltinNodes, EachCreatedNodeAnswersItsOwnTypeName) {
  NodeRegistry registry;
  ASSERT_TRUE(register_builtin_nodes(registry).ok());
  for (const std::string& type : kCoreTypes) {
    // An empty config must be enough to create each type, so none of them may insist on a setting.
    auto node = registry.create(type, ValueMap{});
    ASSERT_TRUE(node) << type << ": " << node.error().to_string();
    EXPECT_EQ((*node)->type_name(), type);
  }
  auto mapper = registry.create("DataMapperNode", ValueMap{});
  ASSERT_TRUE(mapper);
  EXPECT_EQ((*mapper)->type_name(), "DataMapperNode");
}

TEST(BuiltinNodes, StopsAtTheFirstRefusedNameAndReportsIt) {
  NodeRegistry registry;
  ASSERT_TRUE(register_builtin_nodes(registry).ok());
  auto second = register_builtin_nodes(registry);
  ASSERT_FALSE(second.ok());
  // The error is the bare type name. NoOpNode is therefore the first name tried, and the second
  // call goes no further once it is refused.
  EXPECT_EQ(second.error(), "NoOpNode");
}

}  // namespace
