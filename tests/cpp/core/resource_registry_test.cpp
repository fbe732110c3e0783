// ResourceRegistry: registration rules, ordered shutdown, and the drop check.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../common/async_test_util.hpp"
#include "common/async/clock.hpp"
#include "common/async/notifier.hpp"
#include "common/log.hpp"
#include "core/resource/resource_registry.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
namespace log = common::log;
using common::async::testing::drain;
using common::async::testing::start;
using namespace std::chrono_literals;

// Used as lookup keys into the captured log, so the wording, dash included, must agree with what
// the registry writes. Several tests expect an empty lookup, and a reworded message would make
// those pass without proving anything.
constexpr std::string_view kTimedOut = "Resource close timed out — skipping to next resource";
constexpr std::string_view kFailed = "Resource close failed — continuing shutdown";

// Selects how close() ends once the call has been recorded.
enum class Behaviour {
  Close,
  Fail,
  Throw,
  Stubborn,  // hangs and ignores cancellation until released
};

// Writes its name into a vector owned by the test, which lets several fakes share one record of
// the order in which they were closed. That vector must outlive the fake.
class FakeResource final : public Resource {
 public:
  FakeResource(std::string name, std::vector<std::string>& closed, Behaviour behaviour = Behaviour::Close)
      : name_(std::move(name)), closed_(closed), behaviour_(behaviour) {}

  std::string_view resource_type() const noexcept override { return "fake_pool"; }

  // The name is recorded before the switch, so the list shows the order in which closes began. A
  // close that fails, throws or hangs still appears in it.
  asio::awaitable<Result<void, ResourceError>> close() override {
    closed_.push_back(name_);
    switch (behaviour_) {
      case Behaviour::Close: break;
      case Behaviour::Fail: co_return Err(ResourceError("connection reset"));
      // Thrown inside a coroutine, so the exception reaches whoever awaits the close, not the
      // plain call to close().
      case Behaviour::Throw: throw std::runtime_error("driver crashed");
      case Behaviour::Stubborn:
        while (!released_) co_await release_.notified();
        break;
    }
    co_return Result<void, ResourceError>{};
  }

  // The flag is set before the wake-up because the waiting loop tests it again on waking; the
  // other way round, it could go back to sleep.
  void release() {
    released_ = true;
    release_.notify_waiters();
  }

 private:
  std::string name_;
  std::vector<std::string>& closed_;
  Behaviour behaviour_;
  bool released_ = false;
  common::async::Notifier release_;
};

// Everything runs on the test's own thread: tasks only make progress inside drain(), and timeouts
// only expire when a test advances the clock, so thirty seconds cost no real time.
class RegistryTest : public ::testing::Test {
 protected:
  asio::io_context io;
  common::async::ManualClock clock;
  std::vector<std::string> closed;
  std::shared_ptr<log::CaptureSink> sink = log::CaptureSink::install();

  // The name is independent of the registry key, so a test can tell which of two objects stored
  // under one key was closed.
  std::shared_ptr<FakeResource> make(std::string name, Behaviour b = Behaviour::Close) {
    return std::make_shared<FakeResource>(std::move(name), closed, b);
  }

  // Suits only tasks that can finish without the clock moving. A shutdown stuck on a hung close
  // needs start() and a kept result instead. The first dereference reaches the holder, the second
  // the value.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto out = start(io, std::move(task));
    drain(io);
    EXPECT_TRUE(out->has_value()) << "task did not complete";
    return std::move(**out);
  }
  // Chosen over the template for void tasks, which have no value to move out.
  void run(asio::awaitable<void> task) {
    auto out = start(io, std::move(task));
    drain(io);
    EXPECT_TRUE(out->has_value()) << "task did not complete";
  }

  // A true result means the registration was accepted. The pointer inside is a separate matter: on
  // replacement it is the resource that was displaced.
  Result<std::shared_ptr<Resource>, ResourceRegistryError> add(ResourceRegistry& r, std::string key,
                                                               std::shared_ptr<Resource> res) {
    return run(r.register_resource(std::move(key), std::move(res)));
  }

  // Gives a visible placeholder for an absent field, so a log event that lost one fails the
  // comparison with a readable message.
  static std::string field(const log::Event& e, std::string_view key) {
    for (const auto& f : e.fields) {
      if (f.key == key) return f.value;
    }
    return "<missing>";
  }
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(RegistryTest, ReRegisteringAKeyReplacesInPlaceAndReturnsThePrevious) {
  ResourceRegistry registry(10, clock);
  auto a1 = make("A1");
  ASSERT_TRUE(add(registry, "A", a1));
  ASSERT_TRUE(add(registry, "B", make("B")));
  auto replaced = add(registry, "A", make("A2"));
  ASSERT_TRUE(replaced);
  // Compares pointers, so the very object registered first must come back, not an equal one.
  EXPECT_EQ(*replaced, a1);
  EXPECT_EQ(run(registry.count()), 2u);

  // A kept its first position, so it still closes last.
  run(registry.shutdown_all());
  // A1 is absent: the registry closes a displaced resource neither on replacement nor at shutdown.
  EXPECT_EQ(closed, (std::vector<std::string>{"B", "A2"}));
}

