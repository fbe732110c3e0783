#include "ovex/ledger/ledger.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/async/clock.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "common/worker_pool.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::ovex::ledger {

namespace {

using records::JsonValue;


OvexError integrity(std::string detail) { return OvexError::ChainIntegrity{std::move(detail)}; }

// The content's top-level string `agent_id`, else `fallback`.
std::string_view actor_of(const JsonValue& content, std::string_view fallback) {
  if (const auto* o = content.as_object()) {
    auto it = o->find("agent_id");
    if (it != o->end()) {
      if (const auto* s = it->second.as_string()) return *s;
    }
  }
  return fallback;
}

// Appends the entry's pre-image to `out`: the anchor form's fields (as
// AnchorInput::canonical_form joins them) written straight from the entry,
// and the metadata {"content": ..., "variant": ...} in the anchor JSON form
// and its key order, with no copy of the content, the bulk of the entry.
Result<void, OvexError> append_preimage(const LedgerEntry& entry, std::string& out) {
  const JsonValue* content = nullptr;
  JsonValue block_json;
  std::string_view actor, action;
  switch (entry.content.kind()) {
    case LedgerContent::Kind::Evidence:
      content = &std::get<LedgerContent::Evidence>(entry.content.value).value;
      actor = actor_of(*content, "unknown-agent");
      action = "evidence_recorded";
      break;
    case LedgerContent::Kind::TrustBlock: {
      const auto& block = std::get<records::BoxedTrustBlock>(entry.content.value).get();
      actor = block.agent_id;
      action = "trust_block_issued";
      block_json = records::to_json_value(block);
      content = &block_json;
      break;
    }
    case LedgerContent::Kind::PolicyDecision:
      content = &std::get<LedgerContent::PolicyDecision>(entry.content.value).value;
      actor = actor_of(*content, "policy-engine");
      action = "policy_decision";
      break;
  }
  char digits[24];
  char* seq_end = std::to_chars(digits, digits + sizeof digits, entry.sequence).ptr;
  out += entry.entry_id;
  out += ':';
  out.append(digits, static_cast<std::size_t>(seq_end - digits));
  out += ':';
  if (entry.prev_entry_hash) {
    // Written into a local buffer and appended once: a character at a time
    // each append re-checked the string's capacity, most of this function.
    static constexpr char kHex[] = "0123456789abcdef";
    char hex[64];
    for (std::size_t k = 0; k < 32; ++k) {
      const std::uint8_t b = (*entry.prev_entry_hash)[k];
      hex[2 * k] = kHex[b >> 4];
      hex[2 * k + 1] = kHex[b & 0x0F];
    }
    out.append(hex, sizeof hex);
  } else {
    out.append(64, '0');
  }
  out += ':';
  out += actor;
  out += ':';
  out += action;
  // The verification level, an empty envelope id, the result.
  out += ":AUTO_APPROVED::success:";
  entry.timestamp.append_rfc3339_micros_offset(out);
  out += ":{\"content\":";
  QV_TRY(canonical::write_anchor_json(*content, out));
  out += ",\"variant\":\"";
  out += LedgerContent::kVariantNames[entry.content.value.index()];
  out += "\"}";
  return {};
}

// The entry's hash, its pre-image written into `scratch` (cleared first),
// so a walk over many entries reuses one buffer.
Result<Digest, OvexError> hash_entry(const LedgerEntry& entry, std::string& scratch) {
  scratch.clear();
  QV_TRY(append_preimage(entry, scratch));
  return common::sha256(scratch);
}

}  // namespace

std::string_view LedgerIntegrity::status_name() const noexcept {
  return status == Status::Verified ? "verified" : "not_determined";
}

bool digest_equal(const Digest& a, const Digest& b) noexcept {
  // Four words folded with OR, no early exit: as constant-time as
  // CRYPTO_memcmp, whose byte loop through a volatile pointer cost more
  // than the rest of an entry's link check.
  std::uint64_t diff = 0;
  for (std::size_t k = 0; k < a.size(); k += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + k, 8);
    std::memcpy(&y, b.data() + k, 8);
    diff |= x ^ y;
  }
  return diff == 0;
}

Result<std::string, OvexError> entry_preimage(const LedgerEntry& entry) {
  std::string out;
  QV_TRY(append_preimage(entry, out));
  return out;
}

