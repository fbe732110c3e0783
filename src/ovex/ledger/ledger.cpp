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
#include "ovex/ledger/entry_store.hpp"

namespace quorvel::ovex::ledger {

namespace {

using records::JsonValue;


// A stamp's text after its second: six fraction digits and "+00:00".
constexpr std::size_t kStampSuffix = 12;
// The per-thread content buffer is dropped past this, after a rare huge
// content.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;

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

// What an entry's pre-image says of its content: the JSON written as its
// "content", the actor and the action.
struct ContentForm {
  const JsonValue* json = nullptr;
  std::string_view actor;
  std::string_view action;
};

constexpr std::string_view kActions[] = {"evidence_recorded", "trust_block_issued", "policy_decision"};

// `block_json` holds a trust block's JSON form, which the form points at.
ContentForm content_form(const LedgerContent& content, JsonValue& block_json) {
  switch (content.kind()) {
    case LedgerContent::Kind::Evidence: {
      const JsonValue& v = std::get<LedgerContent::Evidence>(content.value).value;
      return {&v, actor_of(v, "unknown-agent"), kActions[0]};
    }
    case LedgerContent::Kind::TrustBlock: {
      const auto& block = std::get<records::BoxedTrustBlock>(content.value).get();
      block_json = records::to_json_value(block);
      return {&block_json, block.agent_id, kActions[1]};
    }
    case LedgerContent::Kind::PolicyDecision: break;
  }
  const JsonValue& v = std::get<LedgerContent::PolicyDecision>(content.value).value;
  return {&v, actor_of(v, "policy-engine"), kActions[2]};
}

// The stamp's text up to its fraction ("2025-01-02T03:04:05."), for the
// second `seconds`; kept per thread, as entries appended or verified one
// after another mostly share their second, and the calendar arithmetic was
// a tenth of an append.
std::string_view stamp_prefix(std::int64_t seconds) {
  thread_local std::int64_t cached = 0;
  thread_local std::string text;
  if (text.empty() || cached != seconds) {
    text.clear();
    UtcDateTime{seconds, 0}.append_rfc3339_micros_offset(text);
    text.resize(text.size() - kStampSuffix);  // "000000+00:00"
    cached = seconds;
  }
  return text;
}

// The pre-image up to its content: the anchor form's fields (as
// AnchorInput::canonical_form joins them) and the opening of the metadata
// {"content": ..., "variant": ...}, in the anchor JSON form and key order.
// Written through one pointer into room made once: a string append per
// field re-checked the capacity each time, most of this function.
void write_head(std::string_view id, std::uint64_t sequence, const Digest* prev, std::string_view actor,
                std::string_view action, const UtcDateTime& timestamp, std::string& out) {
  static constexpr std::string_view kMiddle = ":AUTO_APPROVED::success:";  // level, no envelope id, result
  static constexpr std::string_view kOpen = ":{\"content\":";
  const std::string_view prefix = stamp_prefix(timestamp.seconds);
  const std::size_t start = out.size();
  out.resize(start + id.size() + 1 + 20 + 1 + 64 + 1 + actor.size() + 1 + action.size() + kMiddle.size() +
             prefix.size() + kStampSuffix + kOpen.size());
  char* p = out.data() + start;
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  put(id);
  *p++ = ':';
  p = std::to_chars(p, p + 20, sequence).ptr;
  *p++ = ':';
  if (prev) {
    p = common::hex_encode_to(p, *prev);
  } else {
    std::memset(p, '0', 64);
    p += 64;
  }
  *p++ = ':';
  put(actor);
  *p++ = ':';
  put(action);
  put(kMiddle);
  put(prefix);
  // Six fraction digits, finer parts dropped, then the offset.
  std::uint32_t micros = timestamp.nanos / 1000;
  for (int k = 5; k >= 0; --k) {
    p[k] = static_cast<char>('0' + micros % 10);
    micros /= 10;
  }
  p += 6;
  put("+00:00");
  put(kOpen);
  out.resize(static_cast<std::size_t>(p - out.data()));
}

// The pre-image after its content.
void write_tail(std::size_t variant, std::string& out) {
  out += ",\"variant\":\"";
  out += LedgerContent::kVariantNames[variant];
  out += "\"}";
}

// Appends the entry's pre-image to `out`.
Result<void, OvexError> append_preimage(const LedgerEntry& entry, std::string& out) {
  JsonValue block_json;
  const ContentForm form = content_form(entry.content, block_json);
  write_head(entry.entry_id, entry.sequence, entry.prev_entry_hash ? &*entry.prev_entry_hash : nullptr, form.actor,
             form.action, entry.timestamp, out);
  QV_TRY(canonical::write_anchor_json(*form.json, out));
  write_tail(entry.content.value.index(), out);
  return {};
}

// The pre-image of a stored entry, into `out` (cleared first): the same
// bytes append_preimage writes for the entry it holds.
void write_stored_preimage(const EntrySlot& slot, std::string& out) {
  out.clear();
  const auto kind = static_cast<std::size_t>(slot.kind);
  write_head(slot.id(), slot.sequence, slot.has_prev ? &slot.prev_entry_hash : nullptr, slot.actor(), kActions[kind],
             slot.timestamp, out);
  out += slot.content_json();
  write_tail(kind, out);
}

// The entry's hash, its pre-image written into `scratch` (cleared first).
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
  // The content's JSON, the bulk of the pre-image, and the id depend on no
  // other entry, so they are written before the lock is taken.
  JsonValue block_json;
  const ContentForm form = content_form(content, block_json);
  thread_local std::string content_text;
  content_text.clear();
  auto written = canonical::write_anchor_json(*form.json, content_text);
  std::string id = common::uuid_v4();

