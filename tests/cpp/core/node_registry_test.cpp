/*
 * Checks the node registry, the error values nodes report and the parameter type used in their
 * declarations. The registry tests go through factories built by one helper, whose label can be
 * read back both from the stored metadata and from a created node, so a test can tell which
 * registration answered. The error tests compare exact message text and follow the links from a
 * failure to its cause. The last test covers copying and comparing nested array types.
 */
#include "core/node/node_registry.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::core {
namespace {

// A node whose identity is its label, so two factories for one type name give nodes that can be
// told apart. Both parameter lists are the same empty vector, as no test here declares parameters.
class LabelNode final : public Node {
 public:
  explicit LabelNode(std::string label) : label_(std::move(label)) {}
  std::string_view type_name() const override { return "LabelNode"; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const ExecutionContext&) const override {
    // Hands the inputs back as the outputs. The function needs a co_return to be a coroutine that
    // yields the awaitable; the registry tests create nodes but do not run them.
    co_return inputs;
  }
  const std::string& label() const { return label_; }

 private:
  std::string label_;
  std::vector<ParamDef> params_;
};

NodeMetadata metadata(std::string type_name, std::string description) {
  NodeMetadata m;
  m.type_name = std::move(type_name);
  m.description = std::move(description);
  m.category = "test";
  m.version = "0.1.0";
  m.author = "Quorvel Authors";
  return m;
}

// The label goes to two places: the metadata description and the lambda that builds the node. It
// is copied into both rather than moved, because the order in which the two arguments are
// evaluated is unspecified and a move could leave one of them with an emptied string.
std::unique_ptr<NodeFactory> labelled_factory(std::string type_name, std::string label) {
  return make_node_factory(metadata(std::move(type_name), label), [label](ValueMap) -> NodeResult {
    return std::shared_ptr<const Node>(std::make_shared<LabelNode>(label));
  });
}

// Needs a successful result that holds a LabelNode: the cast is unchecked, so callers assert the
// result first. The label is returned by value and stays valid after the node is gone.
std::string label_of(const NodeResult& r) {
  return static_cast<const LabelNode&>(*r.value()).label();
}

TEST(NodeRegistry, EmptyRegistry) {
  NodeRegistry registry;
  EXPECT_TRUE(registry.list_types().empty());
  EXPECT_FALSE(registry.has_type("LabelNode"));
  EXPECT_EQ(registry.get_metadata("LabelNode"), nullptr);
}

TEST(NodeRegistry, RegistersAndCreatesByExactName) {
  NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(labelled_factory("ANode", "a")));
  ASSERT_TRUE(registry.register_factory(labelled_factory("BNode", "b")));
  auto types = registry.list_types();
  // Sorted before comparing, so the test does not depend on the order in which the registry lists
  // its types.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"ANode", "BNode"}));
  EXPECT_TRUE(registry.has_type("BNode"));
  // Differs from a registered name in case alone, so a lookup that folded case would fail here.
  EXPECT_FALSE(registry.has_type("bnode"));
  ASSERT_NE(registry.get_metadata("ANode"), nullptr);
  EXPECT_EQ(registry.get_metadata("ANode")->description, "a");
  auto node = registry.create("BNode", {});
  ASSERT_TRUE(node);
  EXPECT_EQ(label_of(node), "b");
}

TEST(NodeRegistry, FirstRegistrationOfANameStays) {
  NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(labelled_factory("DupNode", "first")));

  // The refused factory is released, not kept anywhere.
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  // The lambda holds its own copy of `alive`, which ties the life of the integer to the life of
  // this factory. Its body returns an error with distinct text, so a registry that replaced the
  // first factory would show it when create() is called below.
  auto second = make_node_factory(metadata("DupNode", "second"), [alive](ValueMap) -> NodeResult {
    return Err(NodeError::internal("second factory used"));
  });
  // Leaves the lambda's copy as the last owner; without this the weak pointer could not expire
  // while the test runs.
  alive.reset();

  auto refused = registry.register_factory(std::move(second));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DupNode");
  // Checked while `refused` is still in scope, which also shows that the error result carries the
  // name and not the factory.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(registry.list_types().size(), 1u);
  // The metadata and the created node are checked separately, since a refused registration must
  // change neither of them.
  EXPECT_EQ(registry.get_metadata("DupNode")->description, "first");
  auto node = registry.create("DupNode", {});
  ASSERT_TRUE(node) << node.error().to_string();
  EXPECT_EQ(label_of(node), "first");
}

TEST(NodeRegistry, CreatePassesConfigAndFactoryErrorsThrough) {
  NodeRegistry registry;
  // Captured by reference, so the map the factory received can be inspected after create()
  // returns. It has to outlive that call.
  ValueMap seen;
  ASSERT_TRUE(registry.register_factory(make_node_factory(metadata("StrictNode", ""), [&seen](ValueMap config) -> NodeResult {
    seen = config;
    return Err(NodeError::unknown_parameters("StrictNode", {"bogus"}, {"text"}));
  })));
  auto node = registry.create("StrictNode", ValueMap{{"bogus", 1}});
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().kind(), NodeError::Kind::UnknownParameters);
  EXPECT_EQ(node.error().to_string(), R"(unknown parameter(s) for node 'StrictNode': ["bogus"] (declared: ["text"]))");
  // The key the factory rejects still arrives: the registry passes the configuration on without
  // filtering it.
  EXPECT_EQ(seen, (ValueMap{{"bogus", 1}}));
}

