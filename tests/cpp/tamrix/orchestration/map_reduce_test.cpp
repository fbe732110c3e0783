/*
 * Checks how an input is spread over workers and how their outcomes are folded into one answer.
 * Workers receive either the whole input or a splitter's pieces, and each reply or error keeps its
 * worker's position until the reducer sees the list. A failing worker is therefore data for the
 * reducer, not a reason to abort the run. The later tests cover the built-in reducers and the two
 * agents that wrap these steps, which refuse to be created without members.
 */
#include "tamrix/orchestration/map_reduce_pipeline.hpp"

#include <gtest/gtest.h>

#include "tamrix/orchestration/ensemble_agent.hpp"
#include "tamrix/orchestration/orchestration_fixtures.hpp"

namespace quorvel::tamrix::orchestration {
namespace {

using testing::allowing;
using testing::asked;
using testing::denying;
using testing::failing;
using testing::replying;
using testing::run;
using testing::Script;
using testing::ScriptedAgent;

// A reducer that keeps what it was handed and answers with a summary.
struct Recorder {
  // Held by pointer and captured by value, so the reducer keeps writing to the same list even when
  // the Recorder was only a temporary, as in Recorder{}.reducer().
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  Reducer reducer() const {
    return make_reducer([seen = seen](std::vector<AgentOutcome> outcomes) -> AgentOutcome {
      for (const auto& o : outcomes) seen->push_back(o ? o->response : "error: " + o.error().to_string());
      AgentResult r;
      // Counts failures as well as replies: two replies and one error give "3".
      r.response = std::to_string(outcomes.size());
      return r;
    });
  }
};

// The agents are shared, not copied, so a test can keep its ScriptedAgent handles and read their
// inputs after the run.
std::vector<std::shared_ptr<BaseAgent>> as_agents(const std::vector<std::shared_ptr<ScriptedAgent>>& agents) {
  return {agents.begin(), agents.end()};
}

TEST(MapReducePipeline, OutcomesReachTheReducerInWorkerOrder) {
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "parallel" : "sequential");
    // The third finishes first when run at once.
    auto a = std::make_shared<ScriptedAgent>("a", Script{.reply = "ra", .delay = std::chrono::milliseconds(30)});
    auto b = failing("b");
    auto c = replying("c", "rc");
    Recorder rec;
    // Without a splitter each worker receives the whole input, which the inputs checked below
    // confirm.
    MapReducePipeline p{as_agents({a, b, c}), rec.reducer(), nullptr, parallel};
    const auto out = run(p.run("x"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->response, "3");
    EXPECT_EQ(*rec.seen, (std::vector<std::string>{"ra", "error: tool execution error: b failed", "rc"}));
    for (const auto& agent : {a, b, c}) EXPECT_EQ(agent->inputs(), (std::vector<std::string>{"x"}));
    if (parallel) {
      // The finishing times show that the two modes really differ, while the list seen by the
      // reducer is the same in both. Run at once, "c" ends before the delayed "a"; in sequence,
      // "a" ends first.
      EXPECT_LT(c->finished_at, a->finished_at);
    } else {
      EXPECT_LT(a->finished_at, c->finished_at);
    }
  }
}

TEST(MapReducePipeline, SplitterPiecesArePaddedOrCut) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> expected;
  };
  // There are three workers in each case. Two pieces are padded with an empty string, a fourth
  // piece is dropped, and with no pieces at all the three workers still run, each on an empty
  // input.
  const Case cases[] = {
      {{"a", "b"}, {"a", "b", ""}},
      {{"a", "b", "c", "d"}, {"a", "b", "c"}},
      {{}, {"", "", ""}},
  };
  for (const auto& c : cases) {
    auto w = std::vector{replying("w0", ""), replying("w1", ""), replying("w2", "")};
    int calls = 0;
    const auto pieces = c.pieces;
    MapReducePipeline p{as_agents(w), Recorder{}.reducer(), make_splitter([&](const std::string& in) {
                          ++calls;
                          EXPECT_EQ(in, "whole");
                          return pieces;
                        }),
                        true};
    ASSERT_TRUE(run(p.run("whole")));
    EXPECT_EQ(calls, 1);
    std::vector<std::string> got;
    for (const auto& agent : w) got.push_back(agent->inputs().at(0));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(MapReducePipeline, NoWorkersStillSplitsAndReducesNothing) {
  int calls = 0;
  Recorder rec;
  // The pipeline itself accepts an empty worker list: the splitter is still called, its piece goes
  // nowhere, and the reducer answers for zero outcomes.
  MapReducePipeline p{{},
                      rec.reducer(),
                      make_splitter([&](const std::string&) {
                        ++calls;
                        return std::vector<std::string>{"a"};
                      }),
                      true};
  const auto out = run(p.run("x"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->response, "0");
  EXPECT_EQ(calls, 1);
}

TEST(MapReducePipeline, APanickingTaskIsAToolError) {
  // This worker throws instead of returning an error. The exception is caught for that worker
  // alone and becomes its outcome, so the reply beside it survives and the run succeeds.
  auto boom = std::make_shared<ScriptedAgent>("boom", Script{.throws = true});
  Recorder rec;
  MapReducePipeline p{as_agents({replying("ok", "fine"), boom}), rec.reducer(), nullptr, true};
  ASSERT_TRUE(run(p.run("x")));
  EXPECT_EQ(*rec.seen,
            (std::vector<std::string>{"fine", "error: tool execution error: map task panicked: boom blew up"}));
}

// A null pointer stands for a failed member. The index advances for failures too, so {"yes",
// nullptr, "yes"} gives session ids s0 and s2, token counts 10 and 12, and the error "member 1
// failed".
std::vector<AgentOutcome> outcomes_of(std::initializer_list<const char*> replies) {
  std::vector<AgentOutcome> out;
  int i = 0;
  for (const char* r : replies) {
    if (r == nullptr) {
      out.push_back(Err(AgentError::tool_error("member " + std::to_string(i) + " failed")));
    } else {
      AgentResult a;
      a.response = r;
      a.session_id = "s" + std::to_string(i);
      a.total_tokens = 10 + i;
      a.prompt_tokens = 3;
      a.duration_ms = 5;
      a.iterations = 4;
      out.push_back(a);
    }
    ++i;
  }
  return out;
}

TEST(Reducers, BuiltInsOverMemberOutcomes) {
  struct Case {
    std::string reducer;
    std::vector<AgentOutcome> outcomes;
    std::string expected;
  };
  // Ties go to the reply seen first: in {"b", "a", "a", "b"} both have two votes and "b" wins.
  // best_score goes by length, and "much longer" and "also longer" both have 11 characters, so the
  // earlier one is kept. Failed members are skipped while there is at least one reply; when all
  // fail the first error is returned, and an empty list has an error of its own.
  const Case cases[] = {
      {"vote", outcomes_of({"yes", "no", "yes"}), "yes"},
      {"majority_vote", outcomes_of({"a", "b"}), "a"},
      {"majority_vote", outcomes_of({"b", "a", "a", "b"}), "b"},
      {"majority_vote", outcomes_of({nullptr, "no", "yes", "yes"}), "yes"},
      {"concat", outcomes_of({"x", "y"}), "x\ny"},
      {"concat", outcomes_of({"x", nullptr, "z"}), "x\nz"},
      {"best_score", outcomes_of({"short", "much longer", "also longer"}), "much longer"},
      {"concat", outcomes_of({nullptr, nullptr}), "tool execution error: member 0 failed"},
      {"best_score", {}, "configuration error: no results to reduce"},
  };
  for (const auto& c : cases) {
    const auto reducer = builtin_reducer(c.reducer);
    ASSERT_TRUE(reducer) << c.reducer;
    // The first dereference unwraps the lookup's result, the second reaches the callable inside
    // the reducer handle.
    const auto out = (**reducer)(c.outcomes);
    EXPECT_EQ(out ? out->response : out.error().to_string(), c.expected) << c.reducer;
  }
  EXPECT_FALSE(builtin_reducer("sum"));
}

TEST(Reducers, ResultFieldsOfEachReducer) {
  const auto voted = majority_vote_reducer(outcomes_of({"yes", nullptr, "yes"}));
  ASSERT_TRUE(voted);
  // A vote builds a new result rather than passing on a winner's. Tokens and durations are summed
  // over the members that replied, so the failed one adds nothing, while the prompt tokens of 3
  // per member are not carried over.
  EXPECT_EQ(voted->total_tokens, 10U + 12U);
  EXPECT_EQ(voted->duration_ms, 10U);
  EXPECT_EQ(voted->prompt_tokens, 0U);
  EXPECT_EQ(voted->iterations, 1U);
  // A fresh id with the length of a UUID's text form, not one of the members' short ids.
  EXPECT_EQ(voted->session_id.size(), 36U);
  const auto best = best_score_reducer(outcomes_of({"a", "bbb"}));
  ASSERT_TRUE(best);
  EXPECT_EQ(best->session_id, "s1");  // the member's own result, whole
  EXPECT_EQ(best->total_tokens, 11U);
  EXPECT_EQ(best->iterations, 4U);
}

TEST(EnsembleAgent, VotesAcrossMembersBehindItsGate) {
  auto made = EnsembleAgent::create("e", {replying("m1", "yes"), replying("m2", "no"), replying("m3", "yes")});
  ASSERT_TRUE(made);
  auto e = *made;
  EXPECT_EQ(e->description(), "Ensemble agent 'e' voting across members");
  EXPECT_EQ(run(e->run("q"))->response, "yes");

  auto m = replying("m", "x");
  auto gated = *EnsembleAgent::create("e", {m});
  // The gate is set after creation and is asked before any member runs, so a denial leaves the
  // member without input.
  gated->interceptor = denying("R");
  const auto denied = run(gated->run("q"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "hook blocked execution: outbound llm_call to 'e' blocked by governance: R");
  EXPECT_TRUE(m->inputs().empty());

  auto all_fail = *EnsembleAgent::create("e", {failing("f1"), failing("f2")});
  // With no reply to vote on, the error of the first member is returned unchanged.
  EXPECT_EQ(run(all_fail->run("q")).error(), AgentError::tool_error("f1 failed"));

  const auto empty = EnsembleAgent::create("e", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "configuration error: ensemble agent \"e\" requires at least one member agent");
}

TEST(MapReduceAgent, SplitsConcatenatesAndRefusesNoWorkers) {
  auto made = MapReduceAgent::create("mr", {replying("a", "A"), replying("b", "B")}, *builtin_reducer("concat"));
  ASSERT_TRUE(made);
  auto mr = *made;
  EXPECT_EQ(mr->description(), "MapReduce agent 'mr' mapping across workers");
  mr->parallel = false;
  mr->splitter = make_splitter([](const std::string& in) { return std::vector<std::string>{in + "1", in + "2"}; });
  // The workers answer with fixed text, so this checks the order of joining rather than the pieces
  // they were given.
  EXPECT_EQ(run(mr->run("x"))->response, "A\nB");

  // The quote inside the name shows that names are escaped when they are put into the message.
  const auto empty = MapReduceAgent::create("m\"r", {}, *builtin_reducer("concat"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(),
            "configuration error: map-reduce agent \"m\\\"r\" requires at least one map agent");
}

}  // namespace
}  // namespace quorvel::tamrix::orchestration