  std::unique_lock lock(mutex_);
  EntrySlot slot;
  slot.sequence = next_sequence_;
  if (next_sequence_ != std::numeric_limits<std::uint64_t>::max()) ++next_sequence_;
  // The sequence number is spent even so.
  if (!written) return Err(std::move(written).error());
  // Linked to the newest entry as it stands: evicting first would, with a
  // bound of 1, leave the new entry unlinked to the evicted hash that
  // verification then demands of it.
  if (!store_.empty()) {
    slot.has_prev = true;
    slot.prev_entry_hash = store_.back().entry_hash;
  }
  slot.timestamp = UtcDateTime::from_system(clock_.system_now());
  slot.kind = content.kind();
  scratch_.clear();
  write_head(id, slot.sequence, slot.has_prev ? &slot.prev_entry_hash : nullptr,
             form.actor, form.action, slot.timestamp, scratch_);
  scratch_ += content_text;
  write_tail(content.value.index(), scratch_);
  slot.entry_hash = common::sha256(scratch_);
  store_.push(slot, id, form.actor, content_text,
              slot.kind == LedgerContent::Kind::TrustBlock ? &std::get<records::BoxedTrustBlock>(content.value)
                                                           : nullptr);
  // The value just written is kept for the read-back that mostly follows;
  // the one it replaces is dropped once the lock is let go.
  JsonValue dropped;
  if (slot.kind == LedgerContent::Kind::Evidence) {
    dropped = store_.hold_newest_content(std::move(std::get<LedgerContent::Evidence>(content.value).value));
  } else if (slot.kind == LedgerContent::Kind::PolicyDecision) {
    dropped = store_.hold_newest_content(std::move(std::get<LedgerContent::PolicyDecision>(content.value).value));
  }
  // A bound of 0 keeps the newest entry, as a bound of 1 does.
  if (store_.size() > std::max<std::size_t>(max_entries_, 1)) {
    last_evicted_hash_ = store_[0].entry_hash;
    std::string evicted_id(store_.id(0));
    store_.pop_front();
    common::log::warn(kLedgerTarget, "in-memory ledger exceeded retention limit, evicted oldest entry",
                      {{"max", std::to_string(max_entries_)}, {"evicted_entry_id", std::move(evicted_id)}});
  }
  lock.unlock();
  // One huge content should not keep its buffer in every thread for good.
  if (content_text.capacity() > kKeptBufferBytes) std::string().swap(content_text);
  return id;
}

std::optional<LedgerEntry> InMemoryLedger::get_entry(std::string_view entry_id) const {
  std::shared_lock lock(mutex_);
  // Newest first: callers mostly read back the entry they just appended,
  // which a walk from the oldest reached only after the whole retention.
  for (std::size_t i = store_.size(); i-- > 0;) {
    if (store_.id(i) == entry_id) return store_.entry(i, true);
  }
  return std::nullopt;
}

std::vector<LedgerEntry> InMemoryLedger::entries_between(const UtcDateTime& from, const UtcDateTime& to) const {
  std::shared_lock lock(mutex_);
  std::vector<LedgerEntry> out;
  for (std::size_t i = 0; i < store_.size(); ++i) {
    const UtcDateTime& t = store_[i].timestamp;
    if (from <= t && t <= to) out.push_back(store_.entry(i));
  }
  return out;
}

Result<void, OvexError> InMemoryLedger::check_entry(std::size_t i) const {
  const EntrySlot& e = store_[i];
  const auto at = [i] { return std::to_string(i); };
  if (i == 0) {
    if (last_evicted_hash_ && !(e.has_prev && digest_equal(e.prev_entry_hash, *last_evicted_hash_))) {
      return Err(integrity("entry 0 prev_entry_hash does not match last evicted entry hash"));
    }
  } else {
    const EntrySlot& prev = store_[i - 1];
    if (!e.has_prev || !digest_equal(e.prev_entry_hash, prev.entry_hash)) {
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
  Digest hash;
  if (e.unwritable) {
    std::string scratch;
    QV_TRY_ASSIGN(hash, hash_entry(store_.entry(i), scratch));
  } else {
    // One buffer per thread of the pool: nothing written here calls back
    // into another ledger's walk.
    thread_local std::string scratch;
    write_stored_preimage(e, scratch);
    hash = common::sha256(scratch);
  }
  if (!digest_equal(hash, e.entry_hash)) return Err(integrity("entry " + at() + " hash mismatch"));
  return {};
}

Result<LedgerIntegrity, OvexError> InMemoryLedger::verify_integrity() const {
  std::shared_lock lock(mutex_);
  if (store_.empty()) return LedgerIntegrity{};
  // Each entry checks against its stored predecessor alone, so the entries
  // are checked at once on the pool, each hashing its stored pre-image;
  // the first failing one gives its text here. One pass over them all:
  // batches of a few thousand each waited for their slowest thread, a
  // third of the walk on a loaded machine, and past a failure the entries
  // above it are skipped unhashed anyway.
  const std::size_t n = store_.size();
  const std::size_t bad =
      common::first_failure(n, n, [&](std::size_t i) { return static_cast<bool>(check_entry(i)); });
  if (bad < n) return Err(check_entry(bad).error());
  return LedgerIntegrity{LedgerIntegrity::Status::Verified, n};
}

Result<std::string, OvexError> InMemoryLedger::export_json() const {
  std::shared_lock lock(mutex_);
  return records::ledger_export_text(entries_locked());
}

std::vector<LedgerEntry> InMemoryLedger::entries_locked() const {
  std::vector<LedgerEntry> out;
  out.reserve(store_.size());
  for (std::size_t i = 0; i < store_.size(); ++i) out.push_back(store_.entry(i));
  return out;
}

void InMemoryLedger::replace_locked(std::vector<LedgerEntry> entries) {
  store_.clear();
  for (auto& e : entries) {
    JsonValue block_json;
    const ContentForm form = content_form(e.content, block_json);
    scratch_.clear();
    if (!canonical::write_anchor_json(*form.json, scratch_)) {
      store_.push_unwritable(std::move(e));
      continue;
    }
    store_.push(EntrySlot::fixed_fields_of(e), e.entry_id, form.actor, scratch_,
                e.content.kind() == LedgerContent::Kind::TrustBlock
                    ? &std::get<records::BoxedTrustBlock>(e.content.value)
                    : nullptr);
  }
}

std::size_t InMemoryLedger::len() const {
  std::shared_lock lock(mutex_);
  return store_.size();
}

std::optional<Digest> InMemoryLedger::last_evicted_hash() const {
  std::shared_lock lock(mutex_);
  return last_evicted_hash_;
}

}  // namespace quorvel::ovex::ledger
