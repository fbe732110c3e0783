/*
 * Tests the gate that refuses to build an ungoverned client while the governance posture is on.
 * The posture comes from an environment variable or from an override set in code, and the gate
 * then weighs the caller's choice, two exemption flags and a display name. It answers with ok or
 * with an error text that is compared in full. An accepted opt-out also writes a log warning,
 * which the fixture catches in a sink and counts. Since the variable and the override are shared
 * by the process, the fixture resets them around each test.
 */
#include "common/governance_gate.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/governance_posture.hpp"
#include "common/log.hpp"

namespace quorvel::common {
namespace {

constexpr const char* kEnv = "QUORVEL_GOVERNANCE_REQUIRED";

// Common start of the general and the distiller text. The line breaks are part of the expected
// message, and the trailing space joins it to "Remedies".
const std::string kHead =
    "A bare un-governed real-egress client was constructed while the QUORVEL_GOVERNANCE_REQUIRED\n"
    "posture is active — a direct model call must not bypass governance unless explicitly\nallowed. ";

std::string general_message(const std::string& site) {
  return kHead + "Remedies on the constructor you called (" + site +
         "): (1) attach\ngovernance via the (governance, role_address) pair; or (2) pass ungoverned=True to opt "
         "this\nlatency/cost-sensitive path out of governance.";
}

// Each test starts with no override and the variable unset, and leaves it so.
class GovernanceGate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before unsetenv, because the pointer from getenv may not outlive a
    // change to the environment.
    if (const char* v = std::getenv(kEnv)) saved_ = v;
    ::unsetenv(kEnv);
    clear_governance_required_override();
    sink_ = log::CaptureSink::install();
  }
  // Runs after a failed ASSERT in the test body as well, so a failure doesn't leak its posture
  // into the next test.
  void TearDown() override {
    clear_governance_required_override();
    if (saved_) {
      ::setenv(kEnv, saved_->c_str(), 1);
    } else {
      ::unsetenv(kEnv);
    }
  }
  std::size_t warnings() const {
    std::size_t n = 0;
    // The comparison adds 0 or 1, and filtering by target and level keeps unrelated log events out
    // of the count.
    for (const auto& e : sink_->events()) n += e.target == kGovernancePostureTarget && e.level == log::Level::Warn;
    return n;
  }
  // A display name no other test of the process reports.
  static std::string site(const char* name) { return std::string("GateTest.") + name + "(...)"; }

  // Empty means the variable was absent, which TearDown must restore by unsetting it rather than
  // by setting an empty value.
  std::optional<std::string> saved_;
  std::shared_ptr<log::CaptureSink> sink_;
};

TEST_F(GovernanceGate, PostureOffAllowsEverythingSilently) {
  const std::string s = site("off");
  // Covers a choice left out, an explicit false and an explicit true.
  for (UngovernedChoice u : {UngovernedChoice{}, UngovernedChoice{false}, UngovernedChoice{true}}) {
    EXPECT_TRUE(governance_gate(u, false, false, s).ok());
    EXPECT_TRUE(governance_gate_for_client(u).ok());
    EXPECT_TRUE(governance_gate_for_distiller(u).ok());
  }
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(GovernanceGate, PostureOnRefusesUnlessOptedOutOrExempt) {
  ::setenv(kEnv, "1", 1);  // the variable alone turns the gate on
  const std::string s = site("on");
  for (UngovernedChoice u : {UngovernedChoice{}, UngovernedChoice{false}}) {  // false is the same as omitted
    const auto r = governance_gate(u, false, false, s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), general_message(s));
  }
  EXPECT_TRUE(governance_gate(std::nullopt, true, false, s).ok());
  EXPECT_TRUE(governance_gate(false, false, true, s).ok());
  EXPECT_EQ(warnings(), 0u);  // refusals and exemptions report nothing

  // Called twice with the same name: both are allowed, but the second must stay silent.
  EXPECT_TRUE(governance_gate(true, false, false, s).ok());
  EXPECT_TRUE(governance_gate(true, false, false, s).ok());
  ASSERT_EQ(warnings(), 1u);  // one report per display name
  // rfind with position 0 finds the text only at the very start, so this is a prefix check that
  // leaves the rest of the message open.
  EXPECT_EQ(sink_->events()[0].message.rfind(
                "QUORVEL_GOVERNANCE_REQUIRED is ACTIVE and a caller EXPLICITLY opted out of it at " + s + ".", 0),
            0u);
}

TEST_F(GovernanceGate, ExemptionComesBeforeTheOptOutReport) {
  set_governance_required(true);
  const std::string s = site("exempt");
  // Opted out and exempt at once. The exemption must win without using up the single report for
  // this name, otherwise the later call without it would count 0 warnings instead of 1.
  EXPECT_TRUE(governance_gate(true, true, false, s).ok());
  EXPECT_EQ(warnings(), 0u);
  EXPECT_TRUE(governance_gate(true, false, false, s).ok());
  EXPECT_EQ(warnings(), 1u);
}

TEST_F(GovernanceGate, ClientAndDistillerTexts) {
  set_governance_required(true);
  // An omitted choice here and an explicit false for the distiller must both be refused.
  const auto client = governance_gate_for_client(std::nullopt);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error(), general_message("LlmClient(...) or Agent(...)"));

  const auto distiller = governance_gate_for_distiller(false);
  ASSERT_FALSE(distiller.ok());
  EXPECT_EQ(distiller.error(),
            kHead +
                "Remedies on the constructor you called (GovernedDistiller(...)): (1) pass\ndistill_responses=[...] "
                "to build the DETERMINISTIC engine, whose mock clients make no real\negress; or (2) pass "
                "ungoverned=True to opt this path out of governance. NOTE: the\nGovernedDistiller role_address kwarg "
                "routes the CONFIRM-LEDGER governance action, NOT\negress — supplying it does NOT satisfy this "
                "posture.");

  // Forcing the posture off masks the variable.
  ::setenv(kEnv, "1", 1);
  set_governance_required(false);
  EXPECT_TRUE(governance_gate_for_client(std::nullopt).ok());
}

}  // namespace
}  // namespace quorvel::common
