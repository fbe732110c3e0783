/*
 * Tests the logger from emit to output: which levels are seen, how events reach sinks, how they
 * are formatted, and how thread-local spans behave. Most tests install a capture, log through the
 * free functions and compare the recorded events. Sinks and the stderr level are shared by the
 * whole process, so tests release their sinks and the fixture sets the level anew. Tests of the
 * environment variable and of real stderr output run in child processes.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qlog = quorvel::common::log;
using qlog::Level;

namespace {

// Keeps stderr quiet: only errors reach it while these tests run.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { qlog::set_stderr_level(Level::Error); }
};

// Keeps the order of the events, so comparing the result checks order as well as content.
std::vector<std::string> messages(const std::vector<qlog::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.message);
  return out;
}

TEST_F(LogTest, SinkSeesEventsBelowStderrLevelIntact) {
  // The handle must be kept in a variable: the sink is unregistered as soon as it is released.
  auto cap = qlog::CaptureSink::install();
  qlog::trace("quorvel_core::runtime", "step scheduled", {{"node", "n1"}, {"attempt", "2"}});
  qlog::debug("quorvel_stores::dlq", "parked");

  const auto events = cap->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].level, Level::Trace);
  EXPECT_EQ(events[0].target, "quorvel_core::runtime");
  EXPECT_EQ(events[0].message, "step scheduled");
  ASSERT_EQ(events[0].fields.size(), 2u);
  EXPECT_EQ(events[0].fields[0].key, "node");
  EXPECT_EQ(events[0].fields[0].value, "n1");
  EXPECT_EQ(events[0].fields[1].key, "attempt");
  EXPECT_EQ(events[0].fields[1].value, "2");
  EXPECT_EQ(events[1].level, Level::Debug);
  EXPECT_TRUE(events[1].fields.empty());

  EXPECT_EQ(cap->find("parked").size(), 1u);
  // find() compares the whole message, so a prefix matches nothing.
  EXPECT_TRUE(cap->find("park").empty());
  cap->clear();
  EXPECT_TRUE(cap->events().empty());
}

TEST_F(LogTest, EveryInstalledSinkSeesEachEvent) {
  auto a = qlog::CaptureSink::install();
  auto b = qlog::CaptureSink::install();
  qlog::info("t", "hello");
  EXPECT_EQ(messages(a->events()), std::vector<std::string>{"hello"});
  EXPECT_EQ(messages(b->events()), std::vector<std::string>{"hello"});
}

TEST_F(LogTest, EnabledFollowsSinksAndStderrLevel) {
  // A level is enabled if stderr or a sink would take it. With no sink the threshold alone
  // decides: Warn is below Error, so false.
  EXPECT_FALSE(qlog::enabled(Level::Warn));
  EXPECT_TRUE(qlog::enabled(Level::Error));
  qlog::set_stderr_level(Level::Info);
  EXPECT_TRUE(qlog::enabled(Level::Info));
  EXPECT_FALSE(qlog::enabled(Level::Debug));
  qlog::set_stderr_level(Level::Error);
  {
    // One capture makes even Trace enabled. The end of the block releases it, and the threshold
    // decides again.
    auto cap = qlog::CaptureSink::install();
    EXPECT_TRUE(qlog::enabled(Level::Trace));
  }
  EXPECT_FALSE(qlog::enabled(Level::Trace));
}

class CountingSink : public qlog::Sink {
 public:
  void write(const qlog::Event&) override { ++count; }
  // Atomic, so write() needs no lock of its own if several threads log at once.
  std::atomic<int> count{0};
};

TEST_F(LogTest, RemoveSinkStopsDelivery) {
  auto sink = std::make_shared<CountingSink>();
  // The id is what removes the sink later. The test keeps its own pointer too, so the count can
  // still be read after removal.
  const auto id = qlog::add_sink(sink);
  qlog::debug("t", "one");
  qlog::remove_sink(id);
  qlog::debug("t", "two");
  EXPECT_EQ(sink->count.load(), 1);
  qlog::remove_sink(id);  // unknown ids are ignored
}

TEST_F(LogTest, ReleasingCaptureSinkUnregistersIt) {
  // Watches the capture without keeping it alive, so it expires when the last real owner lets go.
  std::weak_ptr<qlog::CaptureSink> weak;
  {
    auto cap = qlog::CaptureSink::install();
    weak = cap;
  }
  // The registry must not keep the capture alive, and nothing is left behind.
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(qlog::enabled(Level::Trace));
}

// A sink that logs and unregisters itself from inside write(): emit must not
// hold its lock while calling sinks.
class ReentrantSink : public qlog::Sink {
 public:
  // For "outer" this is entered a second time before the first call returns. The nested "inner"
  // matches neither test, so the recursion stops there.
  void write(const qlog::Event& event) override {
    ++writes;
    if (event.message == "outer") qlog::debug("t", "inner");
    if (event.message == "leave") qlog::remove_sink(id);
  }
  // Known only after add_sink returns, so it must be filled in before "leave" is logged.
  std::uint64_t id = 0;
  int writes = 0;
};

TEST_F(LogTest, SinkMayLogAndRemoveItselfFromWrite) {
  auto sink = std::make_shared<ReentrantSink>();
  sink->id = qlog::add_sink(sink);
  // Installed after the reentrant sink and therefore called after it. That is why "inner", logged
  // from within the first sink, is captured before "outer".
  auto cap = qlog::CaptureSink::install();
  qlog::debug("t", "outer");
  qlog::debug("t", "leave");
  qlog::debug("t", "after");
  EXPECT_EQ(sink->writes, 3);  // outer, inner, leave
  // "leave" still reaches the capture: a sink that removes itself during delivery does not cut the
  // event off from the others.
  EXPECT_EQ(messages(cap->events()), (std::vector<std::string>{"inner", "outer", "leave", "after"}));
}

struct ToStringCase {
  qlog::Event event;
  std::string expected;
};

TEST(LogEvent, ToString) {
  // Without fields the line ends right after the message, with no trailing space. An empty value
  // still prints its key and the equals sign. Level names are upper case here, while level_name()
  // gives lower case.
  const std::vector<ToStringCase> cases = {
      {{Level::Warn, "quorvel_core::runtime", "save failed; continuing", {{"run_id", "r1"}, {"error", "boom"}}},
       "WARN quorvel_core::runtime: save failed; continuing run_id=r1 error=boom"},
      {{Level::Trace, "a", "m", {}}, "TRACE a: m"},
      {{Level::Debug, "a", "m", {{"k", ""}}}, "DEBUG a: m k="},
      {{Level::Info, "a::b", "started", {}}, "INFO a::b: started"},
      {{Level::Error, "a", "failed", {{"x", "1"}}}, "ERROR a: failed x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.event.to_string(), c.expected);
}

TEST(LogEvent, LevelNames) {
  EXPECT_EQ(qlog::level_name(Level::Trace), "trace");
  EXPECT_EQ(qlog::level_name(Level::Debug), "debug");
  EXPECT_EQ(qlog::level_name(Level::Info), "info");
  EXPECT_EQ(qlog::level_name(Level::Warn), "warn");
  EXPECT_EQ(qlog::level_name(Level::Error), "error");
}

TEST_F(LogTest, SpansNestAndUnwind) {
  auto cap = qlog::CaptureSink::install();
  EXPECT_TRUE(qlog::current_spans().empty());
  {
    qlog::Span run("quorvel_core::runtime", "run", {{"run_id", "r1"}});
    {
      // Closed by its own block before run, so the names unwind from the inside out.
      qlog::Span step("quorvel_core::runtime", "step");
      EXPECT_EQ(qlog::current_spans(), (std::vector<std::string>{"run", "step"}));
      qlog::info("quorvel_core::runtime", "inside");
    }
    EXPECT_EQ(qlog::current_spans(), std::vector<std::string>{"run"});
  }
  EXPECT_TRUE(qlog::current_spans().empty());

  const auto events = cap->events();
  EXPECT_EQ(messages(events), (std::vector<std::string>{"enter run", "enter step", "inside", "exit step", "exit run"}));
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].level, Level::Trace);
  EXPECT_EQ(events[0].target, "quorvel_core::runtime");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].key, "run_id");
  EXPECT_TRUE(events[2].fields.empty());  // events inside a span are not decorated
  EXPECT_EQ(events[4].level, Level::Trace);
}

TEST_F(LogTest, SpansArePerThread) {
  qlog::Span outer("t", "main-only");
  // The starting value makes the test fail if the thread never stores its result. join() ends the
  // thread before the vector is read, so no lock is needed.
  std::vector<std::string> seen_elsewhere{"unset"};
  std::thread([&] {
    qlog::Span inner("t", "worker");
    seen_elsewhere = qlog::current_spans();
  }).join();
  EXPECT_EQ(seen_elsewhere, std::vector<std::string>{"worker"});
  EXPECT_EQ(qlog::current_spans(), std::vector<std::string>{"main-only"});
}

TEST_F(LogTest, ConcurrentEmitsAllArriveInPerThreadOrder) {
  auto cap = qlog::CaptureSink::install();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are already
    // running.
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i)
        qlog::debug("t", "tick", {{"thread", std::to_string(t)}, {"seq", std::to_string(i)}});
    });
  }
  // Sinks come and go while events flow; the capture must still see all.
  for (int i = 0; i < 50; ++i) {
    // Each turn registers a sink and drops it again, so the list of sinks changes 100 times while
    // the threads log.
    auto transient = qlog::CaptureSink::install();
    std::this_thread::yield();
  }
  for (auto& th : threads) th.join();

  const auto events = cap->events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // A new thread key starts at 0, so its first event must carry seq 0 and each later one the next
  // number. Events of different threads may mix freely; a lost, doubled or swapped event within
  // one thread shows here.
  std::map<std::string, int> next_seq;
  for (const auto& e : events) {
    ASSERT_EQ(e.fields.size(), 2u);
    int& expected = next_seq[e.fields[0].value];
    EXPECT_EQ(e.fields[1].value, std::to_string(expected)) << "thread " << e.fields[0].value;
    ++expected;
  }
  EXPECT_EQ(next_seq.size(), static_cast<std::size_t>(kThreads));
}

// The stderr level is read from QUORVEL_LOG once per process, so each case
// runs in a freshly started child. The child's exit code is the lowest
// level that reaches stderr (5: none).
struct EnvCase {
  // nullopt means that the variable is removed from the environment, not set to an empty string.
  std::optional<std::string> value;
  int lowest_enabled;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter readably.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << (c.value ? *c.value : "<unset>"); }

class LogEnvLevel : public ::testing::TestWithParam<EnvCase> {};

TEST_P(LogEnvLevel, SetsStderrThreshold) {
  // The threadsafe style starts the test binary again for the child, so the level is read after
  // the variable is set. A plain fork would inherit whatever level this process had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& c = GetParam();
  const char* old = std::getenv("QUORVEL_LOG");
  // Copied at once, because setenv and unsetenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  if (c.value) setenv("QUORVEL_LOG", c.value->c_str(), 1);
  else unsetenv("QUORVEL_LOG");

  // The loop runs downwards, so the last hit is the lowest enabled level. With "info", levels 4, 3
  // and 2 are enabled and the child exits with 2; with "off" there is no hit and 5 remains.
  EXPECT_EXIT(
      {
        int lowest = 5;
        for (int l = 4; l >= 0; --l)
          if (qlog::enabled(static_cast<Level>(l))) lowest = l;
        std::exit(lowest);
      },
      ::testing::ExitedWithCode(c.lowest_enabled), "");

  // Puts the former value back, so that later tests and their children do not inherit this case's
  // setting.
  if (saved) setenv("QUORVEL_LOG", saved->c_str(), 1);
  else unsetenv("QUORVEL_LOG");
}

// An unset variable and an unknown word both fall back to warn, which is level 3.
INSTANTIATE_TEST_SUITE_P(Values, LogEnvLevel,
                         ::testing::Values(EnvCase{std::nullopt, 3}, EnvCase{"trace", 0}, EnvCase{"debug", 1},
                                           EnvCase{"info", 2}, EnvCase{"warn", 3}, EnvCase{"error", 4},
                                           EnvCase{"off", 5}, EnvCase{"nonsense", 3}));

TEST(LogStderr, WritesFormattedEventAtOrAboveThreshold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The last argument is a regular expression searched for in the child's stderr, and the dots in
  // it would match any character. The child exits itself, so its changed level never reaches this
  // process.
  EXPECT_EXIT(
      {
        qlog::set_stderr_level(Level::Warn);
        qlog::info("quorvel_core::runtime", "hidden");
        qlog::warn("quorvel_core::runtime", "save failed; continuing", {{"run_id", "r1"}, {"error", "boom"}});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "WARN quorvel_core::runtime: save failed; continuing run_id=r1 error=boom");
}

}  // namespace
