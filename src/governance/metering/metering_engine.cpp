/*
 * Turns usage events into running totals per tenant, period and meter. Both engines take the same
 * path: entry_of derives the bucket and key, the store is asked whether that entry is new, and
 * only then does add touch the totals. rollup later reads those totals back by key prefix.
 */
#include "governance/metering/metering_engine.hpp"

#include <algorithm>
#include <limits>

#include "governance/metering/sql_dedup_store.hpp"

namespace quorvel::governance::metering {

namespace {

// Nothing is escaped, so two different triples stay apart only while the first two parts hold no
// ':'.
std::string join_key(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + 2);
  out.append(a).append(1, ':').append(b).append(1, ':').append(c);
  return out;
}

}  // namespace

std::string_view outcome_name(RecordOutcome outcome) noexcept {
  return outcome == RecordOutcome::Counted ? "counted" : "duplicate";
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // A sum overflows only when both operands have the same sign, so the sign of b alone picks the
  // bound: max + 1 stays max, min + (-1) stays min.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

bool InMemoryDedupStore::record(std::string_view tenant_id, std::string_view bucket, std::string_view key) {
  const std::string triple = join_key(tenant_id, bucket, key);
  // The lookup and the insert are one try_emplace under the shard's lock, so two racing calls
  // cannot both see the triple as new.
  return seen_.write(triple, [&](auto& table) { return table.try_emplace(triple).second; });
}

Result<MeteringTotals::Entry, MeteringError> MeteringTotals::entry_of(const UsageEvent& event) const {
  auto key = event.idempotency_key();
  if (!key) return Err(MeteringError(MeteringError::Rejected{std::move(key).error()}));
  return Entry{PeriodBucket::make(event.occurred_at(), granularity_).label(), std::move(*key)};
}

void MeteringTotals::add(const UsageEvent& event, std::string_view bucket) {
  const std::string key = join_key(event.tenant_id(), bucket, event.meter());
  totals_.write(key, [&](auto& table) {
    Counter& c = table.try_emplace(key).first->second;
    c.quantity = saturating_add(c.quantity, event.quantity());
    // A unit once set is not replaced, though later quantities still join the same sum.
    if (!c.unit) c.unit = event.unit();
  });
}

std::vector<RollupRow> MeteringTotals::rollup(std::string_view tenant_id, const PeriodBucket& bucket) const {
  // The empty third part leaves a closing ':', so the day prefix "t:2026-01-15:" cannot match the
  // hour key "t:2026-01-15T10:llm.tokens".
  const std::string prefix = join_key(tenant_id, bucket.label(), "");
  std::vector<RollupRow> rows;
  totals_.for_each([&](const std::string& key, const Counter& c) {
    // The meter holds no ':', so the prefix decides tenant and bucket.
    if (key.size() > prefix.size() && key.starts_with(prefix)) {
      rows.push_back(RollupRow{key.substr(prefix.size()), c.quantity, c.unit});
    }
  });
  // The map is not walked in meter order, so the rows are ordered here.
  std::stable_sort(rows.begin(), rows.end(), [](const RollupRow& a, const RollupRow& b) { return a.meter < b.meter; });
  return rows;
}

Result<RecordOutcome, MeteringError> MeteringEngine::record(const UsageEvent& event) {
  QV_TRY_ASSIGN(Entry entry, entry_of(event));
  if (!store_.record(event.tenant_id(), entry.bucket, entry.key)) return RecordOutcome::Duplicate;
  add(event, entry.bucket);
  return RecordOutcome::Counted;
}

// The event is taken by value, so the coroutine owns it across the suspension and can still read
// it in add.
boost::asio::awaitable<Result<RecordOutcome, MeteringError>> DurableMeteringEngine::record(UsageEvent event) {
  auto entry = entry_of(event);
  if (!entry) co_return Err(std::move(entry).error());
  auto inserted = co_await store_->insert_first_sighting(event.tenant_id(), entry->bucket, entry->key);
  if (!inserted) co_return Err(std::move(inserted).error());
  if (!*inserted) co_return RecordOutcome::Duplicate;
  add(event, entry->bucket);
  co_return RecordOutcome::Counted;
}

}  // namespace quorvel::governance::metering
