/*
 * Runs a real GovernanceEngine, built from a small fixed organisation, through envelope writes,
 * context lookups, vacancy handling and concurrent use. Each test starts from its own engine, so
 * stored envelopes, clearances and designations do not carry over between tests. Within a test the
 * order of calls matters, because every write is judged against what earlier writes stored and
 * later assertions depend on it. A captured log shows which writes invalidated cached envelopes,
 * and an injected clock decides when a designation lapses.
 */
#include "governance/engine/governance_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace quorvel::governance {
namespace {

using namespace ovex::envelope;

RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = std::move(id);
  // Copied from the member, since the parameter has already been moved from.
  r.name = r.id;
  return r;
}

// cto heads D1 (D1-R1) with dev1 at D1-R1-R2; team lead1 at D1-R1-T1-R1 with
// m1 at D1-R1-T1-R1-R2; a vacant boss heads D2 with w under it.
OrgDefinition definition() {
  DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  // The config names the head by role id only. Addresses such as D1-R1 are worked out by the
  // engine.
  d1.head_role_id = "cto";
  d1.roles = {role("cto"), role("dev1")};
  d1.teams = {TeamConfig{"t1", "T", "lead1", {role("lead1"), role("m1")}}};
  DepartmentConfig d2;
  d2.id = "d2";
  d2.name = "Ops";
  d2.head_role_id = "boss";
  RoleConfig boss = role("boss");
  boss.is_vacant = true;
  // Together with the vacancy this suspends w, who sits under boss at D2-R1-R2. The boss role
  // itself counts as vacant, not suspended.
  boss.auto_suspend_on_vacancy = true;
  d2.roles = {boss, role("w")};
  return {"o", "Org", {d1, d2}};
}

// Builds a financial and operational envelope whose second money limit is ten times the first, so
// 500 also gives 5000 and one argument widens or tightens both. The address is dereferenced
// unchecked and must parse.
RoleEnvelope envelope_at(std::string_view address, std::uint64_t max_tx, std::vector<std::string> ops = {"read"},
                         std::uint64_t version = 1) {
  RoleEnvelope r;
  r.role_address = *Address::parse(address);
  r.set_by = *Address::parse("D1-R1");
  r.version = version;
  r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  r.envelope.dimensions.financial = FinancialConstraints{max_tx, max_tx * 10, std::nullopt, 0, {}, true, std::nullopt};
  r.envelope.dimensions.operational = OperationalConstraints{std::move(ops), {}, {}, std::nullopt, {}};
  return r;
}

// Moves the engine out of the temporary result. The result is not checked, so definition() has to
// stay valid.
GovernanceEngine engine() { return std::move(*GovernanceEngine::create(definition())); }

