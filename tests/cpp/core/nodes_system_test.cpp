// System nodes (NoOpNode, LogNode) run as workflows through the Runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "core/nodes/system/system_nodes.hpp"
#include "node_workflow_harness.hpp"

namespace quorvel::core {
namespace {

namespace log = common::log;
using testing::NodeWorkflowHarness;
using testing::outputs_of;

// A factory that only occupies `type_name` in a registry.
std::unique_ptr<NodeFactory> placeholder_factory(std::string type_name) {
  // Only the name is filled in, so every other metadata field keeps its default. The refusal test
  // relies on this: an empty category marks this entry apart from the real node's "system".
  NodeMetadata m;
  m.type_name = std::move(type_name);
  return make_node_factory(std::move(m), [](ValueMap) { return NodeResult(Err(NodeError::internal("placeholder"))); });
}

TEST(SystemNodesRegistration, RegistersBothWithCompleteMetadata) {
  NodeRegistry registry;
  // The result tests true on success. With the size pinned at two, the loop below covers every
  // type this group registers.
  ASSERT_TRUE(nodes::register_system_nodes(registry));
  ASSERT_EQ(registry.size(), 2u);
  for (const char* type : {"NoOpNode", "LogNode"}) {
    SCOPED_TRACE(type);
    const NodeMetadata* m = registry.get_metadata(type);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type_name, type);
    EXPECT_EQ(m->category, "system");
    EXPECT_EQ(m->version, "0.1.0");
    EXPECT_EQ(m->author, "Quorvel Authors");
    ASSERT_FALSE(m->tags.empty());
    EXPECT_EQ(m->tags.front(), "system");
    // This group's registration record carries the descriptions, and the
    // instances declare exactly the same lists.
    auto node = registry.create(type, {});
    // Created with an empty configuration, so neither node may demand a setting at construction.
    // The result is asserted before it is dereferenced.
    ASSERT_TRUE(node);
    EXPECT_EQ((*node)->input_params(), m->inputs);
    EXPECT_EQ((*node)->output_params(), m->outputs);
    for (const auto& p : m->inputs) EXPECT_TRUE(p.description.has_value()) << p.name.view();
  }
  const NodeMetadata* log_meta = registry.get_metadata("LogNode");
  // The size check guards the two indexed reads below. The defaults agree with the "no_inputs" row
  // of log_cases(), where a node without inputs logs "LogNode" at Info.
  ASSERT_EQ(log_meta->inputs.size(), 3u);
  EXPECT_EQ(log_meta->inputs[1].default_value, Value("LogNode"));
  EXPECT_EQ(log_meta->inputs[2].default_value, Value("info"));
}

TEST(SystemNodesRegistration, StopsAtTheFirstRefusedName) {
  NodeRegistry registry;
  // Occupies one of the two names beforehand, so that the group registration has to fail on it.
  ASSERT_TRUE(registry.register_factory(placeholder_factory("LogNode")));
  auto r = nodes::register_system_nodes(registry);
  ASSERT_FALSE(r);
  // The error is the refused name itself. NoOpNode is present afterwards, which shows that it was
  // registered before the refusal and that a failure does not roll back earlier registrations.
  EXPECT_EQ(r.error(), "LogNode");
  EXPECT_TRUE(registry.has_type("NoOpNode"));
  EXPECT_EQ(registry.get_metadata("LogNode")->category, "");  // the first registration stays
}

TEST(NoOpNode, ForwardsEveryInputUnchanged) {
  NodeWorkflowHarness h;
  // The null under "x" matters: a key holding null counts as present and must come out again. The
  // array and the float check that kinds survive as well.
  const ValueMap inputs{{"data", Value(Array{Value(1), Value("two")})}, {"x", Value(nullptr)}, {"y", Value(2.5)}};
  auto r = h.run(h.single("NoOpNode"), inputs);
  EXPECT_EQ(outputs_of(r, "n"), inputs);
}

TEST(NoOpNode, ForwardsAlongAConnection) {
  NodeWorkflowHarness h;
  WorkflowBuilder b;
  b.add_node("NoOpNode", "first", {});
  b.add_node("NoOpNode", "second", {});
  // Workflow inputs reach "first", which forwards both "data" and "other". The connection names a
  // single key, so "other" stops there.
  b.add_connection("first", "data", "second", "data");
  auto wf = h.build(b);
  ASSERT_TRUE(wf);
  auto r = h.run(*wf, {{"data", Value("payload")}, {"other", Value(1)}});
  // Only the wired key travels on.
  EXPECT_EQ(outputs_of(r, "second"), (ValueMap{{"data", Value("payload")}}));
}

// One row gives the node's inputs and the exact event they must produce. `message` and `summary`
// are compared whole, so punctuation and quoting count.
struct LogCase {
  std::string name;
  ValueMap inputs;
  log::Level level;
  std::string message;
  std::string summary;
};

std::vector<LogCase> log_cases() {
  // Exactly at the limit: 64 bytes are shown whole, and one more "a" gives the 64 bytes, an
  // ellipsis and "(65 chars)".
  const std::string a64(64, 'a');
  // 63 ASCII bytes, then a two-byte character straddling the 64-byte cut.
  const std::string straddle = std::string(63, 'b') + "\xC3\xA9" + std::string(5, 'c');
  // The straddling string has 63 + 2 + 5 = 70 bytes. Cutting at 64 would split the two-byte
  // character, so the summary keeps 63 bytes. The reported 70 counts bytes, since the text has
  // only 69 characters.
  return {
      {"no_inputs", {}, log::Level::Info, "LogNode", "<none>"},
      {"warn", {{"level", Value("warn")}}, log::Level::Warn, "LogNode", "<none>"},
      {"trace", {{"level", Value("trace")}}, log::Level::Trace, "LogNode", "<none>"},
      {"debug", {{"level", Value("debug")}}, log::Level::Debug, "LogNode", "<none>"},
      {"error", {{"level", Value("error")}}, log::Level::Error, "LogNode", "<none>"},
      {"upper_case_level", {{"level", Value("WARN")}}, log::Level::Info, "LogNode", "<none>"},
      {"unknown_level", {{"level", Value("warning")}}, log::Level::Info, "LogNode", "<none>"},
      {"integer_level", {{"level", Value(3)}}, log::Level::Info, "LogNode", "<none>"},
      {"integer_message", {{"message", Value(7)}}, log::Level::Info, "LogNode", "<none>"},
      {"empty_message", {{"message", Value("")}}, log::Level::Info, "", "<none>"},
      {"message", {{"message", Value("step done")}}, log::Level::Info, "step done", "<none>"},
      {"null", {{"data", Value(nullptr)}}, log::Level::Info, "LogNode", "null"},
      {"bool", {{"data", Value(false)}}, log::Level::Info, "LogNode", "false"},
      {"negative_integer", {{"data", Value(-42)}}, log::Level::Info, "LogNode", "-42"},
      {"whole_float", {{"data", Value(2.0)}}, log::Level::Info, "LogNode", "2"},
      {"fraction", {{"data", Value(0.5)}}, log::Level::Info, "LogNode", "0.5"},
      {"large_float_plain", {{"data", Value(1e21)}}, log::Level::Info, "LogNode", "1000000000000000000000"},
      {"small_float_plain", {{"data", Value(1e-7)}}, log::Level::Info, "LogNode", "0.0000001"},
      {"nan", {{"data", Value(std::nan(""))}}, log::Level::Info, "LogNode", "NaN"},
      {"infinity", {{"data", Value(std::numeric_limits<double>::infinity())}}, log::Level::Info, "LogNode", "inf"},
      {"negative_infinity", {{"data", Value(-std::numeric_limits<double>::infinity())}}, log::Level::Info, "LogNode",
       "-inf"},
      {"string_64", {{"data", Value(a64)}}, log::Level::Info, "LogNode", "\"" + a64 + "\""},
      {"string_65", {{"data", Value(a64 + "a")}}, log::Level::Info, "LogNode", "\"" + a64 + "...\" (65 chars)"},
      {"string_cut_on_character", {{"data", Value(straddle)}}, log::Level::Info, "LogNode",
       "\"" + std::string(63, 'b') + "...\" (70 chars)"},
      {"string_unescaped", {{"data", Value("say \"hi\"\n")}}, log::Level::Info, "LogNode", "\"say \"hi\"\n\""},
      {"bytes", {{"data", Value::bytes("abcd")}}, log::Level::Info, "LogNode", "<bytes: 4 bytes>"},
      {"array", {{"data", Value(Array{Value(1), Value(2), Value(3)})}}, log::Level::Info, "LogNode",
       "<array: 3 items>"},
      {"empty_object", {{"data", Value(ValueMap{})}}, log::Level::Info, "LogNode", "<object: 0 keys>"},
  };
}

class LogNodeTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogNodeTest, LogsOneEventAndForwardsData) {
  const LogCase& c = GetParam();
  // Installed before the run, because the sink has to be in place when the node logs, and held
  // until the events have been read.
  auto sink = log::CaptureSink::install();
  NodeWorkflowHarness h;
  auto r = h.run(h.single("LogNode"), c.inputs);
  ASSERT_TRUE(r) << r.error().to_string();

