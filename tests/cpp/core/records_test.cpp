/*
 * Pins down the text and row forms that the store layer reads and writes: timestamps, execution
 * and dead-letter rows, metadata and saga JSON, topics, key segments, version order and checkpoint
 * keys. Most tests walk a table of inputs and expected outputs and share no state, so they can run
 * in any order. Records are checked by a round trip through their encoded form, then by damaging
 * single columns of a good row to see which error comes out. Where the end of an error text is
 * left open, the tests compare a prefix and may also require that a reason follows it.
 */
#include "core/store_api/records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "core/store_api/dead_letter_queue.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "core/store_api/saga_steps.hpp"

namespace quorvel::core {
namespace {

using std::chrono::system_clock;

// Counts from the Unix epoch, which is the epoch of system_clock. Negative arguments give times
// before it, and the two parts are simply added: (1, 999) is 1.999 seconds after the epoch.
system_clock::time_point at_seconds(std::int64_t secs, std::int64_t extra_ms = 0) {
  return system_clock::time_point(std::chrono::seconds(secs) + std::chrono::milliseconds(extra_ms));
}

// ---------------------------------------------------------------------------
// Timestamps

struct TimestampCase {
  std::int64_t secs;
  std::int64_t extra_ms;
  std::string expected;
};

// The cases sit on either side of a day's end, where a wrong leap-year rule shows. For example,
// 951868800 is 11017 days of 86400 seconds: 10957 up to the start of 2000 and 60 for January and
// February. One second less must therefore still be 29 February.
TEST(UtcTimestamp, FormatsWholeSecondsInUtc) {
  const std::vector<TimestampCase> cases = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {951868799, 0, "2000-02-29T23:59:59Z"},   // last second of a 400-year leap day
      {951868800, 0, "2000-03-01T00:00:00Z"},
      {946684799, 0, "1999-12-31T23:59:59Z"},
      {1704164645, 0, "2024-01-02T03:04:05Z"},
      {1709251199, 0, "2024-02-29T23:59:59Z"},
      {4107542399, 0, "2100-02-28T23:59:59Z"},  // 2100 is not a leap year
      {4107542400, 0, "2100-03-01T00:00:00Z"},
      {1, 999, "1970-01-01T00:00:01Z"},         // fractions are dropped, not rounded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_timestamp(at_seconds(c.secs, c.extra_ms)), c.expected) << c.secs;
  }
}

// The fixed format is kept for times before 1970 by returning the epoch itself, so a caller cannot
// tell such a time from a real zero.
TEST(UtcTimestamp, BeforeEpochClampsToEpoch) {
  for (std::int64_t secs : {std::int64_t{-1}, std::int64_t{-86400 * 365}, std::int64_t{-5000000000}}) {
    EXPECT_EQ(utc_timestamp(at_seconds(secs)), "1970-01-01T00:00:00Z") << secs;
  }
  // Half a second before the epoch becomes second 0 if cut toward zero, or second -1 if rounded
  // down and then clamped. The expected text is the same either way.
  EXPECT_EQ(utc_timestamp(at_seconds(0, -500)), "1970-01-01T00:00:00Z");
}

// Steps the clock over a month's end and then sets it back before the epoch, which shows that the
// time is read anew on each call and clamped like any other.
TEST(UtcTimestamp, NowReadsTheGivenClock) {
  common::async::ManualClock clock(at_seconds(951868799));
  EXPECT_EQ(now_utc_timestamp(clock), "2000-02-29T23:59:59Z");
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(now_utc_timestamp(clock), "2000-03-01T00:00:00Z");
  clock.set_system(at_seconds(-10));
  EXPECT_EQ(now_utc_timestamp(clock), "1970-01-01T00:00:00Z");
}

// Reads the real clock, so only the shape and a lower bound can be checked. The host's clock has
// to be later than the start of 2024.
TEST(UtcTimestamp, NowHasTheFixedShape) {
  const std::string now = now_utc_timestamp();
  // Asserted first because the lines below index up to position 19.
  ASSERT_EQ(now.size(), 20u) << now;
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], 'Z');
  // Comparing as strings is enough: the fields have fixed widths and run from year to second, so
  // alphabetical order is time order.
  EXPECT_GE(now, "2024-01-01T00:00:00Z");
}

