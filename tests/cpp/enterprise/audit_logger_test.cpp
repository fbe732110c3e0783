/*
 * Exercises audit events from creation to storage: building, filtering, paging, capture rules, log
 * lines, redaction and concurrent use. Events take their time from a manual clock, so timestamps
 * can be compared exactly, and a fixture helper drives the storage and logger coroutines to
 * completion on one io_context. A logger applies its capture rule to an event, redacts its
 * details, writes a log line and hands it to a storage; tests then read it back through the logger
 * or the storage. Tests that check log lines must install the capture sink before logging and look
 * for messages by their exact text.
 */
#include "enterprise/audit/audit_logger.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/value/json.hpp"

namespace quorvel::enterprise::audit {
namespace {

namespace asio = boost::asio;
namespace log = common::log;
using common::time::UtcDateTime;

// 2025-03-01 09:30:00.250 UTC
UtcDateTime quarter_past() { return *UtcDateTime::from_civil(2025, 3, 1, 9, 30, 0, 250'000'000); }

// Adds the whole seconds and the nanosecond remainder to the clock's epoch separately, so the
// 250'000'000 ns of quarter_past() survive and an event's timestamp can equal it exactly.
common::async::SystemTime system_time(UtcDateTime t) {
  return common::async::SystemTime{} + std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanos);
}

// Returns the first field with this key. The "<absent>" marker keeps a missing field apart from
// one that is present but empty, a difference the tracing storage test relies on for resource_id
// and tenant_id.
std::string field(const log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

// Keeps the order in which the fields were written and any duplicates, so comparing the result
// with a list also fails on a reordered, repeated or extra field.
std::vector<std::string> keys(const log::Event& e) {
  std::vector<std::string> out;
  for (const auto& f : e.fields) out.push_back(f.key);
  return out;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used in a
// function that returns one. Text that does not parse marks the test as failed and yields a
// default value, so the caller carries on without dereferencing an error.
core::Value json(std::string_view text) {
  auto v = core::json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::Value();
}

// GoogleTest builds a new fixture for each test, so every test starts with the clock at
// quarter_past() and an io_context of its own, whatever an earlier test did to them.
class AuditTest : public ::testing::Test {
 protected:
  AuditTest() : clock_(system_time(quarter_past())) {}

  // Blocks the calling thread until the coroutine has finished on io_ and returns its result. The
  // task is moved because an awaitable is move-only and can be awaited once. Threads started by a
  // test must not share io_ through this helper; the concurrency test gives each its own context.
  template <class T>
  T run(asio::awaitable<T> task) {
    return common::async::run_blocking(io_, std::move(task));
  }

  // Fixes the resource to document doc-1 and the action to "read", values that later assertions on
  // resource_id and action expect. The timestamp is taken from clock_ at the call, so moving the
  // clock affects later events and not this one.
  AuditEvent event(std::string actor, AuditOutcome outcome = AuditOutcome::success(),
                   AuditEventType type = AuditEventType::DataAccess) {
    return AuditEvent::create(type, AuditActor::user(actor), AuditResource::of("document", "doc-1"), "read",
                              std::move(outcome), clock_);
  }

  std::vector<std::string> actors(const std::vector<AuditEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.actor.actor_id.str());
    return out;
  }

  // Stands still unless a test sets it, so several events made in a row carry the same timestamp.
  common::async::ManualClock clock_;
  asio::io_context io_;
};

TEST_F(AuditTest, EventCarriesV4IdClockTimeAndBuilders) {
  AuditEvent e = AuditEvent::create(AuditEventType::AdminAction,
                                    AuditActor::of(AuditActorType::ServiceAccount, "svc", "admin"),
                                    AuditResource::of("bucket", "b1", "/a/b"), "purge", AuditOutcome::unknown(), clock_)
                     .with_tenant_id("t1")
                     .with_ip_address("10.0.0.1");
  // Parsing gives back the canonical text of the id, so equality with the original shows that the
  // id was already in that form.
  auto parsed = common::parse_uuid(e.event_id.view());
  ASSERT_TRUE(parsed) << e.event_id.str();
  EXPECT_EQ(*parsed, e.event_id.str());  // already lower-case, hyphenated
  // In the 8-4-4-4-12 layout the hyphens sit at 8, 13, 18 and 23, so index 14 is the first digit
  // of the third group, which holds the UUID version.
  EXPECT_EQ(e.event_id.view()[14], '4');
  // Index 19 opens the fourth group. Its top two bits are the variant, binary 10, which leaves 8,
  // 9, a or b as the possible digits.
  EXPECT_NE(std::string_view("89ab").find(e.event_id.view()[19]), std::string_view::npos);
  EXPECT_EQ(e.timestamp, quarter_past());
  EXPECT_EQ(e.tenant_id->view(), "t1");
  EXPECT_EQ(e.ip_address->view(), "10.0.0.1");
  EXPECT_EQ(e.actor.role->view(), "admin");
  EXPECT_EQ(e.resource.path->view(), "/a/b");
  EXPECT_TRUE(e.metadata.empty());
  EXPECT_FALSE(e.details);
  // Both events are made at the same clock time from the same arguments, so differing ids show
  // that the id does not depend on either.
  EXPECT_NE(event("a").event_id, event("a").event_id);

  AuditActor system = AuditActor::system();
  EXPECT_EQ(system.actor_type, AuditActorType::System);
  EXPECT_EQ(system.actor_id.view(), "system");
  EXPECT_FALSE(system.role);

  // A copy shares every text rather than copying it.
  AuditEvent copy = e;
  // Comparing data() pointers, not contents, is what proves the sharing: a deep copy would hold
  // equal text at another address.
  EXPECT_EQ(copy.actor.actor_id.data(), e.actor.actor_id.data());
  EXPECT_EQ(copy.tenant_id->data(), e.tenant_id->data());
}

TEST_F(AuditTest, NamesAndRenderedForms) {
  struct Row {
    AuditOutcome outcome;
    const char* rendered;
  } rows[] = {{AuditOutcome::success(), "success"},
              {AuditOutcome::failure("bad password"), "failure: bad password"},
              {AuditOutcome::failure(""), "failure: "},
              {AuditOutcome::partial_success(), "partial_success"},
              {AuditOutcome::unknown(), "unknown"}};
  // A failure keeps its "failure: " prefix even when the reason is empty, so it cannot be confused
  // with an outcome that carries no reason.
  for (const auto& row : rows) EXPECT_EQ(row.outcome.render(), row.rendered);

  // The position in each table is cast to the enum, so the rows must stay in the order of the
  // enumerators. A new enumerator in the middle shifts the entries after it, and both tables have
  // to change together.
  const std::vector<std::string> types = {"authentication", "authorization",  "data_access", "data_modification",
                                          "system_event",   "security_event", "admin_action"};
  const std::vector<std::string> displays = {"Authentication", "Authorization", "DataAccess", "DataModification",
                                             "SystemEvent",    "SecurityEvent", "AdminAction"};
  for (std::size_t i = 0; i < types.size(); ++i) {
    auto type = static_cast<AuditEventType>(i);
    EXPECT_EQ(event_type_name(type), types[i]);
    EXPECT_EQ(event_type_display(type), displays[i]);
    EXPECT_EQ(parse_event_type(types[i]), type);
  }
  // Parsing accepts the snake_case name and not the display form, nor a variant with another
  // separator.
  EXPECT_FALSE(parse_event_type("Authentication"));
  EXPECT_FALSE(parse_event_type("data-access"));
  // Indexed by enumerator value in the same way as the event types, so order matters here too.
  const std::vector<std::string> actors = {"user", "service_account", "agent", "system"};
  for (std::size_t i = 0; i < actors.size(); ++i) {
    EXPECT_EQ(actor_type_name(static_cast<AuditActorType>(i)), actors[i]);
    EXPECT_EQ(parse_actor_type(actors[i]), static_cast<AuditActorType>(i));
  }
  EXPECT_FALSE(parse_actor_type("User"));
}

TEST_F(AuditTest, FilterMatchesEachCriterion) {
  // The clock does not move, so t equals the timestamp of both events. The time rows can therefore
  // probe the bounds to the nanosecond: a start or end equal to t matches, while a start 1 ns
  // later or an end 1 ns earlier does not.
  const UtcDateTime t = quarter_past();
  AuditEvent plain = event("alice", AuditOutcome::failure("locked"));
  AuditEvent tenanted = event("alice").with_tenant_id("t1");
  struct Row {
    const char* what;
    AuditFilter filter;
    const AuditEvent* event;
    bool matches;
  } rows[] = {
      {"empty filter", AuditFilter{}, &plain, true},
      {"start equal", AuditFilter{.start_time = t}, &plain, true},
      {"end equal", AuditFilter{.end_time = t}, &plain, true},
      {"start after", AuditFilter{.start_time = t.plus(std::chrono::nanoseconds(1))}, &plain, false},
      {"end before", AuditFilter{.end_time = t.plus(std::chrono::nanoseconds(-1))}, &plain, false},
      {"actor exact", AuditFilter{}.with_actor_id("alice"), &plain, true},
      {"actor case", AuditFilter{}.with_actor_id("Alice"), &plain, false},
      {"actor prefix", AuditFilter{}.with_actor_id("ali"), &plain, false},
      {"tenant absent", AuditFilter{}.with_tenant_id("t1"), &plain, false},
      {"tenant equal", AuditFilter{}.with_tenant_id("t1"), &tenanted, true},
      {"tenant other", AuditFilter{}.with_tenant_id("T1"), &tenanted, false},
      {"type equal", AuditFilter{}.with_event_type(AuditEventType::DataAccess), &plain, true},
      {"type other", AuditFilter{}.with_event_type(AuditEventType::Authentication), &plain, false},
      {"failure any reason", AuditFilter{}.with_outcome(AuditOutcomeKind::Failure), &plain, true},
      {"success vs failure", AuditFilter{}.with_outcome(AuditOutcomeKind::Success), &plain, false},
      {"limit and offset ignored", AuditFilter{}.with_limit(0).with_offset(99), &plain, true},
  };
  // The last row carries limit 0 and offset 99 and still matches, because paging is a matter for
  // the query over many events and not for the test of a single one.
  for (const auto& row : rows) EXPECT_EQ(row.filter.matches(*row.event), row.matches) << row.what;
}

// Paging applies to the events left after filtering. With a, b, a, c, a stored and the actor
// filter "a", three remain: offset 2 with limit 5 gives one event, and offset 3 gives an empty
// page and not an error. The UINT64_MAX rows catch an implementation that adds offset and limit
// and wraps around.
TEST_F(AuditTest, QueryPagesAfterTheFilterAndCountIgnoresThePage) {
  auto storage = std::make_shared<InMemoryAuditStorage>();
  for (const char* a : {"a", "b", "a", "c", "a"}) ASSERT_TRUE(run(storage->append(event(a))));
  auto only_a = [] { return AuditFilter{}.with_actor_id("a"); };
  struct Row {
    const char* what;
    std::optional<std::uint64_t> offset, limit;
    std::size_t expected;
  } rows[] = {
      {"whole", {}, {}, 3},
      {"offset past the end", 5, {}, 0},
      {"offset at the end", 3, {}, 0},
      {"offset largest", UINT64_MAX, UINT64_MAX, 0},
      {"limit zero", {}, 0, 0},
      {"limit largest", {}, UINT64_MAX, 3},
      {"offset one limit one", 1, 1, 1},
      {"offset two limit five", 2, 5, 1},
  };
  for (const auto& row : rows) {
    AuditFilter f = only_a();
    // An unset optional means no offset or no limit, which differs from a limit of 0: the first
    // returns the three matches, the second none.
    f.offset = row.offset;
    f.limit = row.limit;
    auto page = run(storage->query(f));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), row.expected) << row.what;
    for (const auto& e : *page) EXPECT_EQ(e.actor.actor_id.view(), "a");
    // The same filter, page included, goes to count, which must still report the three matches so
    // that a caller can learn the total while reading one page.
    EXPECT_EQ(*run(storage->count(f)), 3u) << row.what;
  }
  // Pages are in insertion order: the second "a" is the middle event.
  auto all = run(storage->query(AuditFilter{}));
  AuditFilter second = only_a().with_offset(1).with_limit(1);
  // Ids are compared because the "a" events are alike in everything else. In a, b, a, c, a the
  // second match stands at index 2, so paging must not sort or reverse the events.
  EXPECT_EQ(run(storage->query(second))->front().event_id, (*all)[2].event_id);

