/*
 * Checks the JSON form of a run's checkpoint, how one is built from a run's results, the shared
 * form that reuses pieces from one checkpoint to the next, and the hash of a workflow. Texts and
 * error messages are compared exactly, so key order and wording are part of what is fixed.
 * FromRunState supplies a registry, a manual clock and a small workflow, and SharedCheckpoints
 * adds wider workflows and a run's stored results. In the latter the plain checkpoint is the
 * reference: the shared one must encode to the same bytes at each step.
 */
#include "core/store_api/checkpoint.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/async/clock.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/run_checkpoint.hpp"
#include "core/runtime/run_state.hpp"
#include "core/workflow/workflow.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "core/workflow/workflow_definition.hpp"
#include "core/workflow/workflow_hash.hpp"

namespace quorvel::core {
namespace {

using common::async::ManualClock;
using common::async::SystemTime;

// 2024-01-02T03:04:05Z
SystemTime fixed_time() { return SystemTime(std::chrono::seconds(1704164645)); }

// An empty string passes, so callers check the length as well.
bool is_lower_hex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The text a fresh checkpoint must encode to, around its random id.
std::string fresh_text(const std::string& id) {
  return R"({"checkpoint_id":")" + id +
         R"(","run_id":"run-1","workflow_hash":"00000000000000ff","completed_nodes":{},"pending_node_ids":[],)"
         R"("workflow_inputs":{},"current_level":0,"created_at":"2024-01-02T03:04:05Z","version":1})";
}

// Gathers values that are easy to lose in JSON: quotes inside a string, a float with a whole
// value, a null, a repeated pending id and the largest u64. Map keys go in out of order, `b`
// before `a` and `z` before `m`, so that sorting shows in the text.
WorkflowCheckpoint filled_checkpoint() {
  WorkflowCheckpoint cp;
  cp.checkpoint_id = "11111111-2222-4333-8444-555555555555";
  cp.run_id = "run \"7\"";
  cp.workflow_hash = "0123456789abcdef";
  cp.completed_nodes["b"] = ValueMap{{"out", 2.0}, {"list", Array{1, "x", nullptr}}};
  cp.completed_nodes["a"] = ValueMap{{"z", 1}, {"m", ValueMap{{"k", true}}}};
  cp.pending_node_ids = {"c", "d", "c"};
  cp.workflow_inputs = ValueMap{{"n", -3}};
  // 18446744073709551615 fits neither a signed 64-bit integer nor, exactly, a double, so a codec
  // that passed it through either would fail the round trip.
  cp.current_level = std::numeric_limits<std::uint64_t>::max();
  cp.created_at = "2024-01-02T03:04:05Z";
  cp.version = 1;
  return cp;
}

TEST(WorkflowCheckpoint, FreshCheckpointIsEmptyAndStampedByTheClock) {
  ManualClock clock(fixed_time());
  const WorkflowCheckpoint cp = WorkflowCheckpoint::create("run-1", "00000000000000ff", clock);
  ASSERT_EQ(cp.checkpoint_id.size(), 36u);
  EXPECT_EQ(cp.checkpoint_id[14], '4');  // version-4 UUID
  EXPECT_EQ(cp.encode(), fresh_text(cp.checkpoint_id));
  // The arguments are the same and the clock has not moved, so the id must come from neither of
  // them.
  EXPECT_NE(WorkflowCheckpoint::create("run-1", "00000000000000ff", clock).checkpoint_id, cp.checkpoint_id);
}

// The checkpoint's own keys keep a fixed order, while keys inside the maps come out sorted,
// whatever order they were inserted in. The pending ids are a list and keep both their order and
// the second `c`.
TEST(WorkflowCheckpoint, EncodesKeysInFieldOrder) {
  EXPECT_EQ(filled_checkpoint().encode(),
            R"({"checkpoint_id":"11111111-2222-4333-8444-555555555555","run_id":"run \"7\"",)"
            R"("workflow_hash":"0123456789abcdef",)"
            R"("completed_nodes":{"a":{"m":{"k":true},"z":1},"b":{"list":[1,"x",null],"out":2.0}},)"
            R"("pending_node_ids":["c","d","c"],"workflow_inputs":{"n":-3},)"
            R"("current_level":18446744073709551615,"created_at":"2024-01-02T03:04:05Z","version":1})");
}

