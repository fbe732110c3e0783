// EnsembleAgent runs every member on the same input and reduces their
// answers (a majority vote unless replaced); MapReduceAgent runs its map
// agents on shares of the input and reduces their answers with the reducer
// it is given. Both run one MapReducePipeline per run, behind one llm_call
// effect naming the agent (a denial fails the run before any member starts).
//
//   QV_TRY_ASSIGN(auto e, EnsembleAgent::create("e", {a, b, c}));
//   co_await e->run("yes or no?");   // the most frequent answer
//
// The built-in reducers skip failed members; with no success they give the
// first member error, with no outcome at all Config "no results to reduce".
// concat joins the responses in member order with "\n"; majority_vote
// picks the response seen most often (byte equality, the first seen on a
// tie); both answer with a fresh session id, the successes' summed total
// tokens and durations, zero prompt and completion tokens, one iteration.
// best_score keeps the whole result of the longest response (bytes, the
// first on a tie).
//
// Thread safety: configure before sharing; runs may proceed at once, and
// each member must allow concurrent runs when parallel.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/orchestration/map_reduce_pipeline.hpp"

namespace quorvel::tamrix::orchestration {

AgentOutcome concat_reducer(std::vector<AgentOutcome> outcomes);
AgentOutcome majority_vote_reducer(std::vector<AgentOutcome> outcomes);
AgentOutcome best_score_reducer(std::vector<AgentOutcome> outcomes);

// The built-in reducer of that name: "concat", "majority_vote" or "vote",
// "best_score"; nothing for any other text.
std::optional<Reducer> builtin_reducer(std::string_view name);

class EnsembleAgent final : public BaseAgent {
 public:
  // Config "ensemble agent \"<name>\" requires at least one member agent"
  // for no members. Majority vote, no interceptor, parallel.
  static Result<std::shared_ptr<EnsembleAgent>, AgentError> create(std::string name,
                                                                   std::vector<std::shared_ptr<BaseAgent>> members);
  EnsembleAgent(std::string name, std::vector<std::shared_ptr<BaseAgent>> members);

  std::string name() const override { return name_; }
  // "Ensemble agent '<name>' voting across members"
  std::string description() const override;
  Task<AgentResult> run(std::string input) override;

  Reducer reducer;
  executor::InterceptorHandle interceptor;
  bool parallel = true;

 private:
  std::string name_;
  std::vector<std::shared_ptr<BaseAgent>> members_;
};

class MapReduceAgent final : public BaseAgent {
 public:
  // Config "map-reduce agent \"<name>\" requires at least one map agent"
  // for no workers (the reducer is dropped). No splitter or interceptor,
  // parallel.
  static Result<std::shared_ptr<MapReduceAgent>, AgentError> create(std::string name,
                                                                    std::vector<std::shared_ptr<BaseAgent>> workers,
                                                                    Reducer reducer);
  MapReduceAgent(std::string name, std::vector<std::shared_ptr<BaseAgent>> workers, Reducer reducer);

  std::string name() const override { return name_; }
  // "MapReduce agent '<name>' mapping across workers"
  std::string description() const override;
  Task<AgentResult> run(std::string input) override;

  Reducer reducer;
  Splitter splitter;
  executor::InterceptorHandle interceptor;
  bool parallel = true;

 private:
  std::string name_;
  std::vector<std::shared_ptr<BaseAgent>> workers_;
};

}  // namespace quorvel::tamrix::orchestration