  // Clearing empties the storage but leaves it usable: count then gives 0 and query an empty list,
  // both as successes.
  ASSERT_TRUE(run(storage->clear()));
  EXPECT_EQ(*run(storage->count(AuditFilter{})), 0u);
  EXPECT_TRUE(run(storage->query(AuditFilter{}))->empty());
}

// The in-memory storage does not treat event_id as a unique key. Appending the same event twice
// succeeds and yields two entries, so a reader must not assume that ids are distinct.
TEST_F(AuditTest, TwoEventsWithOneIdAreBothKept) {
  auto storage = std::make_shared<InMemoryAuditStorage>();
  AuditEvent e = event("a");
  ASSERT_TRUE(run(storage->append(e)));
  ASSERT_TRUE(run(storage->append(e)));
  auto all = run(storage->query(AuditFilter{}));
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].event_id, (*all)[1].event_id);
}

// SecurityOnly judges the type alone: a failed DataAccess is dropped, while a successful
// Authentication is kept. FailuresOnly judges the outcome alone, and counts Unknown as a failure
// but PartialSuccess as none.
TEST_F(AuditTest, CaptureRulesDecideWhatIsStored) {
  struct Row {
    AuditCapture capture;
    AuditEventType type;
    AuditOutcome outcome;
    bool stored;
  } rows[] = {
      {AuditCapture::All, AuditEventType::DataAccess, AuditOutcome::success(), true},
      {AuditCapture::SecurityOnly, AuditEventType::Authentication, AuditOutcome::success(), true},
      {AuditCapture::SecurityOnly, AuditEventType::Authorization, AuditOutcome::success(), true},
      {AuditCapture::SecurityOnly, AuditEventType::SecurityEvent, AuditOutcome::success(), true},
      {AuditCapture::SecurityOnly, AuditEventType::DataAccess, AuditOutcome::failure("x"), false},
      {AuditCapture::SecurityOnly, AuditEventType::AdminAction, AuditOutcome::success(), false},
      {AuditCapture::FailuresOnly, AuditEventType::DataAccess, AuditOutcome::failure("x"), true},
      {AuditCapture::FailuresOnly, AuditEventType::DataAccess, AuditOutcome::unknown(), true},
      {AuditCapture::FailuresOnly, AuditEventType::DataAccess, AuditOutcome::partial_success(), false},
      {AuditCapture::FailuresOnly, AuditEventType::Authentication, AuditOutcome::success(), false},
  };
  for (const auto& row : rows) {
    // A new storage and a new sink for each row make the expected counts absolute, 0 or 1, with
    // nothing carried over from the row before.
    auto storage = std::make_shared<InMemoryAuditStorage>();
    AuditLogger logger(storage, AuditConfig{.capture = row.capture});
    auto capture = log::CaptureSink::install();
    // A dropped event still gives a successful result, so the caller cannot tell from the return
    // value whether it was stored.
    ASSERT_TRUE(run(logger.log(event("a", row.outcome, row.type))));
    EXPECT_EQ(*run(logger.count(AuditFilter{})), row.stored ? 1u : 0u) << event_type_name(row.type);
    // A dropped event is not logged either.
    EXPECT_EQ(capture->find("audit event logged").size(), row.stored ? 1u : 0u);
  }
}