TEST(WorkflowCheckpoint, RoundTripsThroughJson) {
  const WorkflowCheckpoint cp = filled_checkpoint();
  auto back = WorkflowCheckpoint::decode(cp.encode());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, cp);
  // A writer that shortened `2.0` to `2` would bring the value back as an integer.
  EXPECT_TRUE(back->completed_nodes.at("b").get("out")->as_float() != nullptr);  // 2.0 stays a float
}

// The unknown key holds an array with an object inside, so skipping it means stepping over a whole
// nested value and not just one token.
TEST(WorkflowCheckpoint, ReadsKeysInAnyOrderAndSkipsUnknownKeys) {
  const std::string text = R"( { "version" : 1, "extra": {"deep": [1, {"x": null}]},
      "created_at": "2024-01-02T03:04:05Z", "current_level": 2, "workflow_inputs": {},
      "pending_node_ids": ["b"], "completed_nodes": {"a": {"o": 1}}, "workflow_hash": "h",
      "run_id": "r", "checkpoint_id": "c" } )";
  auto cp = WorkflowCheckpoint::decode(text);
  ASSERT_TRUE(cp) << cp.error().to_string();
  EXPECT_EQ(cp->checkpoint_id, "c");
  EXPECT_EQ(cp->run_id, "r");
  EXPECT_EQ(cp->current_level, 2u);
  EXPECT_EQ(cp->pending_node_ids, std::vector<std::string>{"b"});
  EXPECT_EQ(cp->completed_nodes.at("a"), (ValueMap{{"o", 1}}));
}

TEST(WorkflowCheckpoint, EveryKeyIsRequired) {
  const std::string full = filled_checkpoint().encode();
  const char* keys[] = {"checkpoint_id",   "run_id",        "workflow_hash", "completed_nodes", "pending_node_ids",
                        "workflow_inputs", "current_level", "created_at",    "version"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    // Rename the key so the object is otherwise intact.
    std::string text = full;
    // The quotes and the colon make the search match a key and not the same word inside a value.
    const std::string quoted = std::string("\"") + key + "\":";
    const auto at = text.find(quoted);
    ASSERT_NE(at, std::string::npos);
    // The new name, such as `xversion`, is an unknown key, which decoding skips. The missing field
    // is then the only fault left to report.
    text.replace(at, quoted.size(), std::string("\"x") + key + "\":");
    auto cp = WorkflowCheckpoint::decode(text);
    ASSERT_FALSE(cp);
    EXPECT_EQ(cp.error().reason, std::string("missing field `") + key + "`");
  }
}

TEST(WorkflowCheckpoint, MissingVersionErrorText) {
  const std::string text =
      R"({"checkpoint_id":"c","run_id":"r","workflow_hash":"h","completed_nodes":{},"pending_node_ids":[],)"
      R"("workflow_inputs":{},"current_level":0,"created_at":"2024-01-02T03:04:05Z"})";
  auto cp = WorkflowCheckpoint::decode(text);
  ASSERT_FALSE(cp);
  // The lack of a key is known only at the closing brace. That brace is the last character, so its
  // column, counted from 1, equals the length of the text.
  EXPECT_EQ(cp.error().to_string(), "missing field `version` at line 1 column " + std::to_string(text.size()));
}

