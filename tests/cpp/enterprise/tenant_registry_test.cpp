#include "enterprise/tenancy/tenant_registry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"

namespace quorvel::enterprise::tenancy {
namespace {

namespace asio = boost::asio;

class TenantRegistryTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    return common::async::run_blocking(io_, std::move(task));
  }

  asio::io_context io_;
  TenantRegistry registry_;
};

TEST_F(TenantRegistryTest, RecordDefaultsBuildersAndStatusNames) {
  TenantInfo fresh("t1", "Acme");
  EXPECT_EQ(fresh.status, TenantStatus::Active);
  EXPECT_FALSE(fresh.plan);
  EXPECT_TRUE(fresh.metadata.empty());
  TenantInfo built = TenantInfo("t2", "Beta")
                         .with_status(TenantStatus::Suspended)
                         .with_plan("pro")
                         .with_metadata("region", core::Value("eu"))
                         .with_metadata("region", core::Value("us"));
  EXPECT_EQ(built.plan, "pro");
  EXPECT_EQ(built.metadata.size(), 1u);
  EXPECT_EQ(built.metadata.get("region")->as_string()->view(), "us");
  EXPECT_EQ(tenant_status_name(TenantStatus::Active), "active");
  EXPECT_EQ(tenant_status_name(TenantStatus::Suspended), "suspended");
  EXPECT_EQ(tenant_status_name(TenantStatus::PendingDeletion), "pending_deletion");
}

TEST_F(TenantRegistryTest, DuplicateIsRefusedAndTheFirstRecordStays) {
  ASSERT_TRUE(run(registry_.register_tenant(TenantInfo("t1", "First"))));
  auto again = run(registry_.register_tenant(TenantInfo("t1", "Second")));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), EnterpriseError::Kind::RbacPolicyError);
  EXPECT_EQ(again.error().to_string(), "RBAC policy error: tenant 't1' already exists");
  EXPECT_EQ(run(registry_.get("t1"))->name, "First");
  EXPECT_EQ(run(registry_.tenant_count()), 1u);
  // Ids are compared exactly.
  ASSERT_TRUE(run(registry_.register_tenant(TenantInfo("T1", "Upper"))));
  EXPECT_EQ(run(registry_.get("T1"))->name, "Upper");
  EXPECT_EQ(run(registry_.tenant_count()), 2u);
}

TEST_F(TenantRegistryTest, OnlyActiveTenantsAreActive) {
  struct Row {
    const char* id;
    TenantStatus status;
    bool active;
  } rows[] = {{"a", TenantStatus::Active, true},
              {"s", TenantStatus::Suspended, false},
              {"p", TenantStatus::PendingDeletion, false}};
  for (const auto& row : rows) {
    ASSERT_TRUE(run(registry_.register_tenant(TenantInfo(row.id, "n").with_status(row.status))));
    auto got = run(registry_.get(row.id));
    ASSERT_TRUE(got) << row.id;
    EXPECT_EQ(got->status, row.status);
    EXPECT_EQ(run(registry_.is_active(row.id)), row.active) << row.id;
  }
  EXPECT_FALSE(run(registry_.is_active("unknown")));
  EXPECT_FALSE(run(registry_.get("unknown")));
  auto ids = run(registry_.list_all());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "p", "s"}));
}

TEST_F(TenantRegistryTest, DeactivateRemovesAndFreesTheId) {
  auto missing = run(registry_.deactivate("t1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Tenant not found: t1");

  TenantInfo stored = TenantInfo("t1", "Acme").with_status(TenantStatus::Suspended).with_plan("free");
  ASSERT_TRUE(run(registry_.register_tenant(stored)));
  auto removed = run(registry_.deactivate("t1"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, stored);  // as it was stored, status unchanged
  EXPECT_FALSE(run(registry_.get("t1")));
  EXPECT_FALSE(run(registry_.is_active("t1")));
  EXPECT_EQ(run(registry_.tenant_count()), 0u);
  EXPECT_TRUE(run(registry_.list_all()).empty());
  auto twice = run(registry_.deactivate("t1"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "Tenant not found: t1");

  ASSERT_TRUE(run(registry_.register_tenant(TenantInfo("t1", "Reborn"))));
  EXPECT_EQ(run(registry_.get("t1"))->name, "Reborn");
  EXPECT_TRUE(run(registry_.is_active("t1")));
}

// The duplicate check and the insertion are one step: of 32 threads
// registering the same id at once, exactly one wins.
TEST_F(TenantRegistryTest, ConcurrentRegistrationsOfOneIdHaveOneWinner) {
  constexpr int kThreads = 32;
  std::atomic<int> ready{0};
  std::atomic<int> won{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  // One io_context a thread, alive until every thread is joined: a lock
  // released on one thread still touches the woken waiter's io_context
  // after handing it the wake-up.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int t = 0; t < kThreads; ++t) ios.push_back(std::make_unique<asio::io_context>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context& io = *ios[t];
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      auto r = common::async::run_blocking(io, registry_.register_tenant(TenantInfo("shared", std::to_string(t))));
      if (r) {
        won.fetch_add(1);
      } else if (r.error().to_string() == "RBAC policy error: tenant 'shared' already exists") {
        refused.fetch_add(1);
      } else {
        other.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(run(registry_.tenant_count()), 1u);
}

TEST_F(TenantRegistryTest, ReadersAndWritersFromManyThreadsAgree) {
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  // One io_context a thread, alive until every thread is joined: a lock
  // released on one thread still touches the woken waiter's io_context
  // after handing it the wake-up.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int t = 0; t < kThreads; ++t) ios.push_back(std::make_unique<asio::io_context>());
  std::vector<std::thread> threads;
  std::atomic<int> faults{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context& io = *ios[t];
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        if (!common::async::run_blocking(io, registry_.register_tenant(TenantInfo(id, "n")))) ++faults;
        if (!common::async::run_blocking(io, registry_.is_active(id))) ++faults;
        if (i % 2 == 0 && !common::async::run_blocking(io, registry_.deactivate(id))) ++faults;
        (void)common::async::run_blocking(io, registry_.list_all());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(run(registry_.tenant_count()), static_cast<std::uint64_t>(kThreads * kEach / 2));
}

}  // namespace
}  // namespace quorvel::enterprise::tenancy
