// The LLM metrics facade: one request record per chat completion and the
// token and cost counters of each costed call, on the process-wide
// recorder (common::metrics::global_recorder()). While no recorder is
// installed every call records nothing and returns at once; what is
// recorded before the install is lost. The first recording after the
// install registers the five help texts, once per process, in the order
// of kLlmMetricHelp.
//
//   quorvel_llm_requests_total{provider,model}                           +1
//   quorvel_llm_errors_total{provider,model}                             +1 when `failed`
//   quorvel_llm_request_duration_seconds{provider,model,finish_reason}   seconds + nanos / 1e9
//   quorvel_llm_tokens_total{model,direction="input"|"output"}           tokens
//   quorvel_llm_cost_microdollars_total{model}                           microdollars
//
// Model labels pass two caps: the process-wide set of 64 model names
// (cap_model_label, "__over_cardinality__" beyond), then the recorder's
// own label guard, which the provider label passes too; the finish reason
// passes none. Nothing here fails. Safe from any thread; the model-name
// set is the only lock, never held while the recorder is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quorvel::tamrix {

inline constexpr std::string_view kLlmRequestsTotal = "quorvel_llm_requests_total";
inline constexpr std::string_view kLlmErrorsTotal = "quorvel_llm_errors_total";
inline constexpr std::string_view kLlmRequestDuration = "quorvel_llm_request_duration_seconds";
inline constexpr std::string_view kLlmTokensTotal = "quorvel_llm_tokens_total";
inline constexpr std::string_view kLlmCostTotal = "quorvel_llm_cost_microdollars_total";
inline constexpr std::string_view kOverCardinality = "__over_cardinality__";

// (name, help text) in the order they are described.
inline constexpr std::pair<std::string_view, std::string_view> kLlmMetricHelp[] = {
    {kLlmRequestDuration, "LLM chat-completion request latency in seconds, by provider/model/finish_reason."},
    {kLlmRequestsTotal, "Total LLM chat-completion requests, by provider/model."},
    {kLlmErrorsTotal, "Total failed LLM chat-completion requests, by provider/model."},
    {kLlmTokensTotal, "Total LLM tokens by direction (input/output), by model."},
    {kLlmCostTotal, "Total LLM cost in microdollars (1e-6 USD), by model."},
};

// A first-come set of at most `capacity` names, never emptied.
class ModelLabelCap {
 public:
  explicit ModelLabelCap(std::size_t capacity) : capacity_(capacity) {}
  // `model` while it is admitted or there is room (it is then admitted),
  // else kOverCardinality.
  std::string label(std::string_view model);

 private:
  std::mutex mutex_;
  std::size_t capacity_;
  std::unordered_set<std::string> admitted_;
};

// The process-wide cap of 64 model names.
std::string cap_model_label(std::string_view model);

// One chat completion; a failed one passes the finish reason "error" and
// `failed` set.
void record_llm_request(std::string_view provider, std::string_view model, std::string_view finish_reason,
                        std::uint64_t seconds, std::uint32_t nanos, bool failed) noexcept;

// The tokens and cost of one costed call.
void record_llm_cost(std::string_view model, std::uint64_t prompt_tokens, std::uint64_t completion_tokens,
                     std::uint64_t cost_microdollars) noexcept;

}  // namespace quorvel::tamrix