TEST(WorkflowCheckpoint, RejectsMalformedFields) {
  // Replaces one field's value in an otherwise valid text.
  auto with = [](std::string_view key, std::string_view value) {
    std::string text = filled_checkpoint().encode();
    const std::string prefix = "\"" + std::string(key) + "\":";
    // The key must be one that the encoder writes, as the search result is used without a check.
    // The value starts right after the colon.
    const auto start = text.find(prefix) + prefix.size();
    std::size_t end = start;
    // The scan below finds where the old value ends. `depth` counts open brackets, so that commas
    // inside a nested value do not end it; for `completed_nodes` it runs on to the comma before
    // `pending_node_ids`.
    int depth = 0;
    bool in_string = false;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (in_string) {
        // Steps over the escaped character as well, so the `\"` inside the run_id value does not
        // end the string early.
        if (c == '\\') ++end;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') in_string = true;
      else if (c == '{' || c == '[') ++depth;
      else if (c == '}' || c == ']') {
        // This is the closing brace of the whole object, which ends the value of `version`, the
        // last field, where no comma follows.
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) break;
    }
    // replace gives a reference to the local string, but the lambda's deduced return type is a
    // plain string, so the caller gets a copy.
    return text.replace(start, end - start, value);
  };
  // The rows separate a wrong value from a wrong type: -1 is an integer out of range for u64,
  // while 1.5 and "3" are no integers at all. 4294967296 is 2^32, one past the largest u32. An
  // empty array is refused for its length, but a bare number for its type.
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {with("current_level", "-1"), "invalid value: integer `-1`, expected u64"},
      {with("current_level", "1.5"), "invalid type: floating point `1.5`, expected u64"},
      {with("current_level", "\"3\""), "invalid type: string \"3\", expected u64"},
      {with("version", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {with("pending_node_ids", "[1]"), "invalid type: integer `1`, expected a string"},
      {with("completed_nodes", "{\"a\":[]}"), "invalid type: sequence, expected a map"},
      {with("run_id", "null"), "invalid type: null, expected a string"},
      {filled_checkpoint().encode() + "x", "trailing characters"},
      {R"({"run_id":"a","run_id":"b"})", "duplicate field `run_id`"},
      {"[]", "invalid length 0, expected struct WorkflowCheckpoint with 9 elements"},
      {"7", "invalid type: integer `7`, expected struct WorkflowCheckpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto cp = WorkflowCheckpoint::decode(c.text);
    ASSERT_FALSE(cp);
    EXPECT_EQ(cp.error().reason, c.reason);
  }
}

// The largest u32, 4294967295, is accepted, and one more is refused in the table above. Decoding
// therefore does not insist on version 1, the one that fresh checkpoints carry.
TEST(WorkflowCheckpoint, VersionBoundsAreInclusive) {
  WorkflowCheckpoint cp = filled_checkpoint();
  cp.version = std::numeric_limits<std::uint32_t>::max();
  auto back = WorkflowCheckpoint::decode(cp.encode());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->version, cp.version);
}

// ---------------------------------------------------------------------------
// Building from a run's state

class PassNode final : public Node {
 public:
  std::string_view type_name() const override { return "PassNode"; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  // The tests here store results by hand and do not run the workflows, so this body only has to
  // satisfy the interface.
  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const ExecutionContext&) const override {
    co_return inputs;
  }

 private:
  std::vector<ParamDef> params_;
};

class FromRunState : public ::testing::Test {
 protected:
  // A constructor cannot use the ASSERT macros, because they return from the function. A failed
  // build therefore leaves workflow_ null, and the tests that use it assert it first.
  FromRunState() : clock_(fixed_time()) {
    NodeMetadata m;
    m.type_name = "PassNode";
    EXPECT_TRUE(registry_.register_factory(make_node_factory(std::move(m), [](ValueMap) -> NodeResult {
      return std::shared_ptr<const Node>(std::make_shared<PassNode>());
    })));
    // Levels: [a], [b, c], [d].
    WorkflowBuilder b;
    for (const char* id : {"a", "b", "c", "d"}) b.add_node("PassNode", id, {});
    b.add_connection("a", "out", "b", "in");
    b.add_connection("a", "out", "c", "in");
    b.add_connection("b", "out", "d", "in");
    auto wf = b.build(registry_);
    EXPECT_TRUE(wf);
    if (wf) workflow_ = std::move(wf).value();
  }

  NodeRegistry registry_;
  ManualClock clock_;
  std::shared_ptr<const Workflow> workflow_;
};

// Node ids level by level, in the workflow's own order within each level.
std::vector<std::string> level_order(const Workflow& wf) {
  std::vector<std::string> ids;
  for (const auto& level : wf.levels()) {
    for (std::size_t i : level) ids.push_back(wf.node(i).id);
  }
  return ids;
}

// Works on its own copy of `ids` and keeps the order of what remains, which the comparisons with
// pending ids rely on.
std::vector<std::string> without(std::vector<std::string> ids, const std::vector<std::string>& done) {
  std::erase_if(ids, [&](const std::string& id) { return std::find(done.begin(), done.end(), id) != done.end(); });
  return ids;
}

TEST_F(FromRunState, PendingNodesFollowLevelOrder) {
  ASSERT_TRUE(workflow_);
  ASSERT_EQ(workflow_->level_count(), 3u);
  // The order of `b` and `c` within their level is taken from the workflow and not assumed. Just
  // the ends are certain, since `a` and `d` each have a level to themselves.
  const std::vector<std::string> order = level_order(*workflow_);
  ASSERT_EQ(order.front(), "a");
  ASSERT_EQ(order.back(), "d");
  const std::vector<std::vector<std::string>> done_sets = {
      {},
      {"a"},
      {"a", "c"},  // b skipped for missing inputs stays pending behind finished c
      {"a", "b", "c", "d"},
  };
  const ValueMap inputs{{"x", 1}};
  for (const auto& done : done_sets) {
    NodeOutputs results;
    // Each node's output is its own id, so results filed under the wrong node would show in the
    // comparison.
    for (const auto& id : done) results[id] = ValueMap{{"out", id}};
    const auto cp =
        checkpoint_from_run_state("run-9", *workflow_, "hash", results, inputs, workflow_->level_count(), clock_);
    // With `a` and `c` done, `b` and `d` remain. Pending means having no result, not standing
    // after the last finished node.
    EXPECT_EQ(cp.pending_node_ids, without(order, done));
    EXPECT_EQ(cp.completed_nodes, results);
    EXPECT_EQ(cp.workflow_inputs, inputs);
    // The level is taken from the argument and not worked out from the results: it is 3 even when
    // no node is done.
    EXPECT_EQ(cp.current_level, 3u);
    EXPECT_EQ(cp.run_id, "run-9");
    EXPECT_EQ(cp.workflow_hash, "hash");
    EXPECT_EQ(cp.created_at, "2024-01-02T03:04:05Z");
    EXPECT_EQ(cp.version, 1u);
  }
}

// `ghost` has a result but is no node of the workflow. It stays among the completed nodes, while
// the pending ids are drawn from the workflow alone and are `b`, `c` and `d`.
TEST_F(FromRunState, KeepsResultsOfNodesOutsideTheWorkflow) {
  ASSERT_TRUE(workflow_);
  NodeOutputs results{{"a", ValueMap{}}, {"ghost", ValueMap{{"v", 1}}}};
  const auto cp = checkpoint_from_run_state("r", *workflow_, "h", results, {}, 1, clock_);
  EXPECT_EQ(cp.completed_nodes.size(), 2u);
  EXPECT_EQ(cp.pending_node_ids, without(level_order(*workflow_), {"a"}));
}

// ---------------------------------------------------------------------------
// Shared checkpoints: what a run saves level after level, assembled from the
// pieces kept per completed node, must read and encode exactly as the full
// checkpoint of the same results.

struct SharedCase {
  const char* name;
  // Outputs by node id; a node of the workflow left out is skipped (no result).
  std::vector<std::pair<std::string, ValueMap>> outputs;
  ValueMap inputs;
};

std::vector<SharedCase> shared_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const ValueMap nested{{"list", Array{1, Array{2, Array{3, ValueMap{}}}, Value(), true}},
                        {"m", ValueMap{{"z", 1}, {"a", ValueMap{{"b", Array{}}}}}}};
  // JSON has no number for NaN or infinity, and a NaN does not equal itself, so checkpoints with
  // these values are compared as text. 5e-324 is the smallest positive double, and -0.0 differs
  // from 0.0 only in its sign.
  const ValueMap floats{{"two", 2.0}, {"neg_zero", -0.0}, {"big", 1e300}, {"tenth", 0.1},
                        {"nan", nan}, {"inf", -inf}, {"tiny", 5e-324}};
  const ValueMap unicode{{"\xc3\xbc", "\xc3\xbcn\xc3\xaf\xe2\x82\xac\xf0\x9f\x98\x80"},
                         {"ctl", "line\nbreak\t\"q\"\\ \x01 \x7f"}};
  // The bytes value is given its length, 2, because a view made from the literal alone would stop
  // at the leading NUL.
  const ValueMap edges{{"min", std::numeric_limits<std::int64_t>::min()},
                       {"max", std::numeric_limits<std::int64_t>::max()},
                       {"bytes", Value::bytes(std::string_view("\x00\xff", 2))},
                       {"empty_map", ValueMap{}},
                       {"empty_list", Array{}},
                       {"empty_text", ""}};
  return {
      {"every node, nested values", {{"r", nested}, {"x1", nested}, {"x2", floats}, {"x3", unicode},
                                     {"x4", edges}, {"x5", ValueMap{}}, {"y", nested}}, ValueMap{{"in", nested}}},
      {"floats everywhere", {{"r", floats}, {"x1", floats}, {"x2", floats}, {"x3", floats}, {"x4", floats},
                             {"x5", floats}, {"y", floats}}, ValueMap{{"f", 2.0}}},
      {"empty outputs and inputs", {{"r", {}}, {"x1", {}}, {"x2", {}}, {"x3", {}}, {"x4", {}}, {"x5", {}},
                                    {"y", {}}}, ValueMap{}},
      // Skipped nodes in the middle of a level split its pending ids.
      {"skipped middle nodes", {{"r", unicode}, {"x1", edges}, {"x3", nested}, {"x5", floats}, {"y", unicode}},
       ValueMap{{"\xc3\xbc", "\xe2\x82\xac"}}},
      {"only the first level", {{"r", edges}}, ValueMap{{"x", 1}}},
      {"nothing completes", {}, ValueMap{}},
  };
}

