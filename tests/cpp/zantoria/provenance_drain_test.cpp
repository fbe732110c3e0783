// The activation drain: the line reader and vocabulary checks on their own,
// then whole drains of event directories into SQLite, PostgreSQL and
// MariaDB (ordering, counters, idempotence, read failures, a missing
// table), and the reliability cases: two drains of one sink at once, and a
// drain killed midway and run again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <fstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "../common/mariadb_env.hpp"
#include "common/log.hpp"
#include "express_test_util.hpp"
#include "zantoria/migration/manager.hpp"
#include "zantoria/provenance/drain.hpp"
#include "zantoria/provenance/store.hpp"

namespace quorvel::zantoria::provenance {
namespace {

namespace fs = std::filesystem;
using core::Value;

// Leaves out activation_schema_version, agent_id and producer, so a stored row shows what the
// drain fills in for them.
const std::string kEvent =
    R"({"artifact_type":"skill","artifact_id":"grep","session_id":"s","timestamp":"2026-01-02T03:04:05Z",)"
    R"("lifecycle_moment":"pre-tool-use","observation_tier":"observed"})";

// The base object is left open here, so members must begin with a comma; an empty string gives
// exactly kEvent. Added members come after the base ones, so naming a base key again makes a
// duplicate field.
std::string event_with(const std::string& members) {
  return R"({"artifact_type":"skill","artifact_id":"grep","session_id":"s","timestamp":"2026-01-02T03:04:05Z",)"
         R"("lifecycle_moment":"pre-tool-use","observation_tier":"observed")" +
         members + "}";
}

// Binary mode keeps "\r\n" and invalid bytes as given. Passing std::ios::app replaces the default
// truncation, so a sink file can grow between two drains.
void write_file(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(path, std::ios::binary | mode);
  out << text;
}

TEST(DrainLineReader, AcceptedAndMalformedLines) {
  auto e = parse_source_event(kEvent);
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->activation_schema_version, std::nullopt);
  EXPECT_EQ(e->agent_id, std::nullopt);
  // A negative version, a null agent_id and an unknown member with nested content are all
  // accepted, and an empty producer stays an empty string instead of counting as absent.
  e = parse_source_event(event_with(R"(,"activation_schema_version":-1,"agent_id":null,"extra":{"a":[1]},"producer":"")"));
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->activation_schema_version, -1);
  EXPECT_EQ(e->producer, "");
  // Blanks, tabs and a carriage return around the object are allowed, which is what lets files
  // with CRLF line ends through.
  EXPECT_TRUE(static_cast<bool>(parse_source_event(" \t" + kEvent + " \r")));

  struct Case {
    std::string line;
    std::string reason;  // part of the reader's text
  };
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and 1e2 is refused
  // for its spelling although it equals 100. A repeated key is reported as a duplicate even when
  // its second value is null, before that value's type matters. The line with a byte order mark
  // has an empty reason, which find matches in any text, so only the refusal itself is checked.
  const std::vector<Case> cases{
      {event_with(R"(,"activation_schema_version":1.5)"), "expected a signed 64-bit integer"},
      {event_with(R"(,"activation_schema_version":9223372036854775808)"), "expected a signed 64-bit integer"},
      {event_with(R"(,"activation_schema_version":1e2)"), "expected a signed 64-bit integer"},
      {event_with(R"(,"activation_schema_version":"1")"), "invalid type"},
      {event_with(R"(,"artifact_id":"again")"), "duplicate field `artifact_id`"},
      {event_with(R"(,"agent_id":"a","agent_id":null)"), "duplicate field `agent_id`"},
      {event_with(R"(,"session_id":null)"), "duplicate field `session_id`"},
      {R"({"artifact_type":"skill","artifact_id":"g","session_id":"s","lifecycle_moment":"pre-tool-use","observation_tier":"observed"})",
       "missing field `timestamp`"},
      {"\xEF\xBB\xBF" + kEvent, ""},
      {R"("just text")", "expected struct SourceEvent"},
      {"42", "expected struct SourceEvent"},
      {kEvent + " x", "trailing characters"},
      {event_with(R"(,"producer":7)"), "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = parse_source_event(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_NE(r.error().to_string().find(c.reason), std::string::npos) << c.line << " -> " << r.error().to_string();
  }
}

// Tier and type are both wrong at first, and the error names the tier. Mending one field at a time
// then brings out the next error, so the order of these steps matters. The capital in "Observed"
// and the blank before "session-end" show that values are compared without case folding or
// trimming.
TEST(DrainLineReader, ClosedVocabulariesExactlyAndTierFirst) {
  auto e = parse_source_event(kEvent);
  ASSERT_TRUE(e);
  e->observation_tier = "Observed";
  e->artifact_type = "tool";
  auto v = check_closed_vocabulary(*e, "s1.jsonl", 1);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().to_string(),
            "unrecognized observation_tier `Observed` in `s1.jsonl` line 1: a tier is persisted VERBATIM and MUST be one "
            "of observed / availability / self-reported — never coerced to a default");
  e->observation_tier = "self-reported";
  EXPECT_EQ(check_closed_vocabulary(*e, "f", 2).error().to_string(),
            "unrecognized artifact_type `tool` in `f` line 2: must be one of agent / skill / rule / hook");
  e->artifact_type = "hook";
  e->lifecycle_moment = " session-end";
  EXPECT_EQ(check_closed_vocabulary(*e, "f", 3).error().kind_name(), "UnknownLifecycleMoment");
}

