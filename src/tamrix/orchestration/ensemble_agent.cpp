/*
 * Puts two agent types on top of MapReducePipeline and supplies the reducers that turn many
 * outcomes into one. A run() copies the agent's current settings into a pipeline, and
 * run_pipeline() asks the interceptor before starting it. When the workers are done, the pipeline
 * calls the reducer; the built-in ones first separate successes from failures with sort_out(),
 * then either fail through no_success() or build their answer from the successes.
 */
#include "tamrix/orchestration/ensemble_agent.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "common/quote.hpp"
#include "common/uuid.hpp"

namespace quorvel::tamrix::orchestration {

namespace {

// Holds pointers into the vector given to sort_out(), so that vector must outlive this and must
// not be resized meanwhile.
struct Successes {
  std::vector<AgentResult*> results;
  const AgentError* first_error = nullptr;
};

Successes sort_out(std::vector<AgentOutcome>& outcomes) {
  Successes s;
  s.results.reserve(outcomes.size());
  for (auto& o : outcomes) {
    if (o) {
      s.results.push_back(&*o);
    } else if (s.first_error == nullptr) {
      s.first_error = &o.error();
    }
  }
  return s;
}

// The outcome when nothing succeeded: the first error, or the empty list's.
AgentOutcome no_success(const Successes& s) {
  if (s.first_error != nullptr) return Err(*s.first_error);
  return Err(AgentError::config("no results to reduce"));
}

// Unsigned addition wraps, and a wrapped sum is smaller than either operand: UINT64_MAX - 1 plus 3
// wraps to 1, which is below a, so the result is UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}

// Durations are added up even when the members ran side by side, so the total can exceed the time
// that really passed. Fields not set here keep their defaults.
AgentResult combined(std::string response, const Successes& s) {
  AgentResult out;
  out.response = std::move(response);
  out.session_id = common::uuid_v4();
  out.iterations = 1;
  for (const AgentResult* r : s.results) {
    out.total_tokens = saturating_add(out.total_tokens, r->total_tokens);
    out.duration_ms = saturating_add(out.duration_ms, r->duration_ms);
  }
  return out;
}

// Everything is taken by value so that the coroutine frame owns it. pipeline.run() reads the
// pipeline through its this pointer, so the pipeline has to stay in this frame until that await
// ends.
BaseAgent::Task<AgentResult> run_pipeline(executor::InterceptorHandle interceptor, std::string name,
                                          MapReducePipeline pipeline, std::string input) {
  if (auto allowed = executor::adjudicate(interceptor, {executor::OutboundEffectKind::LlmCall, name}); !allowed) {
    co_return Err(std::move(allowed.error()));
  }
  co_return co_await pipeline.run(std::move(input));
}

}  // namespace

AgentOutcome concat_reducer(std::vector<AgentOutcome> outcomes) {
  const Successes s = sort_out(outcomes);
  if (s.results.empty()) return no_success(s);
  std::string joined;
  for (std::size_t i = 0; i < s.results.size(); ++i) {
    if (i != 0) joined.push_back('\n');
    joined += s.results[i]->response;
  }
  return combined(std::move(joined), s);
}

AgentOutcome majority_vote_reducer(std::vector<AgentOutcome> outcomes) {
  const Successes s = sort_out(outcomes);
  if (s.results.empty()) return no_success(s);
  // The keys are views of the responses inside outcomes, so no text is copied while counting.
  std::unordered_map<std::string_view, std::size_t> votes;
  votes.reserve(s.results.size());
  std::size_t best = 0;
  // Counts and tracks the highest count in one pass. For the responses "a", "b", "b", "a" both
  // texts end at 2 and best is 2; the loop below then stops at the first "a", so the answer does
  // not depend on the map's order.
  for (const AgentResult* r : s.results) best = std::max(best, ++votes[r->response]);
  // Of the texts with the most votes, the one seen first.
  const std::string* winner = nullptr;
  for (const AgentResult* r : s.results) {
    if (votes[r->response] == best) {
      winner = &r->response;
      break;
    }
  }
  return combined(*winner, s);
}

AgentOutcome best_score_reducer(std::vector<AgentOutcome> outcomes) {
  const Successes s = sort_out(outcomes);
  if (s.results.empty()) return no_success(s);
  const AgentResult* best = s.results.front();
  for (const AgentResult* r : s.results) {
    // The strict comparison keeps the earlier result on a tie: lengths 3, 5, 5 pick the second.
    if (r->response.size() > best->response.size()) best = r;
  }
  return *best;
}

std::optional<Reducer> builtin_reducer(std::string_view name) {
  if (name == "concat") return make_reducer(concat_reducer);
  if (name == "majority_vote" || name == "vote") return make_reducer(majority_vote_reducer);
  if (name == "best_score") return make_reducer(best_score_reducer);
  return std::nullopt;
}

Result<std::shared_ptr<EnsembleAgent>, AgentError> EnsembleAgent::create(
    std::string name, std::vector<std::shared_ptr<BaseAgent>> members) {
  if (members.empty()) {
    return Err(AgentError::config("ensemble agent " + common::quoted(name) + " requires at least one member agent"));
  }
  return std::make_shared<EnsembleAgent>(std::move(name), std::move(members));
}

// The check for members is made in create() alone. Built directly with an empty list, the agent
// runs nobody and the default reducer answers with its configuration error.
EnsembleAgent::EnsembleAgent(std::string name, std::vector<std::shared_ptr<BaseAgent>> members)
    : reducer(make_reducer(majority_vote_reducer)), name_(std::move(name)), members_(std::move(members)) {}

std::string EnsembleAgent::description() const { return "Ensemble agent '" + name_ + "' voting across members"; }

BaseAgent::Task<AgentResult> EnsembleAgent::run(std::string input) {
  return run_pipeline(interceptor, name_, MapReducePipeline{members_, reducer, nullptr, parallel}, std::move(input));
}

Result<std::shared_ptr<MapReduceAgent>, AgentError> MapReduceAgent::create(
    std::string name, std::vector<std::shared_ptr<BaseAgent>> workers, Reducer reducer) {
  if (workers.empty()) {
    return Err(AgentError::config("map-reduce agent " + common::quoted(name) + " requires at least one map agent"));
  }
  return std::make_shared<MapReduceAgent>(std::move(name), std::move(workers), std::move(reducer));
}

// Inside the initializer's parentheses, reducer means the parameter, which hides the member of the
// same name; the constructor body would see the parameter too.
MapReduceAgent::MapReduceAgent(std::string name, std::vector<std::shared_ptr<BaseAgent>> workers, Reducer reducer)
    : reducer(std::move(reducer)), name_(std::move(name)), workers_(std::move(workers)) {}

std::string MapReduceAgent::description() const { return "MapReduce agent '" + name_ + "' mapping across workers"; }

BaseAgent::Task<AgentResult> MapReduceAgent::run(std::string input) {
  return run_pipeline(interceptor, name_, MapReducePipeline{workers_, reducer, splitter, parallel}, std::move(input));
}

}  // namespace quorvel::tamrix::orchestration