class SharedCheckpoints : public FromRunState {
 protected:
  SharedCheckpoints() {
    // Levels: [r], [x1 .. x5], [y]; y is fed by x3.
    wide_ = build(false);
    // The same with a node of level 0 whose id needs escaping.
    ghostly_ = build(true);
  }

  std::shared_ptr<const Workflow> build(bool ghost) {
    WorkflowBuilder b;
    b.add_node("PassNode", "r", {});
    // The extra node has no connections, so it lands in level 0 beside `r` and adds no level.
    if (ghost) b.add_node("PassNode", kGhost, {});
    for (const char* id : {"x1", "x2", "x3", "x4", "x5"}) {
      b.add_node("PassNode", id, {});
      b.add_connection("r", "out", id, "in");
    }
    b.add_node("PassNode", "y", {});
    b.add_connection("x3", "out", "y", "in");
    auto wf = b.build(registry_);
    EXPECT_TRUE(wf);
    // Gives null when the build fails, which the tests catch with an ASSERT before they use the
    // workflow.
    return wf ? std::move(wf).value() : nullptr;
  }

  std::shared_ptr<RunShared> run_of(const ValueMap& inputs, std::shared_ptr<const Workflow> workflow = nullptr) {
    return std::make_shared<RunShared>("run-7", workflow ? std::move(workflow) : wide_, "hash", inputs, handles_);
  }