// ---------------------------------------------------------------------------
// Execution status and record rows

TEST(ExecutionStatus, TextsAreExactAndCaseSensitive) {
  // One table drives both directions, so a text that is written is also one that can be parsed
  // back.
  const std::vector<std::pair<ExecutionStatus, std::string>> texts = {
      {ExecutionStatus::Running, "Running"},
      {ExecutionStatus::Completed, "Completed"},
      {ExecutionStatus::Failed, "Failed"},
      {ExecutionStatus::Cancelled, "Cancelled"},
  };
  for (const auto& [status, text] : texts) {
    EXPECT_EQ(to_string(status), text);
    EXPECT_EQ(parse_execution_status(text), status);
  }
  // Near misses in case, padding, length and spelling. The parser must match the whole text and
  // give nullopt for the rest, without trimming or folding case.
  for (std::string bad : {"running", "RUNNING", " Running", "Running ", "Runnin", "Canceled", ""}) {
    EXPECT_EQ(parse_execution_status(bad), std::nullopt) << '"' << bad << '"';
  }
}

// Sets the optional fields too, and fills the metadata with a quote, a line break and non-ASCII
// text, so a round trip also exercises JSON escaping.
ExecutionRecord full_record() {
  ExecutionRecord r;
  r.run_id = "run-1";
  r.workflow_hash = "0123456789abcdef";
  r.status = ExecutionStatus::Failed;
  r.started_at = "2024-01-02T03:04:05Z";
  r.completed_at = "2024-01-02T03:04:06Z";
  r.duration_us = 1'000'123;
  r.node_count = 7;
  r.error = "node 'a' failed";
  r.metadata = {{"quorvel_terminal_outcome", "failed"}, {"quote\"d", "line\nbreak"}, {"ü", "✓"}};
  return r;
}

TEST(ExecutionRecordRow, RoundTrips) {
  const ExecutionRecord full = full_record();
  auto back = ExecutionRecord::from_row(full.to_row());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);

  // Leaves the status and the optional fields at their defaults. The row checks below rely on that
  // default being Running.
  ExecutionRecord running;
  running.run_id = "run-2";
  running.workflow_hash = "h";
  running.started_at = "2024-01-02T03:04:05Z";
  const Row row = running.to_row();
  // An unset optional is still present as a column and holds NULL; find() would otherwise have
  // nothing to point to.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*row.find("completed_at")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*row.find("duration_us")));
  EXPECT_EQ(std::get<std::string>(*row.find("status")), "Running");
  EXPECT_EQ(std::get<std::string>(*row.find("metadata")), "{}");
  auto back2 = ExecutionRecord::from_row(row);
  ASSERT_TRUE(back2) << back2.error().to_string();
  EXPECT_EQ(*back2, running);
}

// Keeps the order in which to_row writes its columns in step with the list from columns(), so code
// that pairs the two by position stays correct.
TEST(ExecutionRecordRow, ColumnsFollowFieldOrder) {
  const Row row = full_record().to_row();
  ASSERT_EQ(row.columns().size(), ExecutionRecord::columns().size());
  for (std::size_t i = 0; i < row.columns().size(); ++i) {
    EXPECT_EQ(row.columns()[i].first, ExecutionRecord::columns()[i]);
  }
}

struct DecodeFailure {
  std::string name;
  Row row;
  StoreError::Kind kind;
  std::string expected_prefix;  // the whole text when `exact`
  // False where the rest of the message comes from a column accessor or the JSON reader, whose
  // wording is not fixed here.
  bool exact;
};

