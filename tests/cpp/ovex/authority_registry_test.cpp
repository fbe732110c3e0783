/*
 * Exercises a registry of authorities keyed by organisation id, in which registering only inserts
 * and replacing only overwrites. Refusals must leave the stored entry as it was, and the log
 * events for a refused register and a successful replace are read back through a capture sink. The
 * last test runs register, lookup and replace from several threads on a shared set of ids.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "ovex/authority/authority_registry.hpp"

namespace quorvel::ovex::authority {
namespace {

using records::Capability;

// The key is one digit repeated 64 times, so a test can tell from the digit which call stored an
// entry, and a key with mixed digits would reveal a half-written one.
OrganizationalAuthority authority(std::string org, char key_digit = 'a') {
  return {std::move(org), std::string(64, key_digit), {Capability::LlmCall, Capability::ToolCall}};
}

// Returns a marker for a missing field, so a comparison fails with readable output.
std::string field(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

TEST(AuthorityRegistry, SecondRegisterIsRefusedWarnedAndKeepsTheFirst) {
  // Installed before the calls under test, so that the sink is in place when the warning is
  // logged.
  auto capture = common::log::CaptureSink::install();
  AuthorityRegistry reg;
  ASSERT_TRUE(reg.register_authority(authority("acme", 'a')));
  auto again = reg.register_authority(authority("acme", 'b'));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "authority for org_id 'acme' already registered; use replace(force_replace=true) to intentionally rotate");
  EXPECT_EQ(reg.lookup("acme")->public_key_hex, std::string(64, 'a'));
  const auto warned = capture->find(
      "register() refused — entry already exists; use replace(force_replace=true) for intentional rotation");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, kAuthorityRegistryTarget);
  EXPECT_EQ(field(warned[0], "event"), "register.hijack_attempt");
  EXPECT_EQ(field(warned[0], "org_id"), "acme");
}

TEST(AuthorityRegistry, ReplaceChecksForceThenIdThenPresence) {
  AuthorityRegistry reg;
  ASSERT_TRUE(reg.register_authority(authority("acme", 'a')));
  struct Case {
    std::string org_id;
    OrganizationalAuthority with;
    bool force;
    std::string error;
  } cases[] = {
      {"acme", authority("acme", 'a'), false,
       "replace() refused for org_id 'acme' — pass force_replace=true to acknowledge that the existing authority "
       "will be overwritten"},
      // Without force the mismatch is not looked at.
      {"acme", authority("b", 'b'), false,
       "replace() refused for org_id 'acme' — pass force_replace=true to acknowledge that the existing authority "
       "will be overwritten"},
      {"acme", authority("b", 'b'), true,
       "invalid configuration: replace() refused — authority.org_id='b' does not match org_id='acme' argument"},
      {"x", authority("x", 'b'), true, "no existing authority for org_id 'x' — use register() for fresh inserts"},
  };
  for (auto& c : cases) {
    auto r = reg.replace(c.org_id, c.with, c.force);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // The refused calls changed nothing: "x" was not inserted by replace, and "acme" still has its
  // first key.
  EXPECT_FALSE(reg.contains("x"));
  EXPECT_EQ(reg.lookup("acme")->public_key_hex, std::string(64, 'a'));

  auto capture = common::log::CaptureSink::install();
  ASSERT_TRUE(reg.replace("acme", authority("acme", 'c'), true));
  EXPECT_EQ(reg.lookup("acme")->public_key_hex, std::string(64, 'c'));
  const auto logged = capture->find("authority replaced via force_replace=true");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, common::log::Level::Info);
  EXPECT_EQ(field(logged[0], "event"), "replace.ok");
  EXPECT_EQ(field(logged[0], "org_id"), "acme");
}

TEST(AuthorityRegistry, ListsInByteOrderAndUnregistersOnce) {
  AuthorityRegistry reg;
  for (const char* id : {"b", "a", "B"}) ASSERT_TRUE(reg.register_authority(authority(id)));
  // Byte order puts upper case first: 'B' is 0x42 and 'a' is 0x61.
  EXPECT_EQ(reg.list_orgs(), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(reg.count(), 3u);
  EXPECT_EQ(reg.unregister("a"), authority("a"));
  EXPECT_EQ(reg.unregister("a"), std::nullopt);
  EXPECT_FALSE(reg.contains("a"));
  EXPECT_EQ(reg.count(), 2u);
  // An id is free again once unregistered.
  EXPECT_TRUE(reg.register_authority(authority("a")));
}

TEST(AuthorityRegistry, ConcurrentRegistersOfOneIdHaveOneWinner) {
  AuthorityRegistry reg;
  std::atomic<int> wins{0};
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        const std::string id = "org-" + std::to_string(i % 50);
        // Mixes the three operations so that they overlap on the same 50 ids. An id recurs every
        // 50 steps, and 50 is no multiple of 3, so each thread gets to register each id at some
        // point.
        switch ((i + t) % 3) {
          case 0:
            if (reg.register_authority(authority(id, static_cast<char>('a' + t)))) ++wins;
            break;
          case 1:
            // An empty lookup is fine, as the id may not be registered yet. A found entry must be
            // whole: matching id, uniform key and two capabilities.
            if (auto a = reg.lookup(id)) {
              if (a->org_id != id || a->public_key_hex != std::string(64, a->public_key_hex[0]) ||
                  a->capabilities.size() != 2)
                torn = true;
            }
            break;
          default:
            (void)reg.replace(id, authority(id, static_cast<char>('a' + t)), true);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Nothing is unregistered and replace does not insert, so each of the 50 ids can be won exactly
  // once.
  EXPECT_EQ(wins.load(), 50);
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(reg.count(), 50u);
}

}  // namespace
}  // namespace quorvel::ovex::authority
