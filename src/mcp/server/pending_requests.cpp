/*
 * Matches answers to waiting callers through a mutex-guarded map of one-shot senders. expect()
 * files a sender under an id and returns its receiver; resolve() takes the sender out under the
 * lock and sends through it once the lock is released.
 */
#include "mcp/server/pending_requests.hpp"

#include <optional>
#include <utility>

namespace quorvel::mcp {

std::string_view resolve_outcome_name(ResolveOutcome outcome) noexcept {
  switch (outcome) {
    case ResolveOutcome::Resolved: return "Resolved";
    case ResolveOutcome::UnknownId: return "UnknownId";
    case ResolveOutcome::MissingId: break;
  }
  return "MissingId";
}

ResolveOutcome PendingServerRequests::resolve(const JsonRpcResponse& response) {
  if (!response.id || response.id->is_number()) return ResolveOutcome::MissingId;
  std::optional<common::async::OneShotSender<Answer>> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(response.id->as_string());
    if (it == entries_.end()) return ResolveOutcome::UnknownId;
    // Taking the sender out under the lock lets one response win: a second one with the same id
    // finds no entry and gets UnknownId.
    entry.emplace(std::move(it->second));
    entries_.erase(it);
  }
  if (response.error) {
    entry->send(Err(*response.error));
  } else if (response.result) {
    entry->send(Answer(*response.result));
  } else {
    entry->send(Err(JsonRpcError{-32600, "response carried neither result nor error", std::nullopt}));
  }
  return ResolveOutcome::Resolved;
}

common::async::OneShotReceiver<PendingServerRequests::Answer> PendingServerRequests::expect(std::string id) {
  auto slot = common::async::make_oneshot<Answer>();
  std::lock_guard lock(mutex_);
  // emplace keeps an existing entry, so without this erase a reused id would leave the new
  // receiver with no sender in the table.
  entries_.erase(id);
  entries_.emplace(std::move(id), std::move(slot.first));
  return std::move(slot.second);
}

std::size_t PendingServerRequests::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace quorvel::mcp