  // Events from other targets are dropped first, so the count of one speaks only for the system
  // nodes and not for whatever else logs during a run.
  std::vector<log::Event> events;
  for (auto& e : sink->events()) {
    if (e.target == "quorvel_core::nodes::system") events.push_back(e);
  }
  ASSERT_EQ(events.size(), 1u);
  const log::Event& e = events[0];
  EXPECT_EQ(e.level, c.level);
  EXPECT_EQ(e.message, c.message);
  // Fields are checked by position, which makes their order part of what is tested. The size is
  // asserted first to keep the indexes in range.
  ASSERT_EQ(e.fields.size(), 3u);
  EXPECT_EQ(e.fields[0].key, "node_id");
  EXPECT_EQ(e.fields[0].value, "n");
  EXPECT_EQ(e.fields[1].key, "run_id");
  // Ties the event to this very run by comparing it with the id in the execution result.
  EXPECT_EQ(e.fields[1].value, r->run_id);
  EXPECT_EQ(e.fields[2].key, "data_summary");
  EXPECT_EQ(e.fields[2].value, c.summary);

  // `data` is forwarded whatever it holds; without it the output is empty.
  ValueMap expected;
  // A row without "data" leaves `expected` empty. "level" and "message" are never added, so
  // forwarding either would break the size check below.
  if (const Value* d = c.inputs.get("data")) expected.insert("data", *d);
  const ValueMap out = outputs_of(r, "n");
  ASSERT_EQ(out.size(), expected.size());
  if (const Value* d = expected.get("data")) {
    // Compared by text so that NaN forwards count as equal.
    EXPECT_EQ(out.get("data")->to_text(), d->to_text());
    EXPECT_EQ(out.get("data")->kind(), d->kind());
  }
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LogNodeTest, ::testing::ValuesIn(log_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::core