TEST(GovernanceEngine, EnvelopesAreCheckedAgainstTheNearestAncestorOnly) {
  GovernanceEngine e = engine();
  // Installed after the engine is built, so events from construction cannot enter the counts
  // below.
  auto capture = common::log::CaptureSink::install();
  ASSERT_TRUE(e.set_role_envelope(envelope_at("D1-R1-T1-R1", 500)));  // no ancestor envelope: no check
  ASSERT_TRUE(e.set_role_envelope(envelope_at("D1-R1", 100)));         // ancestors are never compared with children
  ASSERT_TRUE(e.set_role_envelope(envelope_at("D1-R1-T1-R1-R2", 400)));  // nearest is the lead's 500
  // 600 exceeds the lead's 500, and the message names the lead. The root's 100 is not the limit
  // used, or the 400 above would have failed as well.
  auto wider = e.set_role_envelope(envelope_at("D1-R1-T1-R1-R2", 600));
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error().message(),
            "monotonic tightening violation: role D1-R1-T1-R1-R2 widens ancestor D1-R1-T1-R1: financial widening: "
            "max_transaction_cents: child 600 > parent 500");
  // The address is well formed but names no role in the organisation.
  EXPECT_EQ(e.set_role_envelope(envelope_at("D9-R1", 1)).error().message(), "role not found: 'D9-R1'");
  // 50 fits under D1-R1's 100, so only the denied entry can cause this refusal.
  RoleEnvelope inert = envelope_at("D1-R1-R2", 50);
  inert.envelope.dimensions.operational->denied_operations = {"GET /%61dmin"};
  EXPECT_TRUE(e.set_role_envelope(inert).error().message().starts_with(
      "governance: unusable denied_operations entry: `GET /%61dmin`"));
  // NaN makes every ordered comparison false, so a plain child > parent test would let it through.
  // The engine has to refuse it explicitly.
  RoleEnvelope nan = envelope_at("D1-R1-R2", 50);
  nan.envelope.gradient_thresholds = GradientThresholds{NAN, 0.5, 0.9, std::nullopt};
  EXPECT_TRUE(e.set_role_envelope(nan).error().message().starts_with(
      "action refused: envelope gradient_thresholds cannot be compared against: "));
  const auto events = capture->find("envelope_cache.invalidate_subtree");
  // Three writes were accepted and four refused, so a refused write leaves no invalidation event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].target, "virn.n2");
  EXPECT_EQ(events[0].fields[1].value, "set_role_envelope");

  // The effective envelope composes the chain; the lead's 500 yields to the root's 100.
  auto snap = e.compute_envelope("D1-R1-T1-R1-R2");
  ASSERT_TRUE(snap) << snap.error().message();
  // The chain holds 100, 500 and 400, and the smallest wins even though the lower envelopes were
  // accepted with larger limits.
  EXPECT_EQ(snap->envelope.dimensions.financial->max_transaction_cents, 100u);
  EXPECT_EQ(snap->chain.size(), 3u);
  EXPECT_TRUE(*e.is_envelope_chain_current("D1-R1-T1-R1-R2", *snap));
  // Replacing the root envelope with version 2 makes the earlier snapshot stale for m1, although
  // m1's own envelope did not change.
  ASSERT_TRUE(e.set_role_envelope(envelope_at("D1-R1", 90, {"read"}, 2)));
  EXPECT_FALSE(*e.is_envelope_chain_current("D1-R1-T1-R1-R2", *snap));
  // A snapshot belongs to the chain it was computed from and is not current for a role in another
  // department.
  EXPECT_FALSE(*e.is_envelope_chain_current("D2-R1", *snap));
  // Drops the role writes, so the two counts at the end cover task operations only.
  capture->clear();
  TaskEnvelope task;
  task.task_id = "t";
  task.role_address = *Address::parse("D1-R1");
  // 95 would have fitted the old limit of 100 but not the 90 stored since. The check uses the
  // current role envelope.
  task.envelope = envelope_at("D1-R1", 95).envelope;
  EXPECT_EQ(e.set_task_envelope(task).error().message(),
            "monotonic tightening violation: task t widens role D1-R1: financial widening: max_transaction_cents: "
            "child 95 > parent 90");
  task.envelope = envelope_at("D1-R1", 10).envelope;
  ASSERT_TRUE(e.set_task_envelope(task));
  // Naming the task adds its envelope to the composition, so 10 applies instead of the role's 90.
  EXPECT_EQ(e.compute_envelope("D1-R1", "t")->envelope.dimensions.financial->max_transaction_cents, 10u);
  ASSERT_TRUE(e.delete_task_envelope("t"));
  // The accepted task write and the deletion together leave one invalidation of each kind. The
  // refused write adds none.
  EXPECT_EQ(capture->find("envelope_cache.invalidate_role").size(), 1u);
  EXPECT_EQ(capture->find("envelope_cache.invalidate_all").size(), 1u);
}

