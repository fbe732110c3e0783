/*
 * Checks the in-memory stores for envelopes, vacancy designations, access policies and held
 * actions, mainly at their capacity of kMaxStoreEntries. The stores differ when full: envelope and
 * bridge maps refuse a new key, while the vacancy store drops its least recently written entry.
 * Small builders make records that differ only in their key, and tests fill a store to the brim
 * before probing it. The last test runs sixteen threads over three stores and reconciles what the
 * threads recorded with what the stores list.
 */
#include "governance/store/governance_stores.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::governance {
namespace {

// Only the address matters to these tests, so the role is also recorded as its own setter. The
// address must parse, because the result is dereferenced unchecked.
RoleEnvelope role_envelope(std::string_view address) {
  RoleEnvelope e;
  e.role_address = *Address::parse(address);
  e.set_by = e.role_address;
  return e;
}

TaskEnvelope task_envelope(std::string id) {
  TaskEnvelope t;
  t.task_id = std::move(id);
  t.role_address = *Address::parse("R1");
  return t;
}

VacancyDesignation designation(std::string_view address) {
  VacancyDesignation d;
  d.role_address = *Address::parse(address);
  return d;
}

// Numbering starts at one, so index 0 gives R1 and index 9999 gives R10000.
std::string role_address(std::size_t i) { return "R" + std::to_string(i + 1); }

TEST(EnvelopeStore, AFullMapRefusesNewKeysButTakesResaves) {
  MemoryEnvelopeStore store;
  ASSERT_TRUE(store.save_task_envelope(task_envelope("t1")));
  // Fills the role map exactly, with R1 to R10000. D1-R1 is therefore a new key and would be item
  // 10001.
  for (std::size_t i = 0; i < kMaxStoreEntries; ++i) ASSERT_TRUE(store.save_role_envelope(role_envelope(role_address(i))));
  auto refused = store.save_role_envelope(role_envelope("D1-R1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "store capacity exceeded: 10001 items (max 10000)");
  EXPECT_TRUE(store.get_role_envelope(*Address::parse("R1"))->has_value());  // nothing evicted
  RoleEnvelope again = role_envelope("R1");
  again.version = 9;
  // R1 is already stored, so saving it again replaces the record without needing a place, even in
  // a full map.
  ASSERT_TRUE(store.save_role_envelope(again));
  // Parsing normalises spaces and case, so this reaches the same key as R1.
  EXPECT_EQ(store.get_role_envelope(*Address::parse(" r1 "))->value().version, 9u);
  EXPECT_EQ(store.list_role_envelopes()->size(), kMaxStoreEntries);
  EXPECT_EQ(store.list_task_envelopes()->size(), 1u);
  // Role and task envelopes are bounded separately, so a task still fits while the role map is
  // full.
  ASSERT_TRUE(store.save_task_envelope(task_envelope("t2")));
  // A removed key frees its place.
  ASSERT_TRUE(store.delete_task_envelope("t1"));
  // Deleting an unknown id succeeds and removes nothing, which leaves t2 as the single entry.
  ASSERT_TRUE(store.delete_task_envelope("never"));
  EXPECT_EQ(store.list_task_envelopes()->size(), 1u);
}

TEST(EnvelopeStore, OrderBatchReadsAndExpiredRecords) {
  MemoryEnvelopeStore store;
  for (std::string_view a : {"D1-R2", "D1-R10", "D1-R1", "D1-R1-T1-R1"}) ASSERT_TRUE(store.save_role_envelope(role_envelope(a)));
  std::vector<std::string> keys;
  // Kept in a variable so that the loop does not run over a list inside a destroyed temporary.
  const std::vector<RoleEnvelope> listed = *store.list_role_envelopes();
  for (const RoleEnvelope& e : listed) keys.push_back(e.role_address.render());
  // Listing follows the rendered text, not the numbers: D1-R10 comes before D1-R2, and D1-R1-T1-R1
  // before D1-R10 because a hyphen sorts below a digit.
  EXPECT_EQ(keys, (std::vector<std::string>{"D1-R1", "D1-R1-T1-R1", "D1-R10", "D1-R2"}));
  // The batch read keeps the order of the request and skips addresses with no record, so three
  // requests yield two results.
  const std::vector<Address> wanted{*Address::parse("D1-R2"), *Address::parse("D9-R9"), *Address::parse("D1-R1")};
  auto batch = store.get_role_envelopes(wanted);
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].role_address.render(), "D1-R2");
  EXPECT_EQ((*batch)[1].role_address.render(), "D1-R1");
  TaskEnvelope old = task_envelope("t");
  old.expires_at = *UtcDateTime::from_civil(2000, 1, 1);
  ASSERT_TRUE(store.save_task_envelope(old));
  // The store returns records long past their expiry. Whoever reads one has to judge the date.
  EXPECT_TRUE(store.get_task_envelope("t")->has_value());
}

TEST(VacancyStore, EvictsTheLeastRecentlyWritten) {
  MemoryVacancyStore store;
  ASSERT_TRUE(store.save_designation(designation("D1-R1")));  // A
  ASSERT_TRUE(store.save_designation(designation("D1-R2")));  // B
  ASSERT_TRUE(store.save_designation(designation("D1-R1")));  // A again: B is now the oldest
  // Adds 9998 entries to the two above, which fills the store exactly without evicting anything
  // yet.
  for (std::size_t i = 0; i + 2 < kMaxStoreEntries; ++i) ASSERT_TRUE(store.save_designation(designation(role_address(i))));
  ASSERT_EQ(store.list_designations()->size(), kMaxStoreEntries);
  ASSERT_TRUE(store.save_designation(designation("D1-R1")));  // a re-save evicts nothing
  EXPECT_EQ(store.list_designations()->size(), kMaxStoreEntries);
  // A new key in a full store pushes out D1-R2, the oldest write. D1-R1 was stored first but
  // survives because saving it again renewed it.
  ASSERT_TRUE(store.save_designation(designation("D2-R1")));
  EXPECT_FALSE(store.get_designation("D1-R2")->has_value());
  EXPECT_TRUE(store.get_designation("D1-R1")->has_value());
  EXPECT_EQ(store.list_designations()->size(), kMaxStoreEntries);
}

TEST(AccessPolicyStore, UpdateKeepsItsPlaceAndUnknownIdsFail) {
  MemoryAccessPolicyStore store;
  // Updating an unknown id fails and must not create the bridge, as the empty list confirms.
  auto missing = store.update_bridge("x", VirnBridge{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: bridge 'x' not found");
  EXPECT_TRUE(store.list_bridges()->empty());
  VirnBridge b;
  b.id = "b";
  ASSERT_TRUE(store.save_bridge(b));
  b.scope = "wider";
  ASSERT_TRUE(store.update_bridge("b", b));
  EXPECT_EQ(store.get_bridge("b")->value().scope, "wider");
  // 9999 bridges plus b reach the bound. Had the update taken a second place, the last of these
  // saves would fail.
  for (std::size_t i = 0; i + 1 < kMaxStoreEntries; ++i) {
    VirnBridge other;
    other.id = "k" + std::to_string(i);
    ASSERT_TRUE(store.save_bridge(other));
  }
  VirnBridge extra;
  extra.id = "z";
  EXPECT_FALSE(store.save_bridge(extra));
  KnowledgeSharePolicy p;
  p.id = "p";
  EXPECT_TRUE(store.save_ksp(p));  // the policy map has its own bound
}

TEST(HeldActionStore, NumbersStatesAndListings) {
  MemoryHeldActionStore store;
  // The store assigns the numbers itself, starting at 1, and writes them into the record.
  EXPECT_EQ(*store.insert_held_action({}), 1u);
  EXPECT_EQ(*store.insert_held_action({}), 2u);
  EXPECT_EQ(store.get_held_action(2)->value().action_id, 2u);
  ASSERT_TRUE(store.set_held_action_state(1, ApprovalState{ApprovalState::Approved{"boss", {}}}));
  // With true, only actions still pending are listed, so the approved one drops out. With false,
  // both come back in number order.
  auto pending = *store.list_held_actions(true);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].action_id, 2u);
  auto all = *store.list_held_actions(false);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].action_id, 1u);
  // Changing the state of an unknown number is an error and not an insert.
  auto missing = store.set_held_action_state(99, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "not found: held action 99");
}