TEST_F(AuditTest, LoggerWritesOneInfoLineWithItsFields) {
  auto capture = log::CaptureSink::install();
  auto storage = std::make_shared<InMemoryAuditStorage>();
  AuditLogger logger(storage);
  AuditEvent e = event("alice", AuditOutcome::failure("denied"), AuditEventType::Authorization);
  ASSERT_TRUE(run(logger.log(e)));
  auto lines = capture->find("audit event logged");
  // ASSERT stops the test here, since the lines below index lines[0] and would read past the end
  // of an empty vector.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].target, "quorvel_enterprise::audit::logger");
  // The comparison covers the order of the fields as well as their names, so adding or moving one
  // in the logger means changing this list.
  EXPECT_EQ(keys(lines[0]), (std::vector<std::string>{"audit", "event_id", "event_type", "actor_id", "action", "outcome"}));
  EXPECT_EQ(field(lines[0], "audit"), "true");
  EXPECT_EQ(field(lines[0], "event_id"), e.event_id.str());
  EXPECT_EQ(field(lines[0], "event_type"), "authorization");
  EXPECT_EQ(field(lines[0], "actor_id"), "alice");
  EXPECT_EQ(field(lines[0], "action"), "read");
  EXPECT_EQ(field(lines[0], "outcome"), "failure: denied");

  capture->clear();
  // Shares the storage with the first logger, so the count of 2 below is alice's event plus bob's:
  // turning the log line off does not stop the event from being stored.
  AuditLogger quiet(storage, AuditConfig{.emit_log = false});
  ASSERT_TRUE(run(quiet.log(event("bob"))));
  EXPECT_TRUE(capture->find("audit event logged").empty());
  EXPECT_EQ(*run(quiet.count(AuditFilter{})), 2u);
}

