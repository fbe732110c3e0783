// Which library node kinds declare that their work grows with their input
// (Node::cpu_heavy), as the level executor reads it to spread a level of
// them over the runtime's workers before any step has run.
#include <gtest/gtest.h>

#include <string>

#include "core/node/node_registry.hpp"
#include "core/nodes/builtin_nodes.hpp"
#include "nodes/register_all.hpp"

namespace quorvel {
namespace {

TEST(CpuHeavyMarks, ComputeKindsDeclareItAndOthersDoNot) {
  core::NodeRegistry registry;
  ASSERT_TRUE(core::nodes::register_builtin_nodes(registry).ok());
  nodes::register_all(registry);
  struct Case {
    const char* type;
    core::ValueMap config;
    bool heavy;
  };
  const Case cases[] = {
      // Digests, ciphers, signatures, encoders, maskers, sanitizers.
      {"HashingNode", {{"algorithm", core::Value("sha256")}}, true},
      // Not configured with a digest, it may hash Argon2id on its own pool:
      // a node that waits, never a plain step of a level.
      {"HashingNode", {}, false},
      {"HashingNode", {{"algorithm", core::Value("argon2id")}}, false},
      {"EncryptionNode", {}, true},
      {"SignatureVerificationNode", {}, true},
      {"OutputEncodingNode", {}, true},
      {"DataMaskingNode", {}, true},
      {"InputSanitizationNode", {}, true},
      // Sorts and searches, conversions, text work, parsing.
      {"ArrayOperationsNode", {}, true},
      {"FormatConverterNode", {}, true},
      {"TextTransformNode", {}, true},
      {"StringOperationsNode", {}, true},
      {"XMLParserNode", {}, true},
      // Work that does not grow with the input, or that waits.
      {"NoOpNode", {}, false},
      {"JSONTransformNode", {}, false},
      {"MathOperationsNode", {}, false},
      {"HTTPRequestNode", {}, false},
  };
  for (const auto& c : cases) {
    auto node = registry.create(c.type, c.config);
    ASSERT_TRUE(node.ok()) << c.type << ": " << node.error().to_string();
    EXPECT_EQ((*node)->cpu_heavy(), c.heavy) << c.type;
  }
}

}  // namespace
}  // namespace quorvel