TEST(ExecutionRecordRow, DecodeFailures) {
  const Row good = full_record().to_row();
  // Copies the good row for each case, so one case's damage does not reach the next.
  auto with = [&](std::string column, Cell value) {
    Row r = good;
    r.set(std::move(column), std::move(value));
    return r;
  };
  // Rebuilt without the column, because setting it to NULL would test a different thing: a column
  // that is present but empty.
  Row missing_run_id;
  for (const auto& [name, value] : good.columns()) {
    if (name != "run_id") missing_run_id.set(name, value);
  }

  // The last two cases have two faults each and fix the order of decoding: columns first, then the
  // status, then the metadata. Unreadable columns and statuses are Storage errors, while bad
  // metadata JSON is a Serialization error.
  const std::vector<DecodeFailure> cases = {
      {"lower-case status", with("status", std::string("running")), StoreError::Kind::Storage,
       "storage error: unknown execution status: running", true},
      {"padded status", with("status", std::string("Failed ")), StoreError::Kind::Storage,
       "storage error: unknown execution status: Failed ", true},
      {"node_count NULL", with("node_count", std::monostate{}), StoreError::Kind::Storage,
       "storage error: column node_count: ", false},
      {"duration_us as text", with("duration_us", std::string("12")), StoreError::Kind::Storage,
       "storage error: column duration_us: ", false},
      {"missing run_id", missing_run_id, StoreError::Kind::Storage, "storage error: column run_id: ", false},
      {"metadata value not a string", with("metadata", std::string(R"({"a":1})")), StoreError::Kind::Serialization,
       "serialization error: invalid type: integer `1`, expected a string at line 1 column ", false},
      {"metadata not an object", with("metadata", std::string("[]")), StoreError::Kind::Serialization,
       "serialization error: ", false},
      {"metadata trailing text", with("metadata", std::string("{} x")), StoreError::Kind::Serialization,
       "serialization error: trailing characters", false},
      // Columns are all read before the status is interpreted.
      {"bad status and NULL node_count", with("status", std::string("running")).set_null("node_count"),
       StoreError::Kind::Storage, "storage error: column node_count: ", false},
      // The status is checked before the metadata.
      {"bad status and bad metadata", with("status", std::string("x")).set("metadata", std::string("{")),
       StoreError::Kind::Storage, "storage error: unknown execution status: x", true},
  };
  for (const auto& c : cases) {
    auto r = ExecutionRecord::from_row(c.row);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    const std::string text = r.error().to_string();
    if (c.exact) {
      EXPECT_EQ(text, c.expected_prefix) << c.name;
    } else {
      // rfind with position 0 can match only at the start, so this is a starts-with test.
      EXPECT_EQ(text.rfind(c.expected_prefix, 0), 0u) << c.name << ": " << text;
      EXPECT_GT(text.size(), c.expected_prefix.size()) << c.name << ": the accessor's reason is missing";
    }
  }
}

// NULL decodes to nullopt and not to zero or an empty text, and "{}" gives an empty map.
TEST(ExecutionRecordRow, NullOptionalsAndEmptyMetadataDecode) {
  Row row = full_record().to_row();
  row.set_null("duration_us").set_null("completed_at").set_null("error").set("metadata", std::string("{}"));
  auto r = ExecutionRecord::from_row(row);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->duration_us, std::nullopt);
  EXPECT_EQ(r->completed_at, std::nullopt);
  EXPECT_EQ(r->error, std::nullopt);
  EXPECT_TRUE(r->metadata.empty());
}

// ---------------------------------------------------------------------------
// Metadata JSON

TEST(MetadataJson, WritesSortedEscapedObject) {
  EXPECT_EQ(metadata_to_json({}), "{}");
  // The keys are passed in as b, a and come out as a, b, so equal maps give the same text whatever
  // order they were built in.
  EXPECT_EQ(metadata_to_json({{"b", "2"}, {"a", "x\"y\\z\n"}}), R"({"a":"x\"y\\z\n","b":"2"})");
}