TEST(NodeRegistry, CreateUnknownTypeIsInternal) {
  NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(labelled_factory("LabelNode", "x")));
  auto node = registry.create("MissingNode", {});
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().kind(), NodeError::Kind::Internal);
  EXPECT_EQ(node.error().to_string(), "internal node error: unknown node type: MissingNode");
}

TEST(NodeError, Messages) {
  using namespace std::chrono_literals;
  // Kept in a variable so the test can later compare pointers and see that the error holds this
  // very source, not a rebuilt one.
  auto inner = error_source(NodeError::timeout(1s));
  struct Case {
    NodeError error;
    NodeError::Kind kind;
    std::string text;
  } cases[] = {
      {NodeError::missing_input("text"), NodeError::Kind::MissingInput, "missing required input: text"},
      {NodeError::invalid_input("n", "integer", "string"), NodeError::Kind::InvalidInput,
       "invalid input 'n': expected integer, got string"},
      {NodeError::execution_failed("boom", inner), NodeError::Kind::ExecutionFailed, "node execution failed: boom"},
      {NodeError::timeout(1500ms), NodeError::Kind::Timeout, "node execution timed out after 1.5s"},
      {NodeError::timeout(250ms), NodeError::Kind::Timeout, "node execution timed out after 250ms"},
      {NodeError::resource_limit("memory", "1GB"), NodeError::Kind::ResourceLimit,
       "resource limit exceeded: memory (limit: 1GB)"},
      {NodeError::unknown_parameters("T", {"a", "b"}, {"x"}), NodeError::Kind::UnknownParameters,
       R"(unknown parameter(s) for node 'T': ["a", "b"] (declared: ["x"]))"},
      {NodeError::unknown_parameters("T", {"a"}, {}), NodeError::Kind::UnknownParameters,
       R"(unknown parameter(s) for node 'T': ["a"] (declared: []))"},
      {NodeError::cancelled(), NodeError::Kind::Cancelled, "node execution was cancelled"},
      {NodeError::soft_time_limit_exceeded(), NodeError::Kind::SoftTimeLimitExceeded,
       "workflow soft time-limit exceeded"},
      {NodeError::internal("oops"), NodeError::Kind::Internal, "internal node error: oops"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  // Index 2 is the execution_failed row, so rows added to the table must go after it or this index
  // must change.
  const auto* failed = cases[2].error.get<NodeError::ExecutionFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->source, inner);
  ASSERT_NE(failed->source->get<NodeError>(), nullptr);
  EXPECT_EQ(failed->source->get<NodeError>()->kind(), NodeError::Kind::Timeout);
}

// A foreign error type, as a transport or a driver has its own.
struct DiskFull {
  int device;
  std::string to_string() const { return "disk " + std::to_string(device) + " is full"; }
};

TEST(NodeError, SourceIsTheErrorItselfAndChainsOnce) {
  // What a run error's chain prints after the node's own text.
  auto chain = [](const NodeError& e) {
    std::string out;
    const auto* failed = e.get<NodeError::ExecutionFailed>();
    for (const ErrorSource* s = failed != nullptr ? failed->source.get() : nullptr; s != nullptr; s = s->source()) {
      out += " -> " + s->to_string();
    }
    return out;
  };
  const NodeError foreign = NodeError::execution_failed("write failed: disk 3 is full", error_source(DiskFull{3}));
  EXPECT_EQ(chain(foreign), " -> disk 3 is full");
  const auto* source = foreign.get<NodeError::ExecutionFailed>()->source.get();
  // get() answers for the exact type that was wrapped: DiskFull is found with its fields intact,
  // while asking the same source for a NodeError gives null.
  ASSERT_NE(source->get<DiskFull>(), nullptr);
  EXPECT_EQ(source->get<DiskFull>()->device, 3);
  EXPECT_EQ(source->get<NodeError>(), nullptr);

  EXPECT_EQ(chain(NodeError::execution_failed("parse failed: bad", source_text("bad"))), " -> bad");
  EXPECT_EQ(chain(NodeError::execution_failed("no source")), "");
  // A node error as the source goes on to its own source.
  const NodeError nested = NodeError::execution_failed("step 2 failed", error_source(foreign));
  // Two links are expected: the text of `foreign`, then the disk error it wraps. The disk text
  // appears twice because the message of `foreign` already contains it; a walk that repeated a
  // link would add a third.
  EXPECT_EQ(chain(nested), " -> node execution failed: write failed: disk 3 is full -> disk 3 is full");
  EXPECT_EQ(chain(NodeError::execution_failed("x", error_source(NodeError::missing_input("a")))),
            " -> missing required input: a");
}

TEST(ParamType, ArrayCopiesItsNestedElementType) {
  ParamType nested = ParamType::array(ParamType::array(ParamType::Kind::Integer));
  ParamType copy = nested;
  EXPECT_EQ(copy, nested);
  ASSERT_NE(copy.element(), nullptr);
  // Equal by value yet at different addresses: each ParamType has its own element, so a copy does
  // not depend on the life of the original.
  EXPECT_NE(copy.element(), nested.element());  // owned, not shared
  EXPECT_EQ(copy.element()->element()->kind(), ParamType::Kind::Integer);
  EXPECT_EQ(copy.tag(), 5);
  // Equality looks through the nesting, so an array of arrays of integers differs from an array of
  // integers although both are arrays.
  EXPECT_NE(copy, ParamType::array(ParamType::Kind::Integer));
  EXPECT_EQ(ParamType(ParamType::Kind::String).element(), nullptr);
  EXPECT_EQ(ParamType().kind(), ParamType::Kind::Any);
}

}  // namespace
}  // namespace quorvel::core
