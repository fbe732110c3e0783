// The request metrics of the LLM client, on the process-wide recorder
// (common::metrics::global_recorder()); nothing is recorded while no
// recorder is installed.
//
//   quorvel_llm_requests_total{provider,model}                     +1
//   quorvel_llm_errors_total{provider,model}                       +1 when `error`
//   quorvel_llm_request_duration_seconds{provider,model,finish_reason}  seconds + nanos / 1e9
//
// The model label passes the recorder's bound on distinct label values.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::tamrix::llm {

inline constexpr std::string_view kLlmRequestsTotal = "quorvel_llm_requests_total";
inline constexpr std::string_view kLlmErrorsTotal = "quorvel_llm_errors_total";
inline constexpr std::string_view kLlmRequestDuration = "quorvel_llm_request_duration_seconds";

void record_llm_request(std::string_view provider, std::string_view model, std::string_view finish_reason,
                        std::uint64_t seconds, std::uint32_t nanos, bool error) noexcept;

}  // namespace quorvel::tamrix::llm
