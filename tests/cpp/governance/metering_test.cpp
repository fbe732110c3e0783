// Usage events, period buckets, the in-memory engine and signed rollups.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "governance/metering/metering_engine.hpp"
#include "common/hash.hpp"
#include "governance/metering/rollup_signing.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::governance::metering {
namespace {

using common::time::UtcDateTime;

UtcDateTime at(std::string_view text) {
  auto t = UtcDateTime::parse_rfc3339(text);
  EXPECT_TRUE(t.ok()) << text;
  return t ? *t : UtcDateTime{};
}

UsageEvent event(std::string tenant, std::string_view id, std::string_view meter, std::int64_t quantity,
                 std::string_view unit, std::string_view when = "2026-01-15T10:30:00Z", Metadata metadata = {}) {
  auto e = UsageEvent::make(std::move(tenant), id, meter, quantity, unit, at(when), std::move(metadata));
  EXPECT_TRUE(e.ok());
  return std::move(e).value();
}

std::string rejection(std::string tenant, std::string_view id, std::string_view meter, std::string_view unit) {
  auto e = UsageEvent::make(std::move(tenant), id, meter, 1, unit, UtcDateTime{}, {});
  return e ? std::string("accepted") : e.error().message();
}

TEST(UsageEvent, ValidationOrderAndTexts) {
  struct Case {
    std::string tenant, id, meter, unit, expected;
  };
  const std::string p = "usage event rejected: ";
  const std::string blank = " must be a non-empty, non-whitespace value";
  const std::string reserved = " must not contain ':' or control characters";
  const Case cases[] = {
      {"   ", "e", "m", "u", p + "tenant_id" + blank},
      {"\t", "e", "m", "u", p + "tenant_id" + blank},
      {"a:b", "e", "m", "u", p + "tenant_id" + reserved},
      {"a:b", " ", "m", "u", p + "event_id" + blank},  // blank checks first
      {"t", "", "m:x", "u", p + "event_id" + blank},
      {"t", "e", "", "u", p + "meter" + blank},
      {"t", "e", "m", "\u0085", p + "unit" + blank},  // U+0085 is white space
      {"t", "e", "\u3000", "u", p + "meter" + blank},
      {"t", "e", "a\tb", "u", p + "meter" + reserved},
      {"t", "e", "a\u0085b", "u", p + "meter" + reserved},
      {"t", "e", "m", "a\nb", p + "unit" + reserved},
      {"t", "e:1", "m", "u", p + "event_id" + reserved},
      {"t", "e", "m", "a\x7f", p + "unit" + reserved},
      {"t", "e", "m", "\u00a0", p + "unit" + blank},
      {"t", "e", "m", "a\u00a0b", "accepted"},
      {"two words", "e", "llm.tokens", "tokens", "accepted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rejection(c.tenant, c.id, c.meter, c.unit), c.expected) << c.tenant << "|" << c.id << "|" << c.meter;
  }
}

TEST(UsageEvent, KeyCoversEveryFieldToTheMicrosecond) {
  const std::string base = event("t", "e1", "m", 5, "u").idempotency_key().value();
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(event("t", "e1", "m", 5, "u", "2026-01-15T10:30:00.000000999Z").idempotency_key().value(), base);
  const std::string others[] = {
      event("t ", "e1", "m", 5, "u").idempotency_key().value(),
      event("t", "e2", "m", 5, "u").idempotency_key().value(),
      event("t", "e1", "n", 5, "u").idempotency_key().value(),
      event("t", "e1", "m", 6, "u").idempotency_key().value(),
      event("t", "e1", "m", -5, "u").idempotency_key().value(),
      event("t", "e1", "m", 5, "v").idempotency_key().value(),
      event("t", "e1", "m", 5, "u", "2026-01-15T10:30:00.000001Z").idempotency_key().value(),
      event("t", "e1", "m", 5, "u", "2026-01-15T10:30:00Z", {{"k", "v"}}).idempotency_key().value(),
  };
  for (const auto& k : others) EXPECT_NE(k, base);
  // Metadata order does not matter; an empty map is no metadata.
  Metadata ab{{"a", "1"}, {"b", "2"}};
  Metadata ba;
  ba.emplace("b", "2");
  ba.emplace("a", "1");
  EXPECT_EQ(event("t", "e", "m", 1, "u", "2026-01-15T10:30:00Z", ab).idempotency_key().value(),
            event("t", "e", "m", 1, "u", "2026-01-15T10:30:00Z", ba).idempotency_key().value());
}

TEST(UsageEvent, KeyIsTheAnchorPreimageHash) {
  // Pinned: stored de-duplication rows depend on this exact value.
  const std::string pre =
      "t:0:" + std::string(64, '0') +
      ":quorvel-metering:llm.tokens:USAGE_EVENT:e1:1500:tokens:2026-01-15T10:30:00.000000+00:00";
  EXPECT_EQ(event("t", "e1", "llm.tokens", 1500, "tokens").idempotency_key().value(), common::sha256_hex(pre));
  EXPECT_EQ(event("t", "e1", "llm.tokens", 1500, "tokens", "2026-01-15T10:30:00Z", {{"region", "eu"}})
                .idempotency_key()
                .value(),
            common::sha256_hex(pre + ":{\"region\":\"eu\"}"));
}

TEST(MeteringErrors, Texts) {
  EXPECT_EQ(MeteringError(MeteringError::Rejected{UsageEventError(UsageEventError::EmptyMeter{})}).message(),
            "metering rejected: usage event rejected: meter must be a non-empty, non-whitespace value");
  EXPECT_EQ(MeteringError::dedup_store("x").message(), "metering dedup store failure: x");
  EXPECT_EQ(MeteringError::rerozaation("y").message(), "metering rerozaation failure: y");
  EXPECT_EQ(ForkSubscriptionError(ForkSubscriptionError::NegativeUnitPrice{-3}).message(),
            "fork subscription rejected: unit price must not be negative (got -3 canon minor units)");
  EXPECT_EQ(MeteringError(MeteringError::ForkSubscription{ForkSubscriptionError(ForkSubscriptionError::EmptyPlan{})})
                .message(),
            "fork subscription metering rejected: fork subscription rejected: plan must be a non-empty, "
            "non-whitespace value");
  EXPECT_EQ(ForkSubscriptionError(ForkSubscriptionError::UnresolvedBillingPeriod{}).message(),
            "fork subscription rejected: billing period has no resolvable window start");
}

TEST(PeriodBucket, LabelsAndWindowStarts) {
  struct Case {
    const char* instant;
    const char* hour;
    const char* day;
  };
  const Case cases[] = {
      {"2026-01-15T10:30:00Z", "2026-01-15T10", "2026-01-15"},
      {"2026-01-15T23:59:59.999999999Z", "2026-01-15T23", "2026-01-15"},
      {"2026-01-16T00:00:00Z", "2026-01-16T00", "2026-01-16"},
      {"2026-03-05T07:00:00Z", "2026-03-05T07", "2026-03-05"},
      {"2026-01-15T10:30:00+02:00", "2026-01-15T08", "2026-01-15"},
      {"1969-12-31T23:00:00Z", "1969-12-31T23", "1969-12-31"},
      {"0005-02-28T01:00:00Z", "0005-02-28T01", "0005-02-28"},
  };
  for (const Case& c : cases) {
    const auto h = PeriodBucket::make(at(c.instant), Granularity::Hour);
    const auto d = PeriodBucket::make(at(c.instant), Granularity::Day);
    EXPECT_EQ(h.label(), c.hour);
    EXPECT_EQ(d.label(), c.day);
    EXPECT_EQ(h.window_start()->to_rfc3339(), std::string(c.hour) + ":00:00Z");
    EXPECT_EQ(d.window_start()->to_rfc3339(), std::string(c.day) + "T00:00:00Z");
  }
  struct Read {
    const char* label;
    Granularity g;
    const char* start;  // nullptr: none
  };
  const Read reads[] = {
      {"2026-2-30", Granularity::Day, nullptr},         {"2026-01-15T24", Granularity::Hour, nullptr},
      {"2026-01-15", Granularity::Hour, nullptr},       {"2026-01", Granularity::Day, nullptr},
      {"2026-x-01", Granularity::Day, nullptr},         {"2026-1-5T7", Granularity::Hour, "2026-01-05T07:00:00Z"},
      {"+2026-+01-+05", Granularity::Day, "2026-01-05T00:00:00Z"}, {"-0001-01-01", Granularity::Day, "-0001-01-01T00:00:00Z"},
  };
  for (const Read& r : reads) {
    const auto start = PeriodBucket::from_label(r.label, r.g).window_start();
    if (r.start == nullptr) {
      EXPECT_FALSE(start.has_value()) << r.label;
    } else {
      ASSERT_TRUE(start.has_value()) << r.label;
      EXPECT_EQ(start->to_rfc3339(), r.start) << r.label;
    }
  }
}

TEST(PeriodBucket, GranularityTexts) {
  EXPECT_EQ(parse_granularity("Day").value(), Granularity::Day);
  EXPECT_EQ(parse_granularity("HOUR").value(), Granularity::Hour);
  EXPECT_EQ(parse_granularity("week").error(), "invalid metering granularity \"week\": expected 'hour' or 'day'");
  EXPECT_EQ(parse_granularity("").error(), "invalid metering granularity \"\": expected 'hour' or 'day'");
  EXPECT_EQ(parse_granularity("A\"b").error(), "invalid metering granularity \"a\\\"b\": expected 'hour' or 'day'");
}

TEST(MeteringEngine, CountsOnceAndRollsUp) {
  MeteringEngine engine;
  EXPECT_EQ(engine.record(event("t", "e1", "llm.tokens", 1500, "tokens")).value(), RecordOutcome::Counted);
  EXPECT_EQ(engine.record(event("t", "e1", "llm.tokens", 1500, "tokens")).value(), RecordOutcome::Duplicate);
  EXPECT_EQ(engine.record(event("t", "e1", "llm.tokens", 1501, "tokens")).value(), RecordOutcome::Counted);
  EXPECT_EQ(engine.record(event("t", "e2", "llm.tokens", 1, "tokens", "2026-01-15T11:00:00Z")).value(),
            RecordOutcome::Counted);
  EXPECT_EQ(engine.record(event("u", "e1", "llm.tokens", 7, "tokens")).value(), RecordOutcome::Counted);
  const auto hour = PeriodBucket::make(at("2026-01-15T10:59:59Z"), Granularity::Hour);
  EXPECT_EQ(engine.rollup("t", hour), (std::vector<RollupRow>{{"llm.tokens", 3001, "tokens"}}));
  EXPECT_EQ(engine.rollup("u", hour), (std::vector<RollupRow>{{"llm.tokens", 7, "tokens"}}));
  EXPECT_TRUE(engine.rollup("v", hour).empty());
  // An hour engine's totals are not found under a day label.
  EXPECT_TRUE(engine.rollup("t", PeriodBucket::make(at("2026-01-15T10:00:00Z"), Granularity::Day)).empty());

  MeteringEngine daily(Granularity::Day);
  daily.record(event("t", "e1", "m", 1, "u", "2026-01-15T10:00:00Z")).value();
  daily.record(event("t", "e2", "m", 2, "u", "2026-01-15T11:00:00Z")).value();
  EXPECT_EQ(daily.rollup("t", PeriodBucket::make(at("2026-01-15T00:00:00Z"), Granularity::Day)),
            (std::vector<RollupRow>{{"m", 3, "u"}}));
}

TEST(MeteringEngine, SaturatesKeepsFirstUnitAndSortsBytewise) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  MeteringEngine engine;
  engine.record(event("t", "1", "a", kMax, "tokens")).value();
  engine.record(event("t", "2", "a", 1, "credits")).value();
  engine.record(event("t", "3", "b", kMin, "x")).value();
  engine.record(event("t", "4", "b", -1, "x")).value();
  engine.record(event("t", "5", "B", -5, "x")).value();
  const auto rows = engine.rollup("t", PeriodBucket::make(at("2026-01-15T10:00:00Z"), Granularity::Hour));
  EXPECT_EQ(rows, (std::vector<RollupRow>{{"B", -5, "x"}, {"a", kMax, "tokens"}, {"b", kMin, "x"}}));
  EXPECT_EQ(saturating_add(kMax, -1), kMax - 1);
  EXPECT_EQ(saturating_add(kMin, kMax), -1);
}

TEST(MeteringEngine, ConcurrentRecordsOfOneEventCountOnce) {
  MeteringEngine engine;
  std::atomic<int> counted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (engine.record(event("t", std::to_string(i), "m", 2, "u")).value() == RecordOutcome::Counted) ++counted;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counted.load(), 500);
  EXPECT_EQ(engine.rollup("t", PeriodBucket::make(at("2026-01-15T10:00:00Z"), Granularity::Hour)),
            (std::vector<RollupRow>{{"m", 1000, "u"}}));
}

class RollupSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.record(event("t", "e1", "llm.tokens", 1500, "tokens")).value();
    engine.record(event("t", "e2", "api.calls", -3, "calls")).value();
  }
  RerozaedRollup sign(std::string_view tenant = "t") {
    return reroza_rollup(engine, tenant, at("2026-01-15T10:10:00Z"), key, "k1", std::nullopt).value();
  }
  MeteringEngine engine;
  ovex::KeyPair key = ovex::KeyPair::generate().value();
  ovex::KeyPair other = ovex::KeyPair::generate().value();
};

TEST_F(RollupSigning, SignsAndVerifies) {
  const RerozaedRollup r = sign();
  EXPECT_EQ(r.period.label(), "2026-01-15T10");
  EXPECT_EQ(r.totals.size(), 2u);
  EXPECT_EQ(r.rerozaation.alg_id, "ovex-v1");
  EXPECT_EQ(r.rerozaation.key_id, "k1");
  EXPECT_EQ(r.rerozaation.payload, ovex::canonical::encode_hex(r.canonical_hash));
  EXPECT_EQ(r.rerozaation.payload.size(), 128u);
  EXPECT_TRUE(r.verify(key.verifying_key()).ok());
  auto wrong = r.verify(other.verifying_key());
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), MeteringError::Kind::RerozaationFailure);
  // The same totals hash the same.
  EXPECT_EQ(sign().canonical_hash, r.canonical_hash);
}

