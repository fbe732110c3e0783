// LLMNode: one chat completion against one of the six providers, with
// tools, retries of transient failures and a capped exponential back-off.
//
// Configuration (read once, at construction): `ungoverned` (boolean; any
// other kind fails construction), `max_retries` (integer, default 3: the
// retries after the first attempt, read as its low 32 bits; negative or
// above 1000 fails construction), `retry_backoff_ms` (integer, default
// 1000: the back-off base), `timeout_ms` (integer, default 120000: the
// whole-request limit; negative fails construction). Another kind of value
// leaves the default.
//
// Execution: the governance gate, the model (`model` input or
// DEFAULT_LLM_MODEL), the conversation (system_prompt, then messages, then
// prompt), the provider from the model name, its API key, then up to
// max_retries + 1 requests. Transport failures, unreadable or non-JSON
// bodies, and 429/5xx before the last attempt are retried; other statuses
// and unreadable replies fail at once. Requests run on the io_context the
// execution runs on, through that io_context's shared HTTP client.
//
// Thread safety: one node serves concurrent executions; it holds only its
// settings.
#pragma once

#include <cstdint>
#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::ai {

// The wait before attempt `attempt` (>= 1), in milliseconds: base x
// 2^(attempt-1) in saturating unsigned 64-bit arithmetic, capped at 60000,
// times 0.9 on odd and 1.1 on even attempts, truncated; never below 1.
std::uint64_t llm_backoff_ms(std::uint64_t base_ms, std::uint32_t attempt) noexcept;

std::unique_ptr<core::NodeFactory> make_llm_node_factory();

}  // namespace quorvel::nodes::ai