TEST(DrainFiles, ListingAndLabels) {
  quorvel::testing::TempDir dir;
  // Three of these eight names are kept. The extension is compared with its case, so "s1.JSONL" is
  // left out, and std::filesystem sees no extension in "jsonl" or in ".jsonl", whose leading dot
  // belongs to the stem.
  for (const char* name : {"s2.jsonl", "B.jsonl", "a.b.jsonl", "s1.JSONL", "s1.json", "jsonl", ".jsonl", "notes.txt"}) {
    write_file(dir.file(name), "");
  }
  auto files = list_activation_files(dir.file(""));
  ASSERT_TRUE(files);
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(activation_file_label(f));
  // Names are expected in byte order, where the capital "B" sorts before "a".
  EXPECT_EQ(names, (std::vector<std::string>{"B.jsonl", "a.b.jsonl", "s2.jsonl"}));
  // These bytes are not valid UTF-8, so there is no faithful text for the label and a fixed
  // placeholder takes its place.
  EXPECT_EQ(activation_file_label(fs::path("/x/\xff\xfe.jsonl")), "<unknown>");
  auto missing = list_activation_files(dir.file("nope"));
  ASSERT_FALSE(missing);
  // rfind with position 0 is a prefix test; the text after the prefix is left open.
  EXPECT_EQ(missing.error().to_string().rfind("cannot read activation directory: ", 0), 0u);
}

class DrainOnServers : public zantoria::testing::BackendExpressTest {
 protected:
  void SetUp() override {
    start({});
    // db_ stays null when start leaves no ex_ behind.
    if (!ex_) return;
    db_ = ex_->handle();
  }
  // The store's tables as the migration makes them (with the events'
  // unique key, which the model's own CREATE TABLE leaves out).
  void migrate() {
    auto m = run(generate_rag_provenance_migration(db_));
    ASSERT_TRUE(m) << m.error().to_string();
    const migration::MigrationManager manager;
    auto applied = run(manager.apply(*m, db_));
    ASSERT_TRUE(applied) << applied.error().to_string();
  }
  Result<DrainSummary, ActivationDrainError> drain(std::optional<std::string> tenant, const std::string& dir) {
    return run(drain_artifact_activation_events(db_, std::move(tenant), dir));
  }
  // The condition is pasted into the SQL as it stands, so pass only fixed text. The default
  // matches the rows of all tenants, and -1 marks a result that could not be read, to keep it
  // apart from an empty table.
  std::int64_t count(const std::string& where = "1=1") {
    auto r = rows("SELECT COUNT(*) AS n FROM rag_artifact_activation_events WHERE " + where);
    if (r.empty()) return -1;
    const Value* n = r[0].get("n");
    return n && n->as_integer() ? *n->as_integer() : -1;
  }
  // gtest builds a new fixture object for each test, so handle and sink directory are not carried
  // from one test to the next.
  std::shared_ptr<Zantoria> db_;
  quorvel::testing::TempDir sink_;
};