// With this storage one event gives two log lines, the logger's own first and then the storage's
// more detailed one. Nothing is retained, so query and count succeed with an empty list and 0.
TEST_F(AuditTest, TracingStorageLogsAfterTheLoggerAndKeepsNothing) {
  auto capture = log::CaptureSink::install();
  AuditLogger logger(std::make_shared<TracingAuditStorage>());
  AuditEvent e = AuditEvent::create(AuditEventType::SecurityEvent, AuditActor::of(AuditActorType::Agent, "bot"),
                                    AuditResource::of("key"), "rotate", AuditOutcome::partial_success(), clock_);
  ASSERT_TRUE(run(logger.log(e)));
  auto events = capture->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "audit event logged");
  const log::Event& line = events[1];
  EXPECT_EQ(line.message, "audit event");
  EXPECT_EQ(line.level, log::Level::Info);
  EXPECT_EQ(line.target, "quorvel_enterprise::audit::stores");
  EXPECT_EQ(keys(line), (std::vector<std::string>{"audit", "event_id", "event_type", "actor_type", "actor_id",
                                                  "resource_type", "resource_id", "action", "outcome", "tenant_id",
                                                  "timestamp"}));
  EXPECT_EQ(field(line, "event_id"), e.event_id.str());
  EXPECT_EQ(field(line, "event_type"), "security_event");
  EXPECT_EQ(field(line, "actor_type"), "agent");
  // The resource was made without an id and the event without a tenant, yet both fields are
  // written with empty text. Had they been left out, field() would return "<absent>".
  EXPECT_EQ(field(line, "resource_id"), "");
  EXPECT_EQ(field(line, "tenant_id"), "");
  EXPECT_EQ(field(line, "outcome"), "partial_success");
  // The fraction is shown as three digits here, and is left out altogether when the time falls on
  // a whole second, as the second half of the test shows.
  EXPECT_EQ(field(line, "timestamp"), "2025-03-01 09:30:00.250 UTC");
  EXPECT_TRUE(run(logger.query(AuditFilter{}))->empty());
  EXPECT_EQ(*run(logger.count(AuditFilter{})), 0u);

  capture->clear();
  // Moved before the next event is created, because that is when the event reads the clock.
  clock_.set_system(system_time(*UtcDateTime::from_civil(2025, 3, 1, 9, 30, 0)));
  ASSERT_TRUE(run(logger.log(event("a").with_tenant_id("t9"))));
  // The logger also writes "audit event logged" for this event, so a result of one line depends on
  // find matching the whole message and not a prefix.
  auto again = capture->find("audit event");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(field(again[0], "timestamp"), "2025-03-01 09:30:00 UTC");
  EXPECT_EQ(field(again[0], "tenant_id"), "t9");
  EXPECT_EQ(field(again[0], "resource_id"), "doc-1");
}

