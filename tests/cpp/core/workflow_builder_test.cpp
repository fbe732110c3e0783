/*
 * Checks how a builder turns added nodes and connections into a workflow or into one specific
 * error. A shared fixture supplies a node registry with two factories; the tests fill a builder,
 * build against that registry and inspect the error, the levels, the incoming connections or the
 * exported definition. Further tests cover generated ids, snake-case conversion, the log span
 * around a build, and chains long enough to exhaust the stack if walked recursively. Many expected
 * orders are exact, so a change in the builder's traversal order shows up here.
 */
#include "core/workflow/workflow_builder.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace quorvel::core {
namespace {

// Hands its inputs back as its outputs. The parameter list stays empty and serves for both inputs
// and outputs.
class EchoNode final : public Node {
 public:
  explicit EchoNode(std::string type_name) : type_name_(std::move(type_name)) {}
  // The view points into this node's own string, so it is valid only while the node lives.
  std::string_view type_name() const override { return type_name_; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const ExecutionContext&) const override {
    co_return inputs;
  }

 private:
  std::string type_name_;
  std::vector<ParamDef> params_;
};

// The name is needed twice: once in the metadata, and once captured by value in the lambda, which
// runs after this function has returned. The config passed to the lambda is ignored.
std::unique_ptr<NodeFactory> echo_factory(std::string type_name) {
  NodeMetadata m;
  m.type_name = type_name;
  return make_node_factory(std::move(m), [type_name](ValueMap) -> NodeResult {
    return std::shared_ptr<const Node>(std::make_shared<EchoNode>(type_name));
  });
}

class WorkflowBuilderTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with these two node types.
  // The checks are EXPECT because ASSERT returns from the enclosing function, which a constructor
  // does not allow.
  WorkflowBuilderTest() {
    EXPECT_TRUE(registry_.register_factory(echo_factory("EchoNode")));
    NodeMetadata m;
    m.type_name = "RefusingNode";
    EXPECT_TRUE(registry_.register_factory(make_node_factory(std::move(m), [](ValueMap config) -> NodeResult {
      // Only the presence of the key "bad" matters, not its value, so a test can pick success or
      // failure per node through the config.
      if (config.contains("bad")) return Err(NodeError::invalid_input("bad", "nothing", "integer"));
      return std::shared_ptr<const Node>(std::make_shared<EchoNode>("RefusingNode"));
    })));
  }

  // Returns an empty string if the build unexpectedly succeeds, so the error is never read from a
  // successful result and the caller's text comparison fails as well.
  std::string build_error(const WorkflowBuilder& b) {
    auto wf = b.build(registry_);
    EXPECT_FALSE(wf);
    return wf ? std::string() : wf.error().to_string();
  }

  // Levels as node ids.
  static std::vector<std::vector<std::string>> level_ids(const Workflow& wf) {
    std::vector<std::vector<std::string>> out;
    for (const auto& level : wf.levels()) {
      // The entry is added before its ids are filled in, so an empty level would still show up as
      // an empty list.
      auto& ids = out.emplace_back();
      for (std::size_t i : level) ids.push_back(wf.node(i).id);
    }
    return out;
  }

  NodeRegistry registry_;
};

// Several rows contain more than one fault, and the expected text shows which check wins. In the
// second row the unknown type of "b" comes before the repeated "a" in the list, yet the duplicate
// is reported.
TEST_F(WorkflowBuilderTest, ErrorsInBuildOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> nodes;  // (type, id)
    // Each row is source id, output, target id, input. The loop below reads indexes 0 to 3
    // unchecked, so a row needs all four strings.
    std::vector<std::vector<std::string>> connections;
    std::string error;
  } cases[] = {
      {"empty workflow", {}, {{"a", "o", "b", "i"}}, "workflow has no nodes"},
      {"duplicate id before unknown type",
       {{"EchoNode", "a"}, {"NopeNode", "b"}, {"NopeNode", "a"}},
       {},
       "duplicate node ID: a"},
      {"unknown type", {{"EchoNode", "a"}, {"NopeNode", "b"}}, {}, "unknown node type: NopeNode"},
      {"missing source checked first",
       {{"EchoNode", "y"}},
       {{"x", "out", "z", "in"}},
       "invalid connection from x.out to z.in: source node 'x' does not exist in the workflow"},
      {"missing target",
       {{"EchoNode", "x"}},
       {{"x", "out", "y", "in"}},
       "invalid connection from x.out to y.in: target node 'y' does not exist in the workflow"},
      {"connections checked before cycles",
       {{"EchoNode", "a"}},
       {{"a", "o", "a", "i"}, {"a", "o", "q", "i"}},
       "invalid connection from a.o to q.i: target node 'q' does not exist in the workflow"},
      {"self loop", {{"EchoNode", "a"}, {"EchoNode", "b"}}, {{"a", "o", "b", "i"}, {"b", "o", "b", "i"}},
       "cycle detected involving nodes: b"},
  };
  for (const Case& c : cases) {
    WorkflowBuilder b;
    for (const auto& [type, id] : c.nodes) b.add_node(type, id, {});
    for (const auto& conn : c.connections) b.add_connection(conn[0], conn[1], conn[2], conn[3]);
    EXPECT_EQ(build_error(b), c.error) << c.name;
  }
}