  // Stores `outputs` as node `id`'s in the run's results; gives where they are.
  static const ValueMap* store(RunShared& run, std::string_view id, ValueMap outputs) {
    const auto index = run.workflow->index_of(id);
    EXPECT_TRUE(index) << id;
    // An unknown id is recorded as a failure and gives null instead of reading an empty index. A
    // caller may keep the pointer across later stores, as the `completed` table does, so results
    // must not move once stored.
    return index ? run.results->store(*index, std::move(outputs), {}) : nullptr;
  }

  // The run's results by node id, as checkpoint_from_run_state takes them.
  static NodeOutputs by_id(const RunShared& run) {
    NodeOutputs out;
    for (std::size_t i = 0; i < run.results->nodes.size(); ++i) {
      // What counts is whether outputs are set, not whether they hold anything: a node that
      // finished with an empty map is completed, and one without a result is left out.
      if (run.results->nodes[i].outputs) out.insert_or_assign(run.workflow->node(i).id, *run.results->nodes[i].outputs);
    }
    return out;
  }

  // The full checkpoint of the run's results, under the shared one's id.
  WorkflowCheckpoint full(const RunShared& run, const SharedCheckpoint& shared) {
    // The manual clock does not move, so both checkpoints get the same created_at. The random id
    // is the one field that has to be copied over before the texts can match.
    WorkflowCheckpoint cp = checkpoint_from_run_state(run.run_id, *run.workflow, run.workflow_hash, by_id(run),
                                                      *run.inputs, shared.current_level, clock_);
    cp.checkpoint_id = shared.checkpoint_id.str();
    return cp;
  }