TEST_P(DrainOnServers, OrderCountersDefaultsAndIdempotence) {
  migrate();
  auto capture = common::log::CaptureSink::install();
  write_file(sink_.file("s2.jsonl"), kEvent + "\n");
  // The two empty lines are neither stored nor counted as errors, but they do count as lines, so
  // the event is stored with source_line 3.
  write_file(sink_.file("s1.jsonl"), "\n\n" + kEvent + "\r\n");
  write_file(sink_.file("notes.txt"), kEvent + "\n");
  // A directory and a dangling link both carry the right extension, so they get listed and fail
  // only when they are read.
  fs::create_directory(sink_.file("x.jsonl"));
  fs::create_symlink(sink_.file("gone"), sink_.file("y.jsonl"));
  // The invalid bytes on the first line refuse the whole file: the valid event on its second line
  // is not stored, and the file adds one error, not one per line.
  write_file(sink_.file("z.jsonl"), "\xff\xfe\n" + kEvent + "\n");

  auto first = drain(std::string(" t1 "), sink_.file(""));
  ASSERT_TRUE(first) << first.error().to_string();
  // In order, the members are inserted lines, skipped duplicates, files read and errors: one event
  // each from s1 and s2, and one error each for x, y and z.
  EXPECT_EQ(*first, (DrainSummary{2, 0, 2, 3}));
  std::vector<std::string> files, read_errors;
  bool summary = false;
  for (const auto& e : capture->events()) {
    if (e.target != "quorvel_zantoria::rag_provenance::drain") continue;
    // Gives an empty string when the event has no such field, so a missing field shows up as a
    // mismatch in the checks below.
    auto field = [&](const std::string& k) {
      for (const auto& f : e.fields) {
        if (f.key == k) return f.value;
      }
      return std::string();
    };
    if (e.message == "artifact_activation_drain.file") files.push_back(field("file"));
    if (e.message == "artifact_activation_drain.file_read_error") read_errors.push_back(field("file"));
    if (e.message == "artifact_activation_drain.summary") summary = field("inserted") == "2";
  }
  // s2.jsonl was written first, so this order comes from the sorted listing and not from creation
  // time.
  EXPECT_EQ(files, (std::vector<std::string>{"s1.jsonl", "s2.jsonl"}));
  EXPECT_EQ(read_errors, (std::vector<std::string>{"x.jsonl", "y.jsonl", "z.jsonl"}));
  EXPECT_TRUE(summary);

  auto stored = rows("SELECT * FROM rag_artifact_activation_events WHERE source_file = 's1.jsonl'");
  ASSERT_EQ(stored.size(), 1u);
  const auto& r = stored[0];
  // The line had none of the optional members: producer, event_type and version get defaults,
  // while agent_id stays null. The blanks around the tenant are stored unchanged.
  EXPECT_EQ(*r.get("source_line"), Value(3));
  EXPECT_EQ(*r.get("producer"), Value("vesk"));
  EXPECT_EQ(*r.get("event_type"), Value("ArtifactActivationEvent"));
  EXPECT_EQ(*r.get("activation_schema_version"), Value(0));
  EXPECT_TRUE(r.get("agent_id")->is_null());
  EXPECT_EQ(*r.get("tenant_id"), Value(" t1 "));

  auto again = drain(std::string(" t1 "), sink_.file(""));
  ASSERT_TRUE(again);
  // The same two lines are now duplicates, while the three unreadable entries are counted as
  // errors on every run.
  EXPECT_EQ(*again, (DrainSummary{0, 2, 2, 3}));
  write_file(sink_.file("s2.jsonl"), event_with(R"(,"agent_id":"a1")") + "\n" + kEvent, std::ios::app);
  auto third = drain(std::string(" t1 "), sink_.file(""));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->inserted, 2u);
  EXPECT_EQ(count(), 4);
  // Another tenant's keys are its own.
  auto other = drain(std::string("t2"), sink_.file(""));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->inserted, 4u);
}