// A storage that refuses every call, to show the logger passes its error on.
class RefusingStorage final : public AuditStorage {
 public:
  // Each override gives a different error, so the test below can tell which storage call an error
  // came from. The co_return also makes the function a coroutine, which its awaitable return type
  // needs.
  asio::awaitable<Result<void, EnterpriseError>> append(AuditEvent) override {
    co_return Err(EnterpriseError::duplicate_audit_event_id("e1"));
  }
  asio::awaitable<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter) override {
    co_return Err(EnterpriseError::audit_store("down"));
  }
  asio::awaitable<Result<std::uint64_t, EnterpriseError>> count(AuditFilter) override {
    co_return Err(EnterpriseError::audit_chain_invalid("3"));
  }
};

// The line is written before the append is tried, so it appears once even though the append fails.
// A log line alone is thus no proof that the event was stored.
TEST_F(AuditTest, StorageErrorsPassThroughAfterTheLogLine) {
  auto capture = log::CaptureSink::install();
  AuditLogger logger(std::make_shared<RefusingStorage>());
  auto logged = run(logger.log(event("a")));
  // Must hold before error() is read on the next line, so a success here ends the test.
  ASSERT_FALSE(logged);
  EXPECT_EQ(logged.error().to_string(), "Duplicate audit event_id: e1");
  EXPECT_EQ(capture->find("audit event logged").size(), 1u);
  EXPECT_EQ(run(logger.query(AuditFilter{})).error().to_string(), "Audit store error: down");
  EXPECT_EQ(run(logger.count(AuditFilter{})).error().to_string(), "Audit chain invalid: first invalid event = 3");
}