Result<Digest, OvexError> compute_entry_hash(const LedgerEntry& entry) {
  std::string scratch;
  return hash_entry(entry, scratch);
}

InMemoryLedger::InMemoryLedger(Options options)
    : max_entries_(options.max_entries),
      clock_(options.clock ? *options.clock : common::async::system_clock()) {}

Result<std::string, OvexError> InMemoryLedger::append(LedgerContent content) {
  std::unique_lock lock(mutex_);
  // Built in its place at the back, linked to the newest entry as it
  // stands: evicting first would, with a bound of 1, leave the new entry
  // unlinked to the evicted hash that verification then demands of it.
  LedgerEntry& entry = entries_.emplace_back();
  if (entries_.size() > 1) entry.prev_entry_hash = entries_[entries_.size() - 2].entry_hash;
  entry.entry_id = common::uuid_v4();
  entry.timestamp = UtcDateTime::from_system(clock_.system_now());
  entry.sequence = next_sequence_;
  if (next_sequence_ != std::numeric_limits<std::uint64_t>::max()) ++next_sequence_;
  entry.content = std::move(content);
  auto hash = hash_entry(entry, scratch_);
  if (!hash) {
    entries_.pop_back();
    return Err(std::move(hash).error());
  }
  entry.entry_hash = *hash;
  // A bound of 0 keeps the newest entry, as a bound of 1 does.
  if (entries_.size() > std::max<std::size_t>(max_entries_, 1)) {
    last_evicted_hash_ = entries_.front().entry_hash;
    std::string evicted_id = std::move(entries_.front().entry_id);
    entries_.pop_front();
    common::log::warn(kLedgerTarget, "in-memory ledger exceeded retention limit, evicted oldest entry",
                      {{"max", std::to_string(max_entries_)}, {"evicted_entry_id", std::move(evicted_id)}});
  }
  return entry.entry_id;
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

Result<void, OvexError> InMemoryLedger::check_entry(std::size_t i, std::string& scratch) const {
  const LedgerEntry& e = entries_[i];
  const auto at = [i] { return std::to_string(i); };
  if (i == 0) {
    if (last_evicted_hash_ && !(e.prev_entry_hash && digest_equal(*e.prev_entry_hash, *last_evicted_hash_))) {
      return Err(integrity("entry 0 prev_entry_hash does not match last evicted entry hash"));
    }
  } else {
    const LedgerEntry& prev = entries_[i - 1];
    if (!e.prev_entry_hash || !digest_equal(*e.prev_entry_hash, prev.entry_hash)) {
      return Err(integrity("entry " + at() + " prev_entry_hash mismatch"));
    }
    if (prev.sequence == std::numeric_limits<std::uint64_t>::max() || e.sequence != prev.sequence + 1) {
      // Past 2^64-1 there is no next sequence; the expected value shown
      // is then the one the counter stopped at.
      const std::uint64_t expected =
          prev.sequence == std::numeric_limits<std::uint64_t>::max() ? prev.sequence : prev.sequence + 1;
      return Err(integrity("entry " + at() + " sequence mismatch: expected " + std::to_string(expected) + ", got " +
                           std::to_string(e.sequence)));
    }
  }
  QV_TRY_ASSIGN(auto hash, hash_entry(e, scratch));
  if (!digest_equal(hash, e.entry_hash)) return Err(integrity("entry " + at() + " hash mismatch"));
  return {};
}

Result<LedgerIntegrity, OvexError> InMemoryLedger::verify_integrity() const {
  std::shared_lock lock(mutex_);
  if (entries_.empty()) return LedgerIntegrity{};
  // Each entry checks against its stored predecessor alone, so the entries
  // are checked at once on the pool, each thread reusing one pre-image
  // buffer; the first failing one gives its text here. One pass over them
  // all: batches of a few thousand each waited for their slowest thread, a
  // third of the walk on a loaded machine, and past a failure the entries
  // above it are skipped unhashed anyway.
  const std::size_t bad = common::first_failure(entries_.size(), entries_.size(), [&](std::size_t i) {
    thread_local std::string scratch;
    return static_cast<bool>(check_entry(i, scratch));
  });
  if (bad < entries_.size()) {
    std::string scratch;
    return Err(check_entry(bad, scratch).error());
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