// The limit counts distinct keys. With A and B held, C would be a third and is refused, while a
// new B leaves the count at 2.
TEST_F(RegistryTest, CapacityRefusesNewKeysOnly) {
  ResourceRegistry registry(2, clock);
  ASSERT_TRUE(add(registry, "A", make("A")));
  ASSERT_TRUE(add(registry, "B", make("B")));

  auto refused = add(registry, "C", make("C"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ResourceRegistryError::Kind::CapacityExceeded);
  EXPECT_EQ(refused.error().max_entries(), 2u);
  EXPECT_EQ(refused.error().to_string(), "resource registry capacity exceeded (max 2 resources)");

  EXPECT_TRUE(add(registry, "B", make("B2")));  // existing key, registry full
  EXPECT_EQ(run(registry.count()), 2u);
}

// Zero is a real limit here, not a way of saying unlimited.
TEST_F(RegistryTest, ZeroCapacityRefusesEveryKey) {
  ResourceRegistry registry(0, clock);
  auto refused = add(registry, "A", make("A"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "resource registry capacity exceeded (max 0 resources)");
  EXPECT_EQ(run(registry.count()), 0u);
}

// Neither case nor the trailing space is folded away, so these make three entries.
TEST_F(RegistryTest, KeysCompareByteWise) {
  ResourceRegistry registry(10, clock);
  ASSERT_TRUE(add(registry, "pool", make("1")));
  ASSERT_TRUE(add(registry, "Pool", make("2")));
  ASSERT_TRUE(add(registry, "pool ", make("3")));
  EXPECT_EQ(run(registry.count()), 3u);
}

// ---------------------------------------------------------------------------
// Shutdown

TEST_F(RegistryTest, ShutdownClosesInReverseOrderAndEmptiesTheRegistry) {
  ResourceRegistry registry(ResourceRegistry::kDefaultMaxEntries, clock);
  for (const char* key : {"A", "B", "C"}) ASSERT_TRUE(add(registry, key, make(key)));
  run(registry.shutdown_all());
  EXPECT_EQ(closed, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(run(registry.count()), 0u);

  // Rebuilt from the log events and compared with the same order as the actual closes, so messages
  // and calls can't drift apart.
  std::vector<std::string> announced;
  for (const auto& e : sink->find("Shutting down resource")) {
    EXPECT_EQ(e.level, log::Level::Debug);
    EXPECT_EQ(e.target, "quorvel_core::resource");
    EXPECT_EQ(field(e, "resource_type"), "fake_pool");
    announced.push_back(field(e, "resource_key"));
  }
  EXPECT_EQ(announced, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_TRUE(sink->find(kFailed).empty());
  EXPECT_TRUE(sink->find(kTimedOut).empty());

  // The registry can be filled and emptied again.
  ASSERT_TRUE(add(registry, "D", make("D")));
  run(registry.shutdown_all());
  EXPECT_EQ(closed.back(), "D");
}

// Covers both ways a close can go wrong, a returned error and an exception. Neither may keep A,
// the last in line, from being closed.
TEST_F(RegistryTest, FailedClosesAreLoggedAndShutdownGoesOn) {
  ResourceRegistry registry(10, clock);
  ASSERT_TRUE(add(registry, "A", make("A")));
  ASSERT_TRUE(add(registry, "B", make("B", Behaviour::Fail)));
  ASSERT_TRUE(add(registry, "C", make("C", Behaviour::Throw)));
  run(registry.shutdown_all());
  EXPECT_EQ(closed, (std::vector<std::string>{"C", "B", "A"}));

  const auto failed = sink->find(kFailed);
  ASSERT_EQ(failed.size(), 2u);
  for (const auto& e : failed) {
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.target, "quorvel_core::resource");
    EXPECT_EQ(field(e, "resource_type"), "fake_pool");
  }
  EXPECT_EQ(field(failed[0], "resource_key"), "C");
  // Only a substring is required for the exception, whereas the returned error further down must
  // be logged word for word.
  EXPECT_NE(field(failed[0], "error").find("driver crashed"), std::string::npos);
  EXPECT_EQ(field(failed[1], "resource_key"), "B");
  EXPECT_EQ(field(failed[1], "error"), "connection reset");
}

TEST_F(RegistryTest, AHungCloseIsSkippedAfterThirtySeconds) {
  ResourceRegistry registry(10, clock);
  auto hung = make("B", Behaviour::Stubborn);
  ASSERT_TRUE(add(registry, "A", make("A")));
  ASSERT_TRUE(add(registry, "B", hung));
  ASSERT_TRUE(add(registry, "C", make("C")));

  // Started without run(), because this shutdown can't complete until the clock is advanced.
  auto shutdown = start(io, registry.shutdown_all());
  drain(io);
  // Closes run one at a time: C is done, B has begun and hangs, and A waits its turn.
  EXPECT_EQ(closed, (std::vector<std::string>{"C", "B"}));
  // The one sleeper is the timeout on B; the finished close of C has left none behind.
  EXPECT_EQ(clock.sleepers(), 1u);

  // Registration goes on while a close runs; the new entry stays registered.
  ASSERT_TRUE(add(registry, "D", make("D")));

  // 29 s and then 1 s more test both sides of the 30 s limit. Each advance needs a drain so that
  // woken tasks can run.
  clock.advance(29s);
  drain(io);
  EXPECT_FALSE(shutdown->has_value());
  EXPECT_TRUE(sink->find(kTimedOut).empty());

  clock.advance(1s);
  drain(io);
  ASSERT_TRUE(shutdown->has_value());
  EXPECT_EQ(closed, (std::vector<std::string>{"C", "B", "A"}));
  // The one left is D, since shutdown covers only what was registered when it began.
  EXPECT_EQ(run(registry.count()), 1u);

  const auto timed_out = sink->find(kTimedOut);
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0].level, log::Level::Warn);
  EXPECT_EQ(timed_out[0].target, "quorvel_core::resource");
  EXPECT_EQ(field(timed_out[0], "resource_key"), "B");
  EXPECT_EQ(field(timed_out[0], "resource_type"), "fake_pool");
  EXPECT_EQ(field(timed_out[0], "timeout_secs"), "30");
  // A timeout is reported under its own message and not as a failure too.
  EXPECT_TRUE(sink->find(kFailed).empty());

  // The abandoned close finishing late changes nothing.
  hung->release();
  drain(io);
  EXPECT_EQ(sink->find(kTimedOut).size(), 1u);
  EXPECT_TRUE(sink->find(kFailed).empty());
}

// ---------------------------------------------------------------------------
// The check of a runtime dropped without shutdown

constexpr std::string_view kLeakMessage =
    "Runtime dropped without calling shutdown() — 2 resource(s) may leak. Wait for Runtime::shutdown() to finish "
    "before dropping the runtime.";

TEST_F(RegistryTest, DropCheckReportsRemainingResourcesOnlyInsideAnAsyncContext) {
  auto registry = std::make_shared<ResourceRegistry>(10, clock);
  // Two entries, to match the number written into kLeakMessage.
  ASSERT_TRUE(add(*registry, "A", make("A")));
  ASSERT_TRUE(add(*registry, "B", make("B")));

  check_unreleased_resources(registry, std::nullopt);
  drain(io);
  EXPECT_TRUE(sink->find(kLeakMessage).empty());

  // With an executor the check becomes a task that runs later, hence the drain before the log is
  // read again.
  check_unreleased_resources(registry, io.get_executor());
  EXPECT_TRUE(sink->find(kLeakMessage).empty());  // spawned, never run on the caller's thread
  drain(io);
  const auto logged = sink->find(kLeakMessage);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Error);
  EXPECT_EQ(logged[0].target, "quorvel_core::runtime");
  EXPECT_EQ(field(logged[0], "remaining_resources"), "2");
  EXPECT_TRUE(closed.empty());  // the check closes nothing
  EXPECT_EQ(run(registry->count()), 2u);

  // Drops the earlier report, which would otherwise spoil the checks for silence below.
  sink->clear();
  run(registry->shutdown_all());
  check_unreleased_resources(registry, io.get_executor());
  drain(io);
  EXPECT_TRUE(sink->find(kLeakMessage).empty());
  // Looks at the level as well, so an error in different words, such as one reporting zero
  // resources, is caught too.
  for (const auto& e : sink->events()) EXPECT_NE(e.level, log::Level::Error) << e.to_string();
}

}  // namespace
}  // namespace quorvel::core
