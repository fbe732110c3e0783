// The express call frame (run_express) inside an embedded interpreter: the
// operation's first step sees the calling thread's clearance, reservoir
// binding and tenant-bypass authority although a runtime worker runs it,
// and the worker keeps none of them afterwards.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>

#include "bridge/async_runtime.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/reservoir/reservoir.hpp"
#include "zantoria/tenancy/bypass.hpp"

namespace {

namespace py = quorvel::python;
namespace zt = quorvel::zantoria;
using zt::DataClassification;

// The interpreter is set up once for the whole binary (pending_release_test.cpp);
// the main thread holds its lock.

struct Seen {
  DataClassification clearance = DataClassification::Public;
  std::optional<std::string> binding;
  const zt::tenancy::BypassAuthority* authority = nullptr;
  std::thread::id thread;
};

boost::asio::awaitable<quorvel::Result<Seen, zt::ZantoriaError>> observe() {
  Seen s{zt::current_caller_clearance(), zt::reservoir::current(),
         zt::tenancy::bypass::capture_bypass_context().authority.get(), std::this_thread::get_id()};
  co_return s;
}

struct NoGrant : zt::tenancy::BypassAuthority {
  std::optional<std::string> grant(const zt::TenantContext&) const override { return std::nullopt; }
};

py::ExpressState connect() {
  auto rt = py::make_shared_runtime(2, "qv-frame-test");
  EXPECT_TRUE(rt);
  auto ex = py::block_on(**rt, zt::ZantoriaExpress::create_new("sqlite::memory:", true));
  EXPECT_TRUE(ex) << ex.error().to_string();
  return py::ExpressState{py::GuardedRuntime(std::move(*rt)), std::move(*ex)};
}

TEST(ExpressFrame, FirstStepRunsWithTheCallersContextOnAWorker) {
  py::ExpressState state = connect();
  auto authority = std::make_shared<NoGrant>();
  {
    zt::CallerClearanceGuard clearance(DataClassification::PII);
    zt::reservoir::ThreadBinding binding("reservoir-a");
    zt::tenancy::bypass::BypassScope bypass(authority, nullptr);
    auto seen = py::run_express(state, [](zt::ZantoriaExpress&) { return observe(); });
    ASSERT_TRUE(seen && *seen);
    EXPECT_NE((*seen)->thread, std::this_thread::get_id()) << "the runtime runs the operation";
    EXPECT_EQ((*seen)->clearance, DataClassification::PII);
    EXPECT_EQ((*seen)->binding, std::optional<std::string>("reservoir-a"));
    EXPECT_EQ((*seen)->authority, authority.get());
  }
  // A caller with nothing installed: the workers kept nothing of the last call.
  for (int i = 0; i < 8; ++i) {
    auto seen = py::run_express(state, [](zt::ZantoriaExpress&) { return observe(); });
    ASSERT_TRUE(seen && *seen);
    EXPECT_EQ((*seen)->clearance, DataClassification::Public);
    EXPECT_EQ((*seen)->binding, std::nullopt);
    EXPECT_EQ((*seen)->authority, nullptr);
  }
}

// The two other ways of the bridge: from inside a current-thread runtime
// (a side thread waits) and from a worker of another runtime (it blocks in
// place); the first step sees the caller's clearance in both.
TEST(ExpressFrame, EveryWayOfTheBridgeCarriesTheCallersClearance) {
  py::ExpressState state = connect();
  {
    boost::asio::io_context own;
    py::CurrentThreadRuntimeScope inside(own);
    zt::CallerClearanceGuard clearance(DataClassification::Sensitive);
    auto seen = py::run_express(state, [](zt::ZantoriaExpress&) { return observe(); });
    ASSERT_TRUE(seen && *seen);
    EXPECT_NE((*seen)->thread, std::this_thread::get_id());
    EXPECT_EQ((*seen)->clearance, DataClassification::Sensitive);
  }

  auto other = py::make_shared_runtime(1, "qv-frame-other");
  ASSERT_TRUE(other);
  std::promise<std::optional<Seen>> done;
  std::thread::id worker;
  boost::asio::post((*other)->io(), [&] {
    worker = std::this_thread::get_id();
    py::frame::GilAcquire gil;
    zt::CallerClearanceGuard clearance(DataClassification::GDPR);
    auto seen = py::run_express(state, [](zt::ZantoriaExpress&) { return observe(); });
    done.set_value(seen && *seen ? std::optional<Seen>(**seen) : std::nullopt);
  });
  std::optional<Seen> seen;
  {
    py::frame::GilRelease release;  // the worker needs the lock for its call
    seen = done.get_future().get();
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->thread, worker) << "a worker of another runtime runs the operation in place";
  EXPECT_EQ(seen->clearance, DataClassification::GDPR);
}

TEST(ExpressFrame, TheOperationHoldsTheExpressObjectOnlyWhileItRuns) {
  py::ExpressState state = connect();
  auto seen = py::run_express(state, [](zt::ZantoriaExpress& ex) { return ex.create_tables(); });
  ASSERT_TRUE(seen && *seen);
  // Unshared again once the call returns: registration checks exactly this.
  EXPECT_EQ(state.express.use_count(), 1);
}

}  // namespace
