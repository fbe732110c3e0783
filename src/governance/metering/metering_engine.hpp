// The metering engines: count each usage event once per tenant and period,
// and roll the counts up.
//
//   MeteringEngine engine(Granularity::Hour);
//   engine.record(event);            // Counted
//   engine.record(event);            // Duplicate (nothing added)
//   engine.rollup("t", PeriodBucket::make(at, Granularity::Hour));
//   // [{meter "llm.tokens", quantity 1500, unit "tokens"}]
//
// record: the event's idempotency key (a failure is Rejected), its bucket
// at the engine's granularity, then the de-duplication store's insert of
// (tenant, bucket label, key); only a new triple is counted. The insert
// comes first, so an event whose insert succeeded is never counted twice.
// The count adds the quantity, saturating at the signed 64-bit bounds, and
// a total keeps the unit of the first event counted for it.
//
// MeteringEngine keeps its de-duplication set in memory; DurableMeteringEngine
// keeps it in SQL (sql_dedup_store.hpp), so a re-delivery after a restart
// is still a duplicate while the totals, in memory, start again at zero.
//
// Thread safety: every member may be called from any thread at once. The
// set and the totals are common::async::ShardedMaps; an operation holds one
// shard's lock at a time, so exactly one of several concurrent records of
// one event is Counted, and a rollup sees each total wholly before or
// after an update. rollup() walks every total held (its cost grows with
// the map, not the answer).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "common/result.hpp"
#include "governance/metering/period_bucket.hpp"
#include "governance/metering/usage_event.hpp"

namespace quorvel::governance::metering {

class SqlxDedupStore;

enum class RecordOutcome : std::uint8_t { Counted, Duplicate };
std::string_view outcome_name(RecordOutcome outcome) noexcept;  // "counted", "duplicate"

struct RollupRow {
  std::string meter;
  std::int64_t quantity = 0;
  std::optional<std::string> unit;
  friend bool operator==(const RollupRow&, const RollupRow&) = default;
};

// The count-once set in memory: insert-if-absent of (tenant, bucket, key).
class InMemoryDedupStore {
 public:
  // True when the triple is new (and now held).
  bool record(std::string_view tenant_id, std::string_view bucket, std::string_view key);

 private:
  struct Seen {};
  common::async::ShardedMap<Seen> seen_;
};

// The totals of an engine and its granularity; what rollups read.
class MeteringTotals {
 public:
  explicit MeteringTotals(Granularity granularity) : granularity_(granularity) {}
  Granularity granularity() const noexcept { return granularity_; }

  // The rows of `tenant_id` in `bucket`, sorted by meter in byte order.
  std::vector<RollupRow> rollup(std::string_view tenant_id, const PeriodBucket& bucket) const;

 protected:
  // The de-duplication entry of an event: its bucket label and key.
  struct Entry {
    std::string bucket;
    std::string key;
  };
  Result<Entry, MeteringError> entry_of(const UsageEvent& event) const;
  void add(const UsageEvent& event, std::string_view bucket);

 private:
  struct Counter {
    std::optional<std::string> unit;
    std::int64_t quantity = 0;
  };
  Granularity granularity_;
  // Keyed "tenant:bucket:meter"; none of the three may hold ':'.
  common::async::ShardedMap<Counter> totals_;
};

class MeteringEngine : public MeteringTotals {
 public:
  explicit MeteringEngine(Granularity granularity = Granularity::Hour) : MeteringTotals(granularity) {}
  Result<RecordOutcome, MeteringError> record(const UsageEvent& event);

 private:
  InMemoryDedupStore store_;
};

class DurableMeteringEngine : public MeteringTotals {
 public:
  DurableMeteringEngine(Granularity granularity, std::shared_ptr<SqlxDedupStore> store)
      : MeteringTotals(granularity), store_(std::move(store)) {}
  // One insert on the store's pool; a failure is DedupStoreFailure and
  // counts nothing.
  boost::asio::awaitable<Result<RecordOutcome, MeteringError>> record(UsageEvent event);

 private:
  std::shared_ptr<SqlxDedupStore> store_;
};

// a + b held within the signed 64-bit bounds.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept;

}  // namespace quorvel::governance::metering