  static constexpr const char* kGhost = "ghost \"\xc3\xbc\"";
  RunHandles handles_;
  std::shared_ptr<const Workflow> wide_;
  std::shared_ptr<const Workflow> ghostly_;
};

TEST_F(SharedCheckpoints, EncodeAsTheFullCheckpointAfterEveryNode) {
  ASSERT_TRUE(ghostly_);
  const Workflow& wf = *ghostly_;
  ASSERT_EQ(wf.level_count(), 3u);
  for (const auto& c : shared_cases()) {
    SCOPED_TRACE(c.name);
    auto run = run_of(c.inputs, ghostly_);
    // A result the run held before its first checkpoint, of an id that
    // needs escaping, which the level checkpoints' `completed` never holds.
    store(*run, kGhost, ValueMap{{"v", 2.0}});
    std::size_t checkpoints = 0;
    // Where each node's outputs sit in the results, as the level executor
    // keeps it; the level checkpoints read the touched nodes through it.
    std::vector<const ValueMap*> completed(wf.node_count(), nullptr);
    for (std::size_t level = 0; level < wf.level_count(); ++level) {
      const auto& nodes = wf.levels()[level];
      // Last to first, so that the pending ids of a level split.
      for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        const std::string& id = wf.node(*it).id;
        if (id == kGhost) continue;
        const auto found = std::find_if(c.outputs.begin(), c.outputs.end(), [&](const auto& o) { return o.first == id; });
        if (found == c.outputs.end()) continue;
        completed[*it] = store(*run, id, found->second);
        // Taken in the middle of a level, so it passes the level's own number and no `completed`
        // table. The checkpoint at the end of the level passes level + 1 together with the table.
        const SharedCheckpoint shared = take_run_checkpoint(*run, nodes, level, clock_);
        const WorkflowCheckpoint plain = full(*run, shared);
        EXPECT_EQ(shared.encode(), plain.encode()) << "after " << id;
        EXPECT_EQ(shared.to_checkpoint().encode(), plain.encode()) << "after " << id;
        EXPECT_EQ(shared.pending_node_ids.to_vector(), plain.pending_node_ids) << "after " << id;
        // empty() is checked apart from the list, since it can be asked without expanding the ids
        // and must give the same answer.
        EXPECT_EQ(shared.pending_node_ids.empty(), plain.pending_node_ids.empty()) << "after " << id;
        ++checkpoints;
      }
      // A level's checkpoint, and a result of a node of a later level the
      // level left.
      if (level == 1) store(*run, "y", ValueMap{{"n", 1}});
      const SharedCheckpoint shared = take_run_checkpoint(*run, nodes, level + 1, clock_, completed);
      const WorkflowCheckpoint plain = full(*run, shared);
      EXPECT_EQ(shared.encode(), plain.encode()) << "level " << level;
      EXPECT_EQ(SharedCheckpoint::from_checkpoint(plain).encode(), plain.encode()) << "level " << level;
      auto decoded = WorkflowCheckpoint::decode(shared.encode());
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->encode(), plain.encode());
      ++checkpoints;
    }
    // One checkpoint follows each listed output and one ends each level, so the first case makes 7
    // + 3 = 10. This shows that no listed node was passed over in the loops.
    EXPECT_EQ(checkpoints, wf.level_count() + c.outputs.size());
  }
}

// The entry of `id` a checkpoint reads, or null.
const CompletedOutput* entry_of(const SharedCheckpoint& cp, std::string_view id) {
  // The entry found here belongs to the checkpoint, so the pointer may be used as long as `cp`
  // lives.
  const auto order = cp.completed_nodes.in_order();
  for (const CompletedOutput* e : *order) {
    if (e->node_id() == id) return e;
  }
  return nullptr;
}

