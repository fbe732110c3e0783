// The static service registry and its round-robin balancer: replacement,
// empty lists, byte-ordered names, one counter shared across services, and
// picks from many threads spread evenly.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vorda/clients/service_registry.hpp"

namespace quorvel::vorda::clients {
namespace {

using Urls = std::vector<std::string>;

std::string pick(const LoadBalancer& balancer, std::string_view name) {
  auto picked = balancer.pick(name);
  EXPECT_TRUE(picked);
  return picked && *picked ? **picked : "<none>";
}

TEST(ServiceRegistryTest, RegisterReplacesAndDeregisterRemoves) {
  const ServiceRegistry registry;
  EXPECT_EQ(registry.to_string(), "ServiceRegistry(service_count=0)");
  ASSERT_TRUE(registry.register_("billing", {"https://b1", "https://b1"}));
  ASSERT_TRUE(registry.register_("billing", {"https://b2"}));
  EXPECT_EQ(*registry.service_count(), 1u);
  EXPECT_EQ(*registry.resolve("billing"), Urls{"https://b2"});
  EXPECT_EQ(*registry.resolve("Billing"), std::nullopt);
  ASSERT_TRUE(registry.register_("empty", {}));
  EXPECT_EQ(*registry.resolve("empty"), Urls{});
  EXPECT_EQ(*registry.service_count(), 2u);
  EXPECT_EQ(registry.to_string(), "ServiceRegistry(service_count=2)");
  // A copy is a handle on the same map.
  const ServiceRegistry copy = registry;
  EXPECT_EQ(*copy.deregister("billing"), Urls{"https://b2"});
  EXPECT_EQ(*registry.deregister("billing"), std::nullopt);
  EXPECT_EQ(*registry.deregister("never"), std::nullopt);
  EXPECT_EQ(*registry.service_count(), 1u);
}

TEST(ServiceRegistryTest, NamesListInByteOrder) {
  const ServiceRegistry registry;
  for (const std::string name : {"users", "Auth", "billing", "empty"}) {
    ASSERT_TRUE(registry.register_(name, name == "empty" ? Urls{} : Urls{"https://" + name}));
  }
  EXPECT_EQ(*registry.service_names(), (Urls{"Auth", "billing", "empty", "users"}));
}

TEST(LoadBalancerTest, OneCounterRotatesThroughEveryService) {
  const ServiceRegistry registry;
  ASSERT_TRUE(registry.register_("a", {"A", "B"}));
  ASSERT_TRUE(registry.register_("c", {"C", "D"}));
  ASSERT_TRUE(registry.register_("none", {}));
  const LoadBalancer balancer(registry);
  EXPECT_EQ(pick(balancer, "a"), "A");
  EXPECT_EQ(pick(balancer, "a"), "B");
  EXPECT_EQ(pick(balancer, "a"), "A");
  EXPECT_EQ(pick(balancer, "a"), "B");
  // Unknown and empty services leave the counter where it is.
  EXPECT_EQ(pick(balancer, "none"), "<none>");
  EXPECT_EQ(pick(balancer, "missing"), "<none>");
  const LoadBalancer shared(registry);
  EXPECT_EQ(pick(shared, "a"), "A");
  EXPECT_EQ(pick(shared, "c"), "D");
  EXPECT_EQ(pick(shared, "a"), "A");
  // A second balancer keeps its own rotation.
  EXPECT_EQ(pick(balancer, "a"), "A");
  // After a shrink the counter goes on modulo the new length.
  ASSERT_TRUE(registry.register_("three", {"X", "Y", "Z"}));
  EXPECT_EQ(pick(balancer, "three"), "Z");  // counter 5
  ASSERT_TRUE(registry.register_("three", {"X", "Y"}));
  EXPECT_EQ(pick(balancer, "three"), "X");  // counter 6
}

TEST(LoadBalancerTest, PicksFromManyThreadsSpreadEvenly) {
  const ServiceRegistry registry;
  const Urls urls = {"u0", "u1", "u2", "u3", "u4", "u5", "u6"};
  ASSERT_TRUE(registry.register_("svc", urls));
  const LoadBalancer balancer(registry);
  constexpr int kThreads = 8;
  constexpr int kPicks = 10'000;
  std::vector<std::map<std::string, int>> counts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPicks; ++i) {
        auto picked = balancer.pick("svc");
        if (picked && *picked) ++counts[t][**picked];
      }
    });
  }
  // Writers meanwhile leave the readers a whole list each time.
  // (EXPECT: an early return would leave the threads unjoined.)
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(registry.register_("other", {"o" + std::to_string(i)}));
  for (auto& th : threads) th.join();
  std::map<std::string, int> total;
  for (const auto& c : counts) {
    for (const auto& [url, n] : c) total[url] += n;
  }
  ASSERT_EQ(total.size(), urls.size());
  int lowest = kThreads * kPicks;
  int highest = 0;
  int sum = 0;
  for (const auto& [url, n] : total) {
    lowest = std::min(lowest, n);
    highest = std::max(highest, n);
    sum += n;
  }
  EXPECT_EQ(sum, kThreads * kPicks);
  EXPECT_LE(highest - lowest, 1);
}

}  // namespace
}  // namespace quorvel::vorda::clients