TEST_F(WorkflowBuilderTest, NodeCreationFailedKeepsTheNodeError) {
  WorkflowBuilder b;
  b.add_node("RefusingNode", "ok", {});
  b.add_node("RefusingNode", "r", ValueMap{{"bad", 1}});
  b.add_node("NopeNode", "later", {});  // never examined
  auto wf = b.build(registry_);
  ASSERT_FALSE(wf);
  // The message names only the node and its type; the reason the factory gave is kept apart in the
  // source field, checked below.
  EXPECT_EQ(wf.error().to_string(), "failed to create node 'r' (type: RefusingNode)");
  const auto* failed = wf.error().get<WorkflowError::NodeCreationFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->source.to_string(), "invalid input 'bad': expected nothing, got integer");
}

TEST_F(WorkflowBuilderTest, CycleDetectedNamesOnlyNodesOnCycles) {
  // a -> b -> c -> a is a cycle; d hangs off it; e loops on itself.
  WorkflowBuilder b;
  for (const char* id : {"a", "b", "c", "d", "e"}) b.add_node("EchoNode", id, {});
  b.add_connection("a", "o", "b", "i");
  b.add_connection("b", "o", "c", "i");
  b.add_connection("c", "o", "a", "i");
  b.add_connection("c", "o", "d", "i");
  b.add_connection("e", "o", "e", "i");
  auto wf = b.build(registry_);
  ASSERT_FALSE(wf);
  const auto* cycle = wf.error().get<WorkflowError::CycleDetected>();
  ASSERT_NE(cycle, nullptr);
  // Components come out whole, in search order: the a-b-c component first.
  ASSERT_EQ(cycle->nodes.size(), 4u);
  // Sorted because only membership is fixed, not the order inside a component. Node "d" is missing
  // from the result since it can be reached from the cycle but has no path back.
  std::vector<std::string> first_component(cycle->nodes.begin(), cycle->nodes.begin() + 3);
  std::sort(first_component.begin(), first_component.end());
  EXPECT_EQ(first_component, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(cycle->nodes[3], "e");
}

TEST_F(WorkflowBuilderTest, BackEdgeFoundByOrderCheck) {
  // The depth-first pass itself only sees self-loops; this cycle is caught
  // because b -> a points backwards in the candidate order.
  WorkflowBuilder b;
  b.add_node("EchoNode", "a", {});
  b.add_node("EchoNode", "b", {});
  b.add_connection("a", "o", "b", "i");
  b.add_connection("b", "o", "a", "i");
  auto wf = b.build(registry_);
  ASSERT_FALSE(wf);
  // Only the kind is checked, which leaves open the order in which "a" and "b" are named.
  EXPECT_EQ(wf.error().kind(), WorkflowError::Kind::CycleDetected);
}

// Connections are plain (from, to) pairs because the port names do not affect levels. The flag
// enable_cycles is what the builder is told, while has_cycles is what the built workflow must
// report.
struct LevelCase {
  const char* name;
  std::vector<std::string> nodes;
  std::vector<std::pair<std::string, std::string>> connections;
  bool enable_cycles;
  std::vector<std::vector<std::string>> levels;
  bool has_cycles;
};

// Without cycles, a node's level is the length of the longest path leading to it: in the first row
// C lands on level 2 although A also connects to it directly. Order inside a level is pinned too,
// so two unconnected nodes come out as B, A. With cycles, a row without a root starts from its
// first node, and a cycle that root R cannot reach forms a last level of its own.
TEST_F(WorkflowBuilderTest, Levels) {
  const LevelCase cases[] = {
      {"chain plus shortcut", {"A", "B", "C"}, {{"A", "B"}, {"B", "C"}, {"A", "C"}}, false, {{"A"}, {"B"}, {"C"}},
       false},
      {"two unconnected nodes", {"A", "B"}, {}, false, {{"B", "A"}}, false},
      {"unconnected node added last", {"A", "B", "C"}, {{"A", "B"}}, false, {{"C", "A"}, {"B"}}, false},
      {"diamond", {"A", "B", "C", "D"}, {{"A", "B"}, {"A", "C"}, {"B", "D"}, {"C", "D"}}, false,
       {{"A"}, {"C", "B"}, {"D"}}, false},  // a level keeps topological order
      {"cycles allowed but absent", {"A", "B"}, {{"A", "B"}}, true, {{"A"}, {"B"}}, false},
      {"two-node cycle", {"A", "B"}, {{"A", "B"}, {"B", "A"}}, true, {{"A"}, {"B"}}, true},
      {"root and separate cycle", {"R", "B", "C"}, {{"B", "C"}, {"C", "B"}}, true, {{"R"}, {"B", "C"}}, true},
      {"self loop allowed", {"A"}, {{"A", "A"}}, true, {{"A"}}, true},
      {"cycle reached from root", {"R", "B", "C", "D"}, {{"R", "B"}, {"B", "C"}, {"C", "B"}, {"R", "D"}}, true,
       {{"R"}, {"B", "D"}, {"C"}}, true},
  };
  for (const LevelCase& c : cases) {
    WorkflowBuilder b;
    for (const auto& id : c.nodes) b.add_node("EchoNode", id, {});
    for (const auto& [from, to] : c.connections) b.add_connection(from, "out", to, "in");
    b.set_enable_cycles(c.enable_cycles);
    auto wf = b.build(registry_);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(wf) << c.name << ": " << wf.error().to_string();
    EXPECT_EQ(level_ids(**wf), c.levels) << c.name;
    EXPECT_EQ((*wf)->level_count(), c.levels.size()) << c.name;
    EXPECT_EQ((*wf)->has_cycles(), c.has_cycles) << c.name;
    // A graph with a cycle has no topological order, so the list must be empty exactly in those
    // rows.
    EXPECT_EQ((*wf)->topological_order().empty(), c.has_cycles) << c.name;
    // The exported flag tells whether a cycle was really built, not what was requested: "cycles
    // allowed but absent" sets true and gets false back.
    EXPECT_EQ((*wf)->to_definition().enable_cycles, c.has_cycles) << c.name;
  }
}

TEST_F(WorkflowBuilderTest, IncomingConnectionsMostRecentFirst) {
  WorkflowBuilder b;
  b.add_node("EchoNode", "a", {});
  b.add_node("EchoNode", "b", {});
  b.add_node("EchoNode", "t", {});
  b.add_connection("a", "x", "t", "in");
  b.add_connection("b", "y", "t", "in");
  b.add_connection("a", "z", "t", "other");
  auto wf = b.build(registry_);
  ASSERT_TRUE(wf);
  const Workflow& w = **wf;
  const std::size_t t = *w.index_of("t");
  std::vector<std::string> seen;
  // The expected list is the reverse of the order of adding. Both connections from "a" stay
  // separate entries, and the input "in" accepts two sources.
  for (const IncomingConnection& c : w.incoming(t)) {
    seen.push_back(w.node(c.source).id + "." + c.source_output.str() + "->" + c.target_input.str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a.z->other", "b.y->in", "a.x->in"}));
  EXPECT_TRUE(w.incoming(*w.index_of("a")).empty());
  EXPECT_EQ(w.connection_count(), 3u);
  EXPECT_FALSE(w.index_of("missing"));
}

// Goes from builder to definition, to a second builder, to a workflow and back to a definition,
// comparing on the way. The cycle flag is the one field expected to change, and only in the last
// step.
TEST_F(WorkflowBuilderTest, DefinitionRoundTrip) {
  WorkflowBuilder b;
  b.add_node("EchoNode", "src", ValueMap{{"k", "v"}});
  b.add_node("RefusingNode", "dst", {});
  b.add_connection("src", "out", "dst", "in");
  b.set_enable_cycles(true);

  WorkflowDefinition from_builder = b.to_definition();
  EXPECT_EQ(from_builder.version, "1.0");
  EXPECT_TRUE(from_builder.enable_cycles);

  WorkflowBuilder again = WorkflowBuilder::from_definition(from_builder);
  EXPECT_EQ(again.to_definition(), from_builder);

  auto wf = again.build(registry_);
  ASSERT_TRUE(wf);
  WorkflowDefinition built = (*wf)->to_definition();
  from_builder.enable_cycles = false;  // no cycle was built
  EXPECT_EQ(built, from_builder);
  EXPECT_EQ((*wf)->node(0).config, (ValueMap{{"k", "v"}}));
}

// The number counts generated ids across all types within one builder, so the first
// JSONTransformNode gets 2, while a fresh builder starts at 0 again. LogNode is not registered in
// the fixture, which does not matter because no registry is involved until build.
TEST_F(WorkflowBuilderTest, AutoIdsShareOneCounter) {
  WorkflowBuilder b;
  EXPECT_EQ(b.add_node_auto_id("LogNode", {}), "log_node_0");
  EXPECT_EQ(b.add_node_auto_id("LogNode", {}), "log_node_1");
  EXPECT_EQ(b.add_node_auto_id("JSONTransformNode", {}), "j_s_o_n_transform_node_2");
  b.add_node("EchoNode", "manual", {});
  EXPECT_EQ(WorkflowBuilder().add_node_auto_id("JSONTransformNode", {}), "j_s_o_n_transform_node_0");
  ASSERT_EQ(b.nodes().size(), 4u);
  EXPECT_EQ(b.nodes()[2].type_name, "JSONTransformNode");
  EXPECT_EQ(b.nodes()[1].node_id, "log_node_1");
}

// An underscore goes before each uppercase letter except at the very start, and digits get none:
// "aB1C" becomes "a_b1_c". Letters are handled as whole UTF-8 characters, and lowercasing can
// lengthen the text: the two bytes of İ become three.
TEST(LowerSnakeCase, UnicodeCases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"LogNode", "log_node"},
      {"already_snake", "already_snake"},
      {"aB1C", "a_b1_c"},
      {"\xC3\x84pfelNode", "\xC3\xA4pfel_node"},              // Äpfel
      {"X\xC4\xB0", "x_i\xCC\x87"},                           // İ lowercases to i + combining dot
      {"\xCE\xA3\xCE\xA3", "\xCF\x83_\xCF\x83"},              // ΣΣ, no final-sigma context
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_snake_case(c.in), c.out) << c.in;
}

TEST_F(WorkflowBuilderTest, BuildSpanCarriesCounts) {
  // Installed before the build so that the span's entry is captured.
  auto sink = common::log::CaptureSink::install();
  WorkflowBuilder b;
  b.add_node("EchoNode", "a", {});
  ASSERT_TRUE(b.build(registry_));
  auto enters = sink->find("enter build");
  ASSERT_EQ(enters.size(), 1u);
  EXPECT_EQ(enters[0].target, "quorvel_core::workflow");
  ASSERT_EQ(enters[0].fields.size(), 2u);
  // Fields are compared by position and as text, so their order and their formatting as strings
  // are both part of what is checked.
  EXPECT_EQ(enters[0].fields[0].key, "node_count");
  EXPECT_EQ(enters[0].fields[0].value, "1");
  EXPECT_EQ(enters[0].fields[1].key, "connection_count");
  EXPECT_EQ(enters[0].fields[1].value, "0");
}

// Deep graphs must not recurse on the machine stack.
class LongChainTest : public WorkflowBuilderTest {
 protected:
  // Even at only 64 bytes a frame, one nested call per node would take 12.8 MB, more than the
  // common 8 MB main-thread stack.
  static constexpr std::size_t kLength = 200'000;
  // Links n0 to n1 and so on, giving 199,999 connections. When closed is true, one more leads from
  // the last node back to n0 and puts every node on a single cycle.
  WorkflowBuilder chain(bool closed) {
    WorkflowBuilder b;
    for (std::size_t i = 0; i < kLength; ++i) b.add_node("EchoNode", "n" + std::to_string(i), {});
    for (std::size_t i = 0; i + 1 < kLength; ++i) {
      b.add_connection("n" + std::to_string(i), "out", "n" + std::to_string(i + 1), "in");
    }
    if (closed) b.add_connection("n" + std::to_string(kLength - 1), "out", "n0", "in");
    return b;
  }
};

TEST_F(LongChainTest, OpenChainBuildsOneLevelPerNode) {
  // The temporary builder is destroyed at the end of this statement, so the checks below also need
  // the workflow to stand without it.
  auto wf = chain(false).build(registry_);
  ASSERT_TRUE(wf) << wf.error().to_string();
  EXPECT_EQ((*wf)->level_count(), kLength);
  EXPECT_EQ((*wf)->levels().back(), std::vector<std::size_t>{kLength - 1});
  auto topo = (*wf)->topological_order();
  ASSERT_EQ(topo.size(), kLength);
  // ASSERT stops at the first wrong position instead of reporting up to 200,000 failures.
  for (std::size_t i = 0; i < kLength; ++i) ASSERT_EQ(topo[i], i);
}

// Builds the same builder twice: the refused build must leave it usable, so that allowing cycles
// is the only change needed for the second to succeed.
TEST_F(LongChainTest, ClosedRing) {
  WorkflowBuilder ring = chain(true);
  auto refused = ring.build(registry_);
  ASSERT_FALSE(refused);
  const auto* cycle = refused.error().get<WorkflowError::CycleDetected>();
  ASSERT_NE(cycle, nullptr);
  EXPECT_EQ(cycle->nodes.size(), kLength);

  ring.set_enable_cycles(true);
  auto wf = ring.build(registry_);
  ASSERT_TRUE(wf);
  EXPECT_TRUE((*wf)->has_cycles());
  // A ring has no root, and each node leads to just one other, so the levels advance one node at a
  // time.
  EXPECT_EQ((*wf)->level_count(), kLength);
}

}  // namespace
}  // namespace quorvel::core
