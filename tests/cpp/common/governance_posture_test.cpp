/*
 * Tests how the governance posture is resolved and how its warnings are limited. An override set
 * in code comes first, and without one the environment variable is read on each call. Values that
 * can't be understood turn the posture on and give a warning once per process, so the order and
 * number of calls matter to the counts. The fixture saves and clears the variable and the override
 * before each test, and catches log events in a sink.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/governance_posture.hpp"
#include "common/log.hpp"

namespace quorvel::common {
namespace {

constexpr const char* kEnv = "QUORVEL_GOVERNANCE_REQUIRED";

// Each test starts with no override and the variable unset, and leaves it so.
class GovernancePosture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied here because unsetenv may invalidate the pointer that getenv returned.
    if (const char* v = std::getenv(kEnv)) saved_ = v;
    ::unsetenv(kEnv);
    clear_governance_required_override();
    sink_ = log::CaptureSink::install();
  }
  void TearDown() override {
    clear_governance_required_override();
    // An absent variable and an empty one are kept apart, so the environment ends as it began.
    if (saved_) {
      ::setenv(kEnv, saved_->c_str(), 1);
    } else {
      ::unsetenv(kEnv);
    }
  }
  static void set(const char* value) { ::setenv(kEnv, value, 1); }
  std::size_t posture_warnings() const {
    std::size_t n = 0;
    // Counts warnings of the posture target alone; each comparison adds 0 or 1.
    for (const auto& e : sink_->events()) n += e.target == kGovernancePostureTarget && e.level == log::Level::Warn;
    return n;
  }

  std::optional<std::string> saved_;
  std::shared_ptr<log::CaptureSink> sink_;
};

TEST_F(GovernancePosture, RecognisedValues) {
  EXPECT_FALSE(governance_required());  // unset
  struct Case {
    const char* value;
    bool on;
  };
  // Case is ignored and surrounding blanks are trimmed, Unicode ones such as U+3000 and U+00A0
  // included. A value that is empty after trimming counts as off, not as unrecognised.
  for (const Case& c : {Case{" ON ", true}, Case{"Yes", true}, Case{"\u3000true\t", true}, Case{"1", true},
                        Case{"", false}, Case{"   ", false}, Case{"off", false}, Case{"0", false},
                        Case{"FALSE", false}, Case{"\u00a0no\u00a0", false}}) {
    set(c.value);
    EXPECT_EQ(governance_required(), c.on) << '"' << c.value << '"';
    // The parser must agree with the result read through the environment.
    EXPECT_EQ(parse_governance_flag(c.value), c.on) << '"' << c.value << '"';
  }
  EXPECT_EQ(posture_warnings(), 0u);
}

TEST_F(GovernancePosture, OverrideMasksTheVariableUntilCleared) {
  set("1");
  // The override beats the variable both ways: false against "1", then true with the variable
  // absent.
  set_governance_required(false);
  EXPECT_FALSE(governance_required());
  set_governance_required(true);
  ::unsetenv(kEnv);
  EXPECT_TRUE(governance_required());
  clear_governance_required_override();
  EXPECT_FALSE(governance_required());
  set("on");
  EXPECT_TRUE(governance_required());  // read anew, not cached
}

// The warned-once flags live for the process, so each kind of bad value is
// exercised in one test only.
TEST_F(GovernancePosture, UnrecognisedValueFailsClosedAndWarnsOnce) {
  set("  Enabled ");
  EXPECT_TRUE(governance_required());
  set("disabled");
  // Even "disabled" turns the posture on, as it isn't one of the accepted words.
  EXPECT_TRUE(governance_required());
  const auto warned = sink_->events();
  // Two different bad values gave one warning, so the limit is per process and not per value.
  ASSERT_EQ(posture_warnings(), 1u);
  // The message quotes the value trimmed and in lower case: "  Enabled " appears as "enabled".
  EXPECT_EQ(warned[0].message,
            "QUORVEL_GOVERNANCE_REQUIRED is set to an unrecognized value (\"enabled\"). Resolving the "
            "governance_required posture ON (fail-closed): a value that cannot be interpreted must not silently "
            "disable a security control. Set it to one of 1/true/yes/on to enable deliberately, or 0/false/no/off "
            "(or unset it) to disable.");
  ASSERT_EQ(warned[0].fields.size(), 1u);
  EXPECT_EQ(warned[0].fields[0].key, "env");
  EXPECT_EQ(warned[0].fields[0].value, kEnv);
}

TEST_F(GovernancePosture, InvalidUtf8FailsClosedWithItsOwnWarning) {
  for (const char* bad : {"\xff", "o\xc0\xafn", "\xed\xa0\x80"}) {  // stray byte, overlong, surrogate
    set(bad);
    EXPECT_TRUE(governance_required());
  }
  const auto events = sink_->events();
  // Three bad values share one warning. It is counted apart from the one for unrecognised words,
  // so it appears even if that test ran earlier in the process.
  ASSERT_EQ(posture_warnings(), 1u);
  EXPECT_EQ(events[0].message.rfind("QUORVEL_GOVERNANCE_REQUIRED is set to a value that is not valid UTF-8", 0), 0u);
}

TEST_F(GovernancePosture, OptOutIsReportedOncePerSiteWhileOn) {
  // Reports are remembered by site name for the life of the process, so a name already used
  // elsewhere would make the counts below come out short.
  const std::string site = "tests::opt_out_site_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  warn_ungoverned_once(true, site);  // posture off: nothing, and nothing recorded
  set_governance_required(true);
  warn_ungoverned_once(false, site);  // not opted out
  EXPECT_EQ(posture_warnings(), 0u);
  // Two calls for one site give one warning and the other name gives a second, 2 in all. Had the
  // call made with the posture off been recorded, the total would be 1.
  warn_ungoverned_once(true, site);
  warn_ungoverned_once(true, site);
  warn_ungoverned_once(true, site + "_other");
  const auto events = sink_->events();
  ASSERT_EQ(posture_warnings(), 2u);
  EXPECT_EQ(events[0].message.rfind("QUORVEL_GOVERNANCE_REQUIRED is ACTIVE and a caller EXPLICITLY opted out of it at " +
                                        site + ". Egress",
                                    0),
            0u);
}

}  // namespace
}  // namespace quorvel::common