TEST_F(SharedCheckpoints, ARunsCheckpointsShareEachCompletedOutput) {
  ASSERT_TRUE(wide_);
  auto run = run_of({});
  // Each level adds two checkpoints, so level k gives taken[2k] and taken[2k + 1]. Index 1 is the
  // repeat for level 0, and index 5 is the last of all.
  std::vector<SharedCheckpoint> taken;
  for (std::size_t level = 0; level < wide_->level_count(); ++level) {
    for (std::size_t i : wide_->levels()[level]) {
      store(*run, wide_->node(i).id, ValueMap{{"out", wide_->node(i).id}});
    }
    taken.push_back(take_run_checkpoint(*run, wide_->levels()[level], level + 1, clock_));
    // Taking the same state again adds nothing.
    taken.push_back(take_run_checkpoint(*run, wide_->levels()[level], level + 1, clock_));
  }
  ASSERT_EQ(taken.size(), 6u);
  // r's entry, encoded by the first checkpoint's text, is the one every
  // later checkpoint holds; the pieces are not made again.
  const CompletedOutput* r = entry_of(taken[0], "r");
  ASSERT_NE(r, nullptr);
  const std::string_view piece = r->json_member();
  EXPECT_EQ(piece, R"("r":{"out":"r"})");
  for (const auto& cp : taken) {
    EXPECT_EQ(entry_of(cp, "r"), r);
    // Comparing addresses shows that the text was made once and kept; equal text alone would also
    // pass if it were built again.
    EXPECT_EQ(entry_of(cp, "r")->json_member().data(), piece.data());
    // The values themselves are the run's, not copies.
    EXPECT_EQ(r->outputs().begin(), std::as_const(*run->results->nodes[*wide_->index_of("r")].outputs).begin());
  }
  EXPECT_EQ(entry_of(taken[2], "x4"), entry_of(taken[5], "x4"));
  // The workflow has seven nodes, one entry each. A repeated checkpoint that took results in again
  // would raise this count.
  EXPECT_EQ(taken[5].completed_nodes.entries(), 7u);
  EXPECT_TRUE(taken[5].pending_node_ids.empty());
  // Later outputs do not reach an earlier checkpoint.
  EXPECT_EQ(taken[1].completed_nodes.in_order()->size(), 1u);
  // Seven nodes less the finished `r` leave six.
  EXPECT_EQ(taken[1].pending_node_ids.to_vector().size(), 6u);
  EXPECT_EQ(taken[1].encode().find("x1"), taken[1].encode().rfind("x1"));  // once, as pending
}

TEST(SharedNodeOutputsRead, NodeIdOrderWithTheLatestOfEachId) {
  // Ids taken in in a scrambled order, many twice: every prefix reads in
  // byte order with the last outputs of each id, as the plain map does.
  auto log = std::make_shared<CompletedLog>();
  // expected[n] is the plain map after the first n appends, with the empty map at 0, so a prefix
  // length serves directly as the index.
  std::vector<NodeOutputs> expected{NodeOutputs{}};
  for (int i = 0; i < 600; ++i) {
    // The factor scatters the numbers over 211 names, so ids come back: i = 1 and i = 212 both
    // give `n112`. Every fifth id starts with the byte C3 instead, which sorts after `n` only if
    // bytes compare as unsigned.
    const std::string id = i % 5 == 0 ? "\xc3\xbc" + std::to_string(i % 3) : "n" + std::to_string((i * 7919) % 211);
    ValueMap outputs{{"i", i}};
    log->append(std::make_shared<const CompletedOutput>(id, outputs));
    expected.push_back(expected.back());
    expected.back().insert_or_assign(id, outputs);
  }
  // Prefixes read growing (each merged into the order kept from the one
  // before), then shrinking and in a scramble (sorted afresh).
  std::vector<std::size_t> reads;
  for (std::size_t n = 0; n <= log->size(); n += 37) reads.push_back(n);
  // The step is capped at n, because the unsigned count would wrap around below zero: it goes from
  // 600 down to 17 in steps of 53 and then to 0.
  for (std::size_t n = log->size(); n > 0; n -= std::min<std::size_t>(n, 53)) reads.push_back(n);
  for (std::size_t k = 0; k < 40; ++k) reads.push_back((k * 389) % (log->size() + 1));
  reads.push_back(log->size());
  for (std::size_t n : reads) {
    const SharedNodeOutputs prefix(log, n);
    EXPECT_EQ(prefix.to_map(), expected[n]) << "prefix " << n;
    NodeOutputs read;
    const auto order = prefix.in_order();
    for (const CompletedOutput* e : *order) {
      // Demands strictly rising ids, so a repeated one fails here. The emplace below would drop it
      // without a sign.
      EXPECT_TRUE(read.empty() || read.rbegin()->first < e->node_id());
      read.emplace(e->node_id(), e->outputs());
    }
    EXPECT_EQ(read, expected[n]) << "prefix " << n;
  }
  // The way from a plain map into the shared form and back must lose nothing.
  EXPECT_EQ(SharedNodeOutputs::from_map(expected.back()).to_map(), expected.back());
}

