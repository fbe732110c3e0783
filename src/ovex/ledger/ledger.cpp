#include "ovex/ledger/ledger.hpp"

#include <openssl/crypto.h>

#include <limits>
#include <mutex>

#include "common/async/clock.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "ovex/ledger/anchor_input.hpp"

namespace quorvel::ovex::ledger {

namespace {

OvexError integrity(std::string detail) { return OvexError::ChainIntegrity{std::move(detail)}; }

std::string actor_of(const JsonValue& content, std::string_view fallback) {
  if (const auto* o = content.as_object()) {
    auto it = o->find("agent_id");
    if (it != o->end()) {
      if (const auto* s = it->second.as_string()) return *s;
    }
  }
  return std::string(fallback);
}

}  // namespace

std::string_view LedgerIntegrity::status_name() const noexcept {
  return status == Status::Verified ? "verified" : "not_determined";
}

bool digest_equal(const Digest& a, const Digest& b) noexcept {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string, OvexError> entry_preimage(const LedgerEntry& entry) {
  AnchorInput in;
  in.anchor_id = entry.entry_id;
  in.sequence = entry.sequence;
  in.previous_hash = entry.prev_entry_hash ? canonical::encode_hex(std::span<const std::uint8_t>(*entry.prev_entry_hash))
                                           : std::string(64, '0');
  const JsonValue* content = nullptr;
  JsonValue block_json;
  switch (entry.content.kind()) {
    case LedgerContent::Kind::Evidence: {
      content = &std::get<LedgerContent::Evidence>(entry.content.value).value;
      in.agent_id = actor_of(*content, "unknown-agent");
      in.action = "evidence_recorded";
      break;
    }
    case LedgerContent::Kind::TrustBlock: {
      const auto& block = std::get<records::TrustBlock>(entry.content.value);
      in.agent_id = block.agent_id;
      in.action = "trust_block_issued";
      block_json = records::to_json_value(block);
      content = &block_json;
      break;
    }
    case LedgerContent::Kind::PolicyDecision: {
      content = &std::get<LedgerContent::PolicyDecision>(entry.content.value).value;
      in.agent_id = actor_of(*content, "policy-engine");
      in.action = "policy_decision";
      break;
    }
  }
  in.verification_level = "AUTO_APPROVED";
  in.result = "success";
  in.timestamp = entry.timestamp.to_rfc3339_micros_offset();
  // The metadata {"content": ..., "variant": ...} is written in place, in
  // the anchor form and its key order, rather than copied into an object
  // first: the content is the bulk of the entry.
  std::string out;
  auto fields = AnchorInput::append_canonical_form("ledger-entry", in, out);
  if (!fields) return Err(OvexError(OvexError::Serialization{fields.error().message()}));
  out += ":{\"content\":";
  auto written = canonical::write_anchor_json(*content, out);
  if (!written) return Err(std::move(written).error());
  out += ",\"variant\":\"";
  out += LedgerContent::kVariantNames[entry.content.value.index()];
  out += "\"}";
  return out;
}

Result<Digest, OvexError> compute_entry_hash(const LedgerEntry& entry) {
  QV_TRY_ASSIGN(auto text, entry_preimage(entry));
  return common::sha256(text);
}

InMemoryLedger::InMemoryLedger(Options options)
    : max_entries_(options.max_entries),
      clock_(options.clock ? *options.clock : common::async::system_clock()) {}

Result<std::string, OvexError> InMemoryLedger::append(LedgerContent content) {
  std::unique_lock lock(mutex_);
  LedgerEntry entry;
  // Linked to the newest entry as it stands: evicting first would, with a
  // bound of 1, leave the new entry unlinked to the evicted hash that
  // verification then demands of it.
  if (!entries_.empty()) entry.prev_entry_hash = entries_.back().entry_hash;
  entry.entry_id = common::uuid_v4();
  entry.timestamp = UtcDateTime::from_system(clock_.system_now());
  entry.sequence = next_sequence_;
  if (next_sequence_ != std::numeric_limits<std::uint64_t>::max()) ++next_sequence_;
  entry.content = std::move(content);
  QV_TRY_ASSIGN(entry.entry_hash, compute_entry_hash(entry));
  if (!entries_.empty() && entries_.size() >= max_entries_) {
    last_evicted_hash_ = entries_.front().entry_hash;
    std::string evicted_id = std::move(entries_.front().entry_id);
    entries_.pop_front();
    common::log::warn(kLedgerTarget, "in-memory ledger exceeded retention limit, evicted oldest entry",
                      {{"max", std::to_string(max_entries_)}, {"evicted_entry_id", std::move(evicted_id)}});
  }
  std::string id = entry.entry_id;
  entries_.push_back(std::move(entry));
  return id;
}

std::optional<LedgerEntry> InMemoryLedger::get_entry(std::string_view entry_id) const {
  std::shared_lock lock(mutex_);
  // Newest first: callers mostly read back the entry they just appended,
  // which a walk from the oldest reached only after the whole retention.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->entry_id == entry_id) return *it;
  }
  return std::nullopt;
}

std::vector<LedgerEntry> InMemoryLedger::entries_between(const UtcDateTime& from, const UtcDateTime& to) const {
  std::shared_lock lock(mutex_);
  std::vector<LedgerEntry> out;
  for (const auto& e : entries_) {
    if (from <= e.timestamp && e.timestamp <= to) out.push_back(e);
  }
  return out;
}

Result<LedgerIntegrity, OvexError> InMemoryLedger::verify_integrity() const {
  std::shared_lock lock(mutex_);
  if (entries_.empty()) return LedgerIntegrity{};
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const LedgerEntry& e = entries_[i];
    const std::string at = std::to_string(i);
    if (i == 0) {
      if (last_evicted_hash_ && !(e.prev_entry_hash && digest_equal(*e.prev_entry_hash, *last_evicted_hash_))) {
        return Err(integrity("entry 0 prev_entry_hash does not match last evicted entry hash"));
      }
    } else {
      const LedgerEntry& prev = entries_[i - 1];
      if (!e.prev_entry_hash || !digest_equal(*e.prev_entry_hash, prev.entry_hash)) {
        return Err(integrity("entry " + at + " prev_entry_hash mismatch"));
      }
      if (prev.sequence == std::numeric_limits<std::uint64_t>::max() || e.sequence != prev.sequence + 1) {
        // Past 2^64-1 there is no next sequence; the expected value shown
        // is then the one the counter stopped at.
        const std::uint64_t expected =
            prev.sequence == std::numeric_limits<std::uint64_t>::max() ? prev.sequence : prev.sequence + 1;
        return Err(integrity("entry " + at + " sequence mismatch: expected " + std::to_string(expected) + ", got " +
                             std::to_string(e.sequence)));
      }
    }
    QV_TRY_ASSIGN(auto hash, compute_entry_hash(e));
    if (!digest_equal(hash, e.entry_hash)) return Err(integrity("entry " + at + " hash mismatch"));
  }
  return LedgerIntegrity{LedgerIntegrity::Status::Verified, entries_.size()};
}

Result<std::string, OvexError> InMemoryLedger::export_json() const {
  std::shared_lock lock(mutex_);
  std::vector<LedgerEntry> copy(entries_.begin(), entries_.end());
  return records::ledger_export_text(copy);
}

std::size_t InMemoryLedger::len() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

std::optional<Digest> InMemoryLedger::last_evicted_hash() const {
  std::shared_lock lock(mutex_);
  return last_evicted_hash_;
}

}  // namespace quorvel::ovex::ledger
