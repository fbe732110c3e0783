// PendingServerRequests: the server's table of requests it sent its client
// and awaits answers to, keyed by text id, and the matching of an inbound
// response against it. Nothing issues such requests yet, so the table stays
// empty and every response ends unmatched; the matching is as it will be:
// a number or absent id never matches (MissingId), an unknown text id is
// UnknownId, a match removes the entry and hands it the response's error
// (which wins over a result beside it), else its result, else -32600
// "response carried neither result nor error".
//
// Thread safety: every member may be called from any thread; the table's
// lock is held for one lookup or removal, the answer handed over after.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/async/oneshot.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "mcp/json_rpc.hpp"

namespace quorvel::mcp {

enum class ResolveOutcome : std::uint8_t { Resolved, UnknownId, MissingId };
std::string_view resolve_outcome_name(ResolveOutcome outcome) noexcept;

class PendingServerRequests {
 public:
  using Answer = Result<core::Value, JsonRpcError>;

  ResolveOutcome resolve(const JsonRpcResponse& response);

  // For an issuing side: an id from the counter, and the entry awaiting it.
  std::uint64_t next_id() noexcept { return counter_.fetch_add(1); }
  common::async::OneShotReceiver<Answer> expect(std::string id);
  std::size_t size() const;

 private:
  std::atomic<std::uint64_t> counter_{0};
  mutable std::mutex mutex_;
  std::unordered_map<std::string, common::async::OneShotSender<Answer>> entries_;
};

}  // namespace quorvel::mcp