// Matching looks at names, not values: "secret_value" stays as a list element, while "secret_key"
// loses its value. A match anywhere in the name is enough, which is why "tokenizer" is redacted
// too. The value under a matching name is replaced whole, be it an object as under "AUTHORIZATION"
// or null as under "api_key_hint".
TEST_F(AuditTest, RedactionByLowerCasedSubstringKeepsNamesAndOtherValues) {
  auto storage = std::make_shared<InMemoryAuditStorage>();
  AuditLogger logger(storage);
  core::Value details = json(R"({"User_Password":"hunter2","nested":{"apiToken":"t0k","note":"keep"},)"
                             R"("list":[{"secret_key":"s3"},"secret_value",7],"tokenizer":"bpe","user":"alice",)"
                             R"("AUTHORIZATION":{"scheme":"Bearer","value":"abc"},"api_key_hint":null})");
  AuditEvent e = event("alice").with_details(details);
  e.metadata.insert("password", core::Value("meta-secret"));
  ASSERT_TRUE(run(logger.log(e)));
  auto stored = run(logger.query(AuditFilter{}));
  ASSERT_EQ(stored->size(), 1u);
  const AuditEvent& kept = stored->front();
  // The names come out in byte order, upper case before lower, and not in the order of the input,
  // so the expected text is arranged that way.
  EXPECT_EQ(core::json::write(*kept.details),
            R"({"AUTHORIZATION":"[REDACTED]","User_Password":"[REDACTED]","api_key_hint":"[REDACTED]",)"
            R"("list":[{"secret_key":"[REDACTED]"},"secret_value",7],"nested":{"apiToken":"[REDACTED]","note":"keep"},)"
            R"("tokenizer":"[REDACTED]","user":"alice"})");
  // Metadata is not redacted; the caller's own document is untouched.
  EXPECT_EQ(kept.metadata.get("password")->as_string()->view(), "meta-secret");
  // The logger received a copy of e, which can share its document, so redaction has to build a new
  // one and not write into the old.
  EXPECT_EQ(core::json::write(*e.details), core::json::write(details));
}