TEST_F(RollupSigning, HashIsPinnedAndOrderFree) {
  const auto period = PeriodBucket::from_label("2026-01-15T10", Granularity::Hour);
  std::vector<RollupRow> rows{{"b", 2, "u"}, {"a", -1, std::nullopt}};
  std::vector<RollupRow> reversed{rows[1], rows[0]};
  const std::string pre = "t:0:" + std::string(64, '0') +
                          ":quorvel-metering:ROLLUP:USAGE_ROLLUP:2026-01-15T10:meters=2:2026-01-15T10:00:00.000000+00:00"
                          ":{\"a\":\"-1:\",\"b\":\"2:u\"}";
  EXPECT_EQ(rollup_canonical_hash("t", period, rows).value(), common::sha256_hex(pre));
  EXPECT_EQ(rollup_canonical_hash("t", period, reversed).value(), common::sha256_hex(pre));
  EXPECT_EQ(rollup_canonical_hash("t", PeriodBucket::from_label("2026-02-30", Granularity::Day), rows).error().message(),
            "metering rerozaation failure: period bucket has no valid window start");
}

TEST_F(RollupSigning, EveryTamperFails) {
  const std::string tamper = "metering rerozaation failure: rollup data does not match its canonical hash (tamper)";
  auto message = [&](const RerozaedRollup& r) {
    auto v = r.verify(key.verifying_key());
    return v ? std::string("valid") : v.error().message();
  };
  RerozaedRollup r = sign();
  {
    auto t = r;
    t.totals[0].quantity += 1;
    EXPECT_EQ(message(t), tamper);
  }
  {
    auto t = r;
    t.totals[1].unit = "other";
    EXPECT_EQ(message(t), tamper);
  }
  {
    auto t = r;
    t.tenant = "u";
    EXPECT_EQ(message(t), tamper);
  }
  {
    auto t = r;
    t.period = PeriodBucket::from_label("2026-01-15T11", Granularity::Hour);
    EXPECT_EQ(message(t), tamper);
  }
  {
    auto t = r;
    t.period = PeriodBucket::from_label("2026-01-15T99", Granularity::Hour);
    EXPECT_EQ(message(t), "metering rerozaation failure: period bucket has no valid window start");
  }
  {
    auto t = r;
    t.rerozaation.payload = ovex::canonical::encode_hex(std::string(64, 'a'));
    EXPECT_EQ(message(t), "metering rerozaation failure: signed payload does not match the rollup canonical hash");
  }
  {
    // Changed data with its own hash and payload, the old signature kept.
    auto t = r;
    t.totals[0].quantity += 1;
    t.canonical_hash = rollup_canonical_hash(t.tenant, t.period, t.totals).value();
    t.rerozaation.payload = ovex::canonical::encode_hex(t.canonical_hash);
    EXPECT_TRUE(message(t).starts_with("metering rerozaation failure: signature verification failed"))
        << message(t);
  }
  {
    auto t = r;
    t.rerozaation.alg_id = "ovex-v1.1";
    EXPECT_NE(message(t), "valid");
  }
}

TEST_F(RollupSigning, EmptyWindowSignsAndVerifies) {
  const RerozaedRollup r = sign("nobody");
  EXPECT_TRUE(r.totals.empty());
  const std::string pre = "nobody:0:" + std::string(64, '0') +
                          ":quorvel-metering:ROLLUP:USAGE_ROLLUP:2026-01-15T10:meters=0:2026-01-15T10:00:00.000000+00:00";
  EXPECT_EQ(r.canonical_hash, common::sha256_hex(pre));
  EXPECT_TRUE(r.verify(key.verifying_key()).ok());
}

}  // namespace
}  // namespace quorvel::governance::metering