TEST(GovernanceEngine, ContextsWithoutEnvelopesAllowNothing) {
  GovernanceEngine e = engine();
  auto capture = common::log::CaptureSink::install();
  // With nothing stored on the path, computing an envelope is an error. Asking for a context still
  // succeeds, but that context permits no action and a warning is logged.
  EXPECT_EQ(e.compute_envelope("D2-R1-R2").error().message(),
            "missing ancestor envelope: empty envelope chain — cannot compute effective envelope");
  auto ctx = e.get_context("D2-R1-R2", TrustPostureLevel::Delegated);
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(ctx->is_action_allowed("read"));
  EXPECT_FALSE(ctx->effective_envelope);
  EXPECT_EQ(capture->events().back().level, common::log::Level::Warn);
  // An unknown role or unparsable text is an error here, unlike a known role that merely lacks an
  // envelope.
  EXPECT_EQ(e.get_context("D7-R1", TrustPostureLevel::Delegated).error().message(), "role not found: 'D7-R1'");
  EXPECT_FALSE(e.get_context("nonsense", TrustPostureLevel::Delegated));

  // The repeated and unsorted operations check that the context exposes them as a set: read,
  // write.
  ASSERT_TRUE(e.set_role_envelope(envelope_at("D1-R1", 100, {"write", "read", "read"})));
  ASSERT_TRUE(e.grant_clearance_by_identifier("D1-R1", ClassificationLevel::Secret));
  // Lower case is accepted here, while resolve_role_identifier refuses the same text in the next
  // test.
  auto c = e.get_context("d1-r1", TrustPostureLevel::Supervised);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->allowed_actions, (std::set<std::string>{"read", "write"}));
  EXPECT_EQ(c->clearance->role_id, "cto");  // stored under the role id the address names
  // The Supervised posture caps the granted Secret at Restricted, so Confidential is out of reach
  // and Public is not.
  EXPECT_EQ(c->effective_clearance, ClassificationLevel::Restricted);
  EXPECT_FALSE(c->has_clearance_for(ClassificationLevel::Confidential));
  EXPECT_TRUE(c->has_clearance_for(ClassificationLevel::Public));
}

TEST(GovernanceEngine, IdentifiersClearancesAndVacancies) {
  GovernanceEngine e = engine();
  EXPECT_EQ(e.resolve_role_identifier("D1-R1"), "cto");
  EXPECT_EQ(e.resolve_role_identifier("m1"), "m1");
  EXPECT_FALSE(e.resolve_role_identifier("d1-r1"));
  EXPECT_EQ(e.revoke_clearance("ghost").error().message(), "role not found: 'ghost'");
  // The leading space is not trimmed, so this text does not find the vacant role that the exact
  // text finds on the next line.
  EXPECT_FALSE(e.is_role_vacant(" D2-R1"));
  EXPECT_EQ(e.is_role_vacant("D2-R1"), true);
  EXPECT_EQ(e.is_role_vacant("D1-R1"), false);
  EXPECT_EQ(e.is_role_suspended("D2-R1-R2"), true);
  EXPECT_EQ(e.is_role_suspended("D2-R1"), false);
  VacancyDesignation d;
  // cto is filled and not suspended, so there is no vacancy to designate for.
  d.role_address = *Address::parse("D1-R1");
  d.acting_occupant = "dev1";
  EXPECT_EQ(e.set_vacancy_designation(d).error().message(),
            "governance: cannot set vacancy designation: role at 'D1-R1' is neither vacant nor suspended");
  d.role_address = *Address::parse("D2-R1");
  d.acting_occupant = "nobody";
  EXPECT_NE(e.set_vacancy_designation(d).error().message().find("acting occupant 'nobody' is not a known role"),
            std::string::npos);
  d.acting_occupant = "w";
  const UtcDateTime now = *UtcDateTime::from_civil(2024, 5, 1, 12);
  // A fixed clock makes the expiry edge exact: at the expiry instant the designation still fills
  // the role, one second later the role is vacant again.
  e.set_clock([now] { return now; });
  d.expires_at = now;  // inclusive
  ASSERT_TRUE(e.set_vacancy_designation(d));
  EXPECT_EQ(e.is_role_vacant("D2-R1"), false);
  e.set_clock([now] { return now.plus(std::chrono::seconds(1)); });
  EXPECT_EQ(e.is_role_vacant("D2-R1"), true);
  // Read and removed by the text exactly; an expired one is still read.
  EXPECT_EQ((*e.get_vacancy_designation("D2-R1"))->acting_occupant, "w");
  EXPECT_FALSE(*e.get_vacancy_designation("d2-r1"));
  // Removing text that matches nothing succeeds and leaves the stored designation alone. Removing
  // the same one twice succeeds too.
  ASSERT_TRUE(e.remove_vacancy_designation("d2-r1"));
  EXPECT_TRUE(*e.get_vacancy_designation("D2-R1"));
  ASSERT_TRUE(e.remove_vacancy_designation("D2-R1"));
  ASSERT_TRUE(e.remove_vacancy_designation("D2-R1"));
  EXPECT_FALSE(*e.get_vacancy_designation("D2-R1"));
  const VacancyStatus status = e.vacancy_status();
  EXPECT_EQ(status.vacant_roles, status.vacant_role_ids.size());
  EXPECT_GE(status.total_roles, status.vacant_roles);
  // The cast keeps the expected rate from being cut to zero by integer division.
  EXPECT_DOUBLE_EQ(status.vacancy_rate, static_cast<double>(status.vacant_roles) / status.total_roles);
}