TEST(MetadataJson, ReadsOnlyObjectsOfStrings) {
  auto r = metadata_from_json(R"( {"k":"v", "k":"last", "é":"\u00fc"} )");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (StringMap{{"k", "last"}, {"é", "ü"}}));
  for (std::string bad : {R"({"a":null})", R"({"a":{}})", R"({"a":true})", "", "null", R"({"a":"b"}{})"}) {
    EXPECT_FALSE(metadata_from_json(bad)) << bad;
  }
}

// ---------------------------------------------------------------------------
// Topics and key segments

TEST(TenantTopic, EscapesPercentThenColon) {
  // The percent sign must be escaped before the colon. Done the other way round, "a:b" would
  // become "a%3Ab" and then "a%253Ab". With both escaped, the first plain colon in a topic ends
  // the tenant.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"acme", "order.created", "acme:order.created"},
      {"a:b", "x", "a%3Ab:x"},
      {"50%", "x", "50%25:x"},
      {"%3A", "x", "%253A:x"},
      {"", "x", ":x"},
      {"t", "a:b", "t:a:b"},  // the event type is never escaped
      {"3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c", "x", "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c:x"},
  };
  for (const auto& [tenant, type, expected] : cases) {
    EXPECT_EQ(tenant_topic(tenant, type), expected) << tenant;
    EXPECT_EQ(DomainEvent::tenant_topic(tenant, type), expected);
  }
  // Distinct pairs that naive joining would merge.
  EXPECT_NE(tenant_topic("a:b", "c"), tenant_topic("a", "b:c"));
}

// Escaping the marker as well keeps inputs apart: "/" becomes "%2F", while a literal "%2F" becomes
// "%252F". Bytes of non-ASCII characters pass through unchanged.
TEST(EscapeKeySegment, EscapesSeparatorsAndMarker) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b*c%", "a%2Fb%2Ac%25"},
      {"", ""},
      {"plain-tenant_1", "plain-tenant_1"},
      {"%2F", "%252F"},
      {"é/ü*", "é%2Fü%2A"},
      {"***", "%2A%2A%2A"},
  };
  for (const auto& [in, expected] : cases) {
    const std::string out = escape_key_segment(in);
    EXPECT_EQ(out, expected) << in;
    EXPECT_EQ(out.find_first_of("/*"), std::string::npos) << in;
  }
}

// ---------------------------------------------------------------------------
// Versions

TEST(VersionComponents, ParsesEachPiece) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // A piece that is not a plain number counts as 0 and does not fail the whole version. One
  // leading plus sign is accepted, and a value past the 64-bit maximum also gives 0, not the
  // maximum. Empty text is one piece, hence {0}.
  const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> cases = {
      {"", {0}},
      {"1.2.3", {1, 2, 3}},
      {"1..2", {1, 0, 2}},
      {"1.", {1, 0}},
      {"+5.+0", {5, 0}},
      {"-1.+", {0, 0}},
      {"++1", {0}},
      {"1a.b1. 2", {0, 0, 0}},
      {"007", {7}},
      {"18446744073709551615", {kMax}},
      {"18446744073709551616", {0}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(version_components(text), expected) << text;
}

// Components are compared from left to right as numbers, so 1.2 comes before 1.10. If one list is
// a prefix of the other, the shorter is less: "1" is {1} and "1.0" is {1, 0}. "beta" reads as {0}
// and so comes before "0.1", which is {0, 1}.
TEST(VersionOrder, ComparesNumerically) {
  using std::strong_ordering;
  const std::vector<std::tuple<std::string, std::string, strong_ordering>> cases = {
      {"1.2", "1.10", strong_ordering::less},
      {"1.10", "2", strong_ordering::less},
      {"1.9", "1.10", strong_ordering::less},
      {"1", "1.0", strong_ordering::less},
      {"1.0", "1.00", strong_ordering::equal},
      {"abc", "0", strong_ordering::equal},
      {"beta", "0.1", strong_ordering::less},
      {"2.0.0", "10", strong_ordering::less},
  };
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(compare_versions(a, b), expected) << a << " vs " << b;
    // The order is antisymmetric.
    EXPECT_EQ(compare_versions(b, a), 0 <=> (compare_versions(a, b) <=> 0)) << b << " vs " << a;
  }
  // No two of these compare equal, so the sorted order is unique even though std::sort is not
  // stable.
  std::vector<std::string> versions = {"2", "1.10", "1.2", "1.0", "1"};
  std::sort(versions.begin(), versions.end(), version_less);
  EXPECT_EQ(versions, (std::vector<std::string>{"1", "1.0", "1.2", "1.10", "2"}));
}