TEST_F(AuditTest, RedactionFieldsAreUsedAsGivenAndNothingToRedactIsShared) {
  core::Value doc = json(R"({"Token":1,"a":{"b":[1,{"c":2}]}})");
  // An upper-case entry never matches a lower-cased name.
  EXPECT_EQ(core::json::write(redact_details(doc, {"TOKEN"})), core::json::write(doc));
  // An empty list of fields switches redaction off.
  EXPECT_EQ(core::json::write(redact_details(doc, {})), core::json::write(doc));
  // The match lies inside an object in an array in an object, so the walk must pass through both
  // kinds of container and rebuild the path down to "c" while keeping the 1 beside it.
  EXPECT_EQ(core::json::write(redact_details(doc, {"c"})), R"({"Token":1,"a":{"b":[1,{"c":"[REDACTED]"}]}})");
  // An empty entry is a substring of every name.
  EXPECT_EQ(core::json::write(redact_details(doc, {""})), R"({"Token":"[REDACTED]","a":"[REDACTED]"})");
  // Past 64 entries every one is still tried, also those sharing a first letter.
  std::vector<std::string> many;
  // The entries cx0 to cx69 match none of the names in doc, so whichever entry replaces index 68
  // is the one that causes a redaction. "c" shares its first letter with the other 69, which would
  // expose a lookup that stops at the first candidate for a letter.
  for (int i = 0; i < 70; ++i) many.push_back("cx" + std::to_string(i));
  many[68] = "c";
  EXPECT_EQ(core::json::write(redact_details(doc, many)), R"({"Token":1,"a":{"b":[1,{"c":"[REDACTED]"}]}})");
  // "oke" lies inside "token" and not at its start, so a match must be tried from each position in
  // the name. "c" is no longer listed and keeps its 2.
  many[68] = "oke";
  EXPECT_EQ(core::json::write(redact_details(doc, many)), R"({"Token":"[REDACTED]","a":{"b":[1,{"c":2}]}})");
  // Non-ASCII names are lower-cased as Unicode text.
  EXPECT_EQ(core::json::write(redact_details(json(R"({"ПАРОЛЬ":1,"SÉCRET":2})"), {"пароль", "sécret"})),
            R"({"SÉCRET":"[REDACTED]","ПАРОЛЬ":"[REDACTED]"})");
  // Scalars and unchanged containers come back shared.
  EXPECT_EQ(core::json::write(redact_details(core::Value("password"), {"password"})), R"("password")");
  core::Value untouched = redact_details(doc, {"zzz"});
  // Two handles to one object report the same count, but so would two separate objects held once
  // each. The check for at least 2 on the next line rules that case out.
  EXPECT_EQ(untouched.as_object()->use_count(), doc.as_object()->use_count());
  EXPECT_GE(doc.as_object()->use_count(), 2);
}

// Each thread logs under its own actor id, so what it should see does not depend on how the
// threads interleave.
TEST_F(AuditTest, ManyThreadsLogAndQueryTogether) {
  auto storage = std::make_shared<InMemoryAuditStorage>();
  AuditLogger logger(storage, AuditConfig{.emit_log = false});
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  // One io_context a thread, alive until every thread is joined: a lock
  // released on one thread still touches the woken waiter's io_context
  // after handing it the wake-up.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int t = 0; t < kThreads; ++t) ios.push_back(std::make_unique<asio::io_context>());
  std::vector<std::thread> threads;
  // Failures are counted in an atomic and checked once after the join, so the worker threads need
  // no assertions of their own.
  std::atomic<int> bad_pages{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context& io = *ios[t];
      for (int i = 0; i < kEach; ++i) {
        auto ok = common::async::run_blocking(
            io, logger.log(AuditEvent::create(AuditEventType::DataAccess, AuditActor::user("u" + std::to_string(t)),
                                              AuditResource::of("r"), "read", AuditOutcome::success(), clock_)));
        if (!ok) ++bad_pages;
        if (i % 20 == 0) {
          auto page = common::async::run_blocking(io, logger.query(AuditFilter{}.with_actor_id("u" + std::to_string(t))));
          // After turn i the thread has logged i + 1 events, so at i = 20 its page must hold
          // exactly 21. Fewer would mean a lost append or one not yet visible to the thread that
          // made it.
          if (!page || page->size() != static_cast<std::size_t>(i + 1)) ++bad_pages;
        }
      }
    });
  }
  // Joining comes before the checks and before ios, logger and storage are destroyed, since the
  // threads hold references to them.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad_pages.load(), 0);
  // 8 threads with 200 events each must leave 1600; a smaller count would show appends lost to a
  // race.
  EXPECT_EQ(*run(logger.count(AuditFilter{})), static_cast<std::uint64_t>(kThreads * kEach));
}

}  // namespace
}  // namespace quorvel::enterprise::audit