TEST_P(DrainOnServers, BadLinesAreCountedAndTheDrainGoesOn) {
  migrate();
  std::string observed = kEvent;
  // The 10 characters are the word observed with its two quotes, so the search finds the tier's
  // value.
  observed.replace(observed.find("\"observed\""), 10, "\"Observed\"");
  write_file(sink_.file("s1.jsonl"), observed + "\n" +
                                         event_with(R"(,"activation_schema_version":1.5)") + "\n" + kEvent + "\n" +
                                         event_with(R"(,"activation_schema_version":-1)") + "\n   \n");
  auto s = drain(std::string("t"), sink_.file(""));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*s, (DrainSummary{2, 0, 1, 2}));
  // The explicit -1 reaches the table and is not replaced by the default of 0.
  EXPECT_EQ(count("activation_schema_version = -1"), 1);
}

TEST_P(DrainOnServers, RefusalsBeforeAnyRead) {
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("   ")}) {
    // The directory does not exist either, so getting the tenant error proves that the tenant is
    // checked first. A tenant of blanks alone is refused like an absent one.
    auto r = drain(blank, sink_.file("missing"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "tenant required: model ArtifactActivationEvent is multi-tenant but no tenant_id was provided");
  }
  auto r = drain(std::string("t"), sink_.file("missing"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind_name(), "DirectoryRead");
  EXPECT_EQ(r.error().to_string().rfind("cannot read activation directory: ", 0), 0u);
  auto empty = drain(std::string("t"), sink_.file(""));
  ASSERT_TRUE(empty);
  // A directory without event files is a success with all counters at zero, not an error.
  EXPECT_EQ(*empty, DrainSummary{});
}

// migrate() is left out on purpose, so every insert fails. The drain still returns a summary, with
// one error per line, and does not stop at the first failure.
TEST_P(DrainOnServers, MissingTableCountsEveryLineAsAnInsertError) {
  auto capture = common::log::CaptureSink::install();
  write_file(sink_.file("s1.jsonl"), kEvent + "\n" + kEvent + "\n");
  auto s = drain(std::string("t"), sink_.file(""));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*s, (DrainSummary{0, 0, 1, 2}));
  int insert_errors = 0;
  for (const auto& e : capture->events()) {
    if (e.message != "artifact_activation_drain.insert_error") continue;
    ++insert_errors;
    for (const auto& f : e.fields) {
      if (f.key == "error") {
        EXPECT_EQ(f.value.rfind("activation drain database error: ", 0), 0u) << f.value;
        // The logged database error must not carry the connection URL, which can hold credentials.
        EXPECT_EQ(f.value.find(url_), std::string::npos);
      }
    }
  }
  EXPECT_EQ(insert_errors, 2);
}

TEST_P(DrainOnServers, UndecodableFileNamesAreRefusedNotMerged) {
  migrate();
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // escape; the same goes for "b" below.
  write_file(sink_.file("\xff" "a.jsonl"), kEvent + "\n");
  write_file(sink_.file("\xfe" "b.jsonl"), kEvent + "\n" + kEvent + "\n");
  auto s = drain(std::string("t"), sink_.file(""));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*s, (DrainSummary{0, 0, 0, 2}));
  EXPECT_EQ(count(), 0);
}