// ---------------------------------------------------------------------------
// Checkpoint keys

TEST(CheckpointKeys, MatchExactlyAndInOrder) {
  // Listed in the order of the enumerators, because the loop compares each key's numeric value
  // with its index here.
  const std::vector<std::string> names = {"checkpoint_id",   "run_id",        "workflow_hash",
                                          "completed_nodes", "pending_node_ids", "workflow_inputs",
                                          "current_level",   "created_at",    "version"};
  ASSERT_EQ(names.size(), kCheckpointKeyCount);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto key = match_checkpoint_key(names[i]);
    ASSERT_TRUE(key) << names[i];
    EXPECT_EQ(static_cast<std::size_t>(*key), i);
    EXPECT_EQ(checkpoint_key_name(*key), names[i]);
  }
  // Includes a shortened and a lengthened form of run_id, so matching by prefix would be caught.
  for (std::string other : {"Version", "version ", "run", "run_idx", "", "extra"}) {
    EXPECT_EQ(match_checkpoint_key(other), std::nullopt) << other;
  }
}

// ---------------------------------------------------------------------------
// Saga step lists

TEST(SagaSteps, WritesExternallyTaggedStatuses) {
  const std::vector<SagaStep> steps = {
      {"reserve", "release", SagaStepStatus::completed()},
      {"charge", std::nullopt, SagaStepStatus::failed("card \"declined\"")},
      {"ship", "recall", SagaStepStatus::pending()},
      {"notify", std::nullopt, SagaStepStatus::compensated()},
  };
  const std::string json = saga_steps_to_json(steps);
  // Fixes the whole text: key order, an explicit null for a missing compensation, and a failed
  // status as an object carrying its error while the others are plain strings.
  EXPECT_EQ(json,
            R"([{"step_name":"reserve","compensation_action":"release","status":"Completed"},)"
            R"({"step_name":"charge","compensation_action":null,"status":{"Failed":"card \"declined\""}},)"
            R"({"step_name":"ship","compensation_action":"recall","status":"Pending"},)"
            R"({"step_name":"notify","compensation_action":null,"status":"Compensated"}])");
  auto back = saga_steps_from_json(json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, steps);
  EXPECT_EQ(saga_steps_to_json({}), "[]");
}

// Starts from a literal and not from the writer's output, so the reader is held to this form on
// its own.
TEST(SagaSteps, ReadsAFailedStep) {
  auto r = saga_steps_from_json(
      R"([{"step_name":"charge","compensation_action":null,"status":{"Failed":"insufficient funds"}}])");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].step_name, "charge");
  EXPECT_EQ((*r)[0].compensation_action, std::nullopt);
  EXPECT_EQ((*r)[0].status.kind(), SagaStepStatus::Kind::Failed);
  EXPECT_EQ((*r)[0].status.error(), "insufficient funds");
}

// An unknown key is skipped along with its nested value, and a missing compensation_action reads
// as nullopt, the same as null.
TEST(SagaSteps, ReadingToleratesKeyOrderAndExtraKeys) {
  auto r = saga_steps_from_json(R"([{"status":"Pending","extra":[1,{}],"step_name":"a"}])");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (std::vector<SagaStep>{{"a", std::nullopt, SagaStepStatus::pending()}}));
}