// Writers set envelopes along one chain while readers compute: every
// computed envelope is a composition of values that were stored, and once
// the writers stop the chain check agrees with a fresh snapshot.
TEST(GovernanceEngine, ConcurrentEnvelopeWritesAndReads) {
  GovernanceEngine e = engine();
  const std::vector<std::string> chain{"D1-R1", "D1-R1-T1-R1", "D1-R1-T1-R1-R2"};
  std::atomic<bool> stop{false};
  std::atomic<int> computed{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w) {
    threads.emplace_back([&, w] {
      std::uint64_t v = 0;
      while (!stop) {
        // Writers start at different roles and all step along the chain: writer 1 begins at the
        // lead with a limit of 200, then moves to m1 with 300.
        const std::string& at = chain[(static_cast<std::size_t>(w) + v) % chain.size()];
        // Limits from {100, 200, ..., 800}; some are refused as widenings.
        const std::uint64_t limit = 100 * (1 + (v + static_cast<std::uint64_t>(w)) % 8);
        // Every third pass, starting with the first, also writes a task envelope. Results are
        // dropped because refusals are expected in this race.
        if (v % 3 == 0) {
          TaskEnvelope task;
          task.task_id = "task" + std::to_string(w);
          task.role_address = *Address::parse(chain.back());
          task.envelope = envelope_at(chain.back(), limit).envelope;
          (void)e.set_task_envelope(std::move(task));
        }
        (void)e.set_role_envelope(envelope_at(at, limit, {"read"}, ++v));
      }
    });
  }
  for (int r = 0; r < 8; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        if (auto snap = e.compute_envelope(chain.back())) {
          const std::uint64_t max_tx = snap->envelope.dimensions.financial->max_transaction_cents;
          // Composition picks among stored limits, so anything but a multiple of 100 from 100 to
          // 800 would mean a mixed or torn read.
          EXPECT_TRUE(max_tx % 100 == 0 && max_tx >= 100 && max_tx <= 800) << max_tx;
          ++computed;
        }
        // The shared counter moves the readers across task0 to task7, the ids the eight writers
        // use.
        if (auto snap = e.compute_envelope(chain.back(), "task" + std::to_string(computed % 8))) {
          const std::uint64_t max_tx = snap->envelope.dimensions.financial->max_transaction_cents;
          EXPECT_TRUE(max_tx % 100 == 0 && max_tx >= 100 && max_tx <= 800) << max_tx;
          EXPECT_TRUE(e.is_envelope_chain_current(chain.back(), *snap));  // answers, current or not
        }
        (void)e.get_context(chain[1], TrustPostureLevel::Supervised);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  // All threads must have ended before the final check, or a late write could make the fresh
  // snapshot stale.
  for (std::thread& t : threads) t.join();
  // Guards against a run in which no read succeeded and the range checks never ran.
  EXPECT_GT(computed.load(), 0);
  auto fresh = e.compute_envelope(chain.back());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(*e.is_envelope_chain_current(chain.back(), *fresh));
}

}  // namespace
}  // namespace quorvel::governance