// Without debug logging the drain writes many lines per statement; with it,
// each line alone. Both must count, store and refuse the same lines: one
// file longer than a statement holds, with malformed lines, values a server
// refuses in the second statement's rows, and a second drain that finds
// every line stored.
TEST_P(DrainOnServers, ManyLinesPerStatementMatchLineByLine) {
  migrate();
  std::string big, small;
  int malformed = 0;
  for (int i = 1; i <= 2600; ++i) {
    if (i % 97 == 0) {
      big += "not json\n";
      ++malformed;
    } else if (i == 2300) {
      std::string bad = kEvent;
      // Still valid JSON with a string timestamp, so the reader lets it through and only the
      // database can refuse it.
      bad.replace(bad.find("2026-01-02T03:04:05Z"), 20, "not a time");
      big += bad + "\n";
    } else if (i == 2400) {
      std::string bad = kEvent;
      bad.replace(bad.find("\"grep\""), 6, "\"refused\"");
      big += bad + "\n";
    } else if (i % 5 == 0) {
      // Mixes rows with and without an agent_id, so null and text values of one column occur close
      // together.
      big += event_with(R"(,"agent_id":"a)" + std::to_string(i % 3) + "\"") + "\n";
    } else {
      big += kEvent + "\n";
    }
  }
  for (int i = 0; i < 7; ++i) small += kEvent + "\n";
  write_file(sink_.file("a.jsonl"), big);
  // The extra newline adds an empty line, which must not change any counter.
  write_file(sink_.file("b.jsonl"), small + "\n");
  // MariaDB's DATETIME refuses the timestamp; the servers' check refuses
  // the artifact (SQLite cannot add one to a table that exists).
  if (GetParam() != std::string("sqlite")) {
    // Needs the table, so it has to come after migrate() and before the first drain.
    rows("ALTER TABLE rag_artifact_activation_events ADD CONSTRAINT no_refused CHECK (artifact_id <> 'refused')");
  }
  const std::map<std::string, std::vector<std::string>> refusals = {
      {"sqlite", {}}, {"postgres", {"2400"}}, {"mariadb", {"2300", "2400"}}};
  const std::vector<std::string>& expected_refusals = refusals.at(GetParam());
  const std::uint64_t refused = expected_refusals.size();
  // 2607 lines less 26 malformed ones leave 2581 for SQLite, 2580 for PostgreSQL with one refusal
  // and 2579 for MariaDB with two.
  const std::uint64_t good = 2600 + 7 - malformed - refused;

  auto capture = common::log::CaptureSink::install();
  auto alone = drain(std::string("alone"), sink_.file(""));
  ASSERT_TRUE(alone) << alone.error().to_string();
  EXPECT_EQ(*alone, (DrainSummary{good, 0, 2, malformed + refused}));
  std::vector<std::string> refused_lines;
  for (const auto& e : capture->find("artifact_activation_drain.insert_error")) {
    for (const auto& f : e.fields) {
      if (f.key == "line") refused_lines.push_back(f.value);
    }
  }
  // Exactly the refused lines are reported, in file order; their neighbours must not be lost with
  // them.
  EXPECT_EQ(refused_lines, expected_refusals);
  capture.reset();

  // Guards the comparison: with debug logging still on, this drain would also go line by line and
  // the two runs would match without testing anything.
  ASSERT_FALSE(common::log::enabled(common::log::Level::Debug));
  // A second tenant makes the same files new again, since the rows of "alone" do not count as its
  // duplicates.
  auto batched = drain(std::string("batched"), sink_.file(""));
  ASSERT_TRUE(batched) << batched.error().to_string();
  EXPECT_EQ(*batched, *alone);
  EXPECT_EQ(count("tenant_id = 'batched'"), static_cast<std::int64_t>(good));
  auto again = drain(std::string("batched"), sink_.file(""));
  ASSERT_TRUE(again);
  // Refused lines were never stored, so they fail again here instead of turning into duplicates.
  EXPECT_EQ(*again, (DrainSummary{0, good, 2, malformed + refused}));

  // tenant_id is left out of the columns because it differs between the two runs by design.
  const std::string columns =
      "SELECT source_file, source_line, agent_id, timestamp, producer, activation_schema_version "
      "FROM rag_artifact_activation_events WHERE tenant_id = ";
  // SQL promises no row order by itself; sorting by file and line pairs each row with its
  // counterpart from the other run.
  const std::string order = " ORDER BY source_file, source_line";
  auto mine = rows(columns + "'batched'" + order);
  auto theirs = rows(columns + "'alone'" + order);
  ASSERT_EQ(mine.size(), good);
  EXPECT_EQ(mine, theirs);
}

// The parameter doubles as the test name's suffix, so a new value has to be unique and made of
// letters, digits or underscores; it also needs its own entry in the refusals map above.
INSTANTIATE_TEST_SUITE_P(Databases, DrainOnServers, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria::provenance