// A status must be a known name in exact case. "Failed" needs its error text and is refused as a
// plain string, and a status object may hold just one key.
TEST(SagaSteps, RefusesBadStatuses) {
  const std::string unknown = "unknown variant `Skipped`, expected one of `Pending`, `Completed`, `Failed`, `Compensated`";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"step_name":"a","compensation_action":null,"status":"Skipped"}])", unknown},
      {R"([{"step_name":"a","compensation_action":null,"status":{"Skipped":"x"}}])", unknown},
      {R"([{"step_name":"a","compensation_action":null,"status":"pending"}])", "unknown variant `pending`"},
      {R"([{"step_name":"a","compensation_action":null,"status":"Failed"}])", "invalid type"},
      {R"([{"step_name":"a","compensation_action":null,"status":{"Failed":1}}])", "invalid type: integer `1`"},
      {R"([{"step_name":"a","compensation_action":null}])", "missing field `status`"},
      {R"([{"compensation_action":null,"status":"Pending"}])", "missing field `step_name`"},
      {R"([{"step_name":"a","status":{"Failed":"x","Pending":null}}])", "invalid length"},
  };
  for (const auto& [json, reason_prefix] : cases) {
    auto r = saga_steps_from_json(json);
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error().reason.rfind(reason_prefix, 0), 0u) << json << " -> " << r.error().to_string();
  }
}

// ---------------------------------------------------------------------------
// Dead-letter rows

DeadLetterEntry sample_entry() {
  DeadLetterEntry e;
  e.id = "id-1";
  e.run_id = "run-1";
  e.workflow_hash = "0123456789abcdef";
  e.error = "boom";
  // Mixes value types, and the results below nest a map inside a map, so the round trip covers
  // more than flat strings.
  e.inputs = ValueMap{{"n", Value(1)}, {"s", Value("x")}};
  e.partial_results = ValueMap{{"node_a", Value(ValueMap{{"out", Value(2.5)}})}};
  e.retry_count = 3;
  e.failed_at = "2024-01-02T03:04:05Z";
  return e;
}

TEST(DeadLetterRow, RoundTrips) {
  const DeadLetterEntry e = sample_entry();
  auto back = DeadLetterEntry::from_row(e.to_row());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
}

TEST(DeadLetterRow, DecodeFailures) {
  const Row good = sample_entry().to_row();
  auto with = [&](std::string column, Cell value) {
    Row r = good;
    r.set(std::move(column), std::move(value));
    return r;
  };
  // The retry count used here is 2147483648, one past the largest signed 32-bit integer, and must
  // be refused, not wrapped.
  const std::vector<std::pair<Row, std::string>> cases = {
      {with("inputs", std::string("[1]")), "DLQ error: deserialize inputs: invalid type: "},
      {with("partial_results", std::string("{")), "DLQ error: deserialize partial_results: "},
      {with("retry_count", std::int64_t{1} << 31), "DLQ error: column retry_count: "},
      {with("failed_at", std::monostate{}), "DLQ error: column failed_at: "},
      {with("error", std::int64_t{5}), "DLQ error: column error: "},
      // Columns are read before the JSON texts.
      {with("inputs", std::string("[1]")).set_null("failed_at"), "DLQ error: column failed_at: "},
  };
  for (const auto& [row, prefix] : cases) {
    auto r = DeadLetterEntry::from_row(row);
    ASSERT_FALSE(r) << prefix;
    // Column and JSON failures share this kind, so the message prefix is what tells them apart.
    EXPECT_EQ(r.error().kind(), DlqError::Kind::Other);
    const std::string text = r.error().to_string();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    // Something must follow the prefix, so the underlying reason is not lost.
    EXPECT_GT(text.size(), prefix.size()) << text;
  }
}

}  // namespace
}  // namespace quorvel::core