// ---------------------------------------------------------------------------
// Workflow hash

WorkflowDefinition one_node(ValueMap config) {
  WorkflowDefinition def;
  def.version = "1.0";
  def.nodes.push_back({"EchoNode", "a", std::move(config)});
  return def;
}

// Checkpoints carry this hash, so a change to the JSON text or to the hashing would leave saved
// ones with a value that no longer matches their workflow.
TEST(WorkflowHash, KnownValues) {
  // SipHash-1-3 with zero keys over the JSON text and a 0xFF byte.
  EXPECT_EQ(compute_workflow_hash(one_node({})), "35ca34e5e3ff0fd9");
}

TEST(WorkflowHash, SixteenLowercaseHexDigits) {
  WorkflowDefinition big = one_node({{"s", "ünïcode"}, {"f", 1.5}});
  big.nodes.push_back({"EchoNode", "b", {}});
  big.connections.push_back({"a", "out", "b", "in"});
  big.enable_cycles = true;
  for (const WorkflowDefinition& def : {WorkflowDefinition{}, one_node({}), big}) {
    const std::string h = compute_workflow_hash(def);
    // Leading zeros have to be written out: a hash below 2^60 would otherwise give fewer than 16
    // digits.
    EXPECT_EQ(h.size(), 16u) << h;
    EXPECT_TRUE(is_lower_hex(h)) << h;
  }
}

TEST(WorkflowHash, IndependentOfConfigKeyOrderButNotNodeOrder) {
  ValueMap forward;
  forward.insert("alpha", 1);
  forward.insert("beta", "x");
  ValueMap backward;
  backward.insert("beta", "x");
  backward.insert("alpha", 1);
  EXPECT_EQ(compute_workflow_hash(one_node(forward)), compute_workflow_hash(one_node(backward)));
  // Changing one config value must change the hash, which shows that the equality above does not
  // come from leaving the config out.
  EXPECT_NE(compute_workflow_hash(one_node(forward)), compute_workflow_hash(one_node({{"alpha", 2}, {"beta", "x"}})));

  WorkflowDefinition ab = one_node({});
  ab.nodes.push_back({"EchoNode", "b", {}});
  WorkflowDefinition ba = ab;
  std::swap(ba.nodes[0], ba.nodes[1]);
  // Nodes are a list, so their order is part of the hashed text, unlike the order of config keys.
  EXPECT_NE(compute_workflow_hash(ab), compute_workflow_hash(ba));
}

TEST_F(FromRunState, BuiltWorkflowHashesLikeTheDefinitionItWasBuiltFrom) {
  ASSERT_TRUE(workflow_);
  WorkflowDefinition def;
  // The builder was given no version, so the hashes agree only if the built workflow counts as
  // version 1.0. The nodes and connections are listed in the order in which the fixture added
  // them.
  def.version = "1.0";
  for (const char* id : {"a", "b", "c", "d"}) def.nodes.push_back({"PassNode", id, {}});
  def.connections = {{"a", "out", "b", "in"}, {"a", "out", "c", "in"}, {"b", "out", "d", "in"}};
  EXPECT_EQ(compute_workflow_hash(*workflow_), compute_workflow_hash(def));
}

}  // namespace
}  // namespace quorvel::core