// Sixteen threads mixing writes, reads and state changes on one set of stores.
TEST(GovernanceStores, ConcurrentUseLosesNothing) {
  MemoryEnvelopeStore envelopes;
  MemoryHeldActionStore held;
  MemoryVacancyStore vacancies;
  std::atomic<bool> stop{false};
  // Sized before the threads start, and each thread appends only to its own inner list, so no lock
  // is needed.
  std::vector<std::vector<std::uint64_t>> numbers(16);
  std::atomic<std::uint64_t> state_changes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      std::uint64_t i = 0;
      // Relaxed order is enough because the flag carries no other data. Results are read only
      // after the joins.
      while (!stop.load(std::memory_order_relaxed)) {
        ++i;
        auto n = held.insert_held_action({});
        ASSERT_TRUE(n);
        numbers[static_cast<std::size_t>(t)].push_back(*n);
        // Every second action is rejected, each by the thread that inserted it, so no action is
        // counted twice.
        if (i % 2 == 0) {
          ASSERT_TRUE(held.set_held_action_state(*n, ApprovalState{ApprovalState::Rejected{"r", {}, "no"}}));
          state_changes.fetch_add(1);
        }
        // Each thread has its own department, so threads never write the same address. The role
        // number cycles through 20000 values, twice the capacity, so a long enough run reaches the
        // bound.
        const std::string address = "D" + std::to_string(t + 1) + "-R" + std::to_string(i % 20000 + 1);
        auto saved = envelopes.save_role_envelope(role_envelope(address));
        // Once full, the envelope store may refuse new keys, but no other error is acceptable. The
        // vacancy store evicts instead, so its save must succeed every time.
        ASSERT_TRUE(saved || saved.error().kind() == StoreError::Kind::CapacityExceeded);
        ASSERT_TRUE(vacancies.save_designation(designation(address)));
        // Tests that the read itself succeeds. The record may be absent if the save was refused.
        ASSERT_TRUE(envelopes.get_role_envelope(*Address::parse(address)));
        ASSERT_LE(vacancies.list_designations()->size(), kMaxStoreEntries);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (std::thread& th : threads) th.join();
  std::set<std::uint64_t> given;
  std::size_t total = 0;
  for (const auto& list : numbers) {
    total += list.size();
    given.insert(list.begin(), list.end());
  }
  // A set drops duplicates, so equal sizes prove that all the numbers are distinct.
  EXPECT_EQ(given.size(), total);  // no number twice
  const auto all = *held.list_held_actions(false);
  EXPECT_EQ(all.size(), total);  // none lost
  const auto pending = *held.list_held_actions(true);
  EXPECT_EQ(all.size() - pending.size(), state_changes.load());  // every state change seen
  EXPECT_LE(envelopes.list_role_envelopes()->size(), kMaxStoreEntries);
  EXPECT_LE(vacancies.list_designations()->size(), kMaxStoreEntries);
}

}  // namespace
}  // namespace quorvel::governance
