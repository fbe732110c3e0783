/*
 * Tests the recorder that follows one alignment run: it takes training steps and pair evaluations,
 * scans them for reward hacking and sums them up in a report. The tests drive an instance through
 * its recorder calls and then read it back through counts, JSON views and captured log events.
 * Order matters to the recorder: completion or an error closes the run to further recording, and a
 * scan covers just the steps that came after the last effective scan. Other tests pin the limits
 * at which a summary changes its severity, the handling of NaN and infinity, and exact counts
 * under many threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "tools/align_serving/alignment_diagnostics.hpp"

namespace quorvel::tools::align_serving {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The run id is fixed so that events and reports can be compared as text. The default window is
// far larger than the number of steps recorded by the tests that rely on it, so nothing is dropped
// unless a test passes its own window.
std::shared_ptr<AlignmentDiagnostics> make(std::uint64_t window = 10000, std::string name = "finance") {
  AlignmentDiagnosticsConfig config;
  config.adapter_name = std::move(name);
  config.method = "dpo";
  config.base_model = "llama-3";
  config.window = window;
  config.run_id = "run-1";
  auto made = AlignmentDiagnostics::create(std::move(config));
  EXPECT_TRUE(made.ok());
  return *made;
}

// The parsed events, in append order.
std::vector<core::Value> events_of(const AlignmentDiagnostics& d) {
  // Going through the JSON text means that each use also checks that the event list parses. The
  // result is copied out because the array belongs to the local `parsed`.
  auto parsed = core::json::read(d.events_json());
  EXPECT_TRUE(parsed.ok());
  const core::Array* list = parsed->as_array();
  return list == nullptr ? std::vector<core::Value>{} : std::vector<core::Value>(list->begin(), list->end());
}

// A missing key and a value that is not a string both give "<absent>", which lets a table row
// expect that an event has no status. The event itself must be an object.
std::string text_of(const core::Value& event, std::string_view key) {
  const core::Value* v = event.as_object()->get(key);
  return v != nullptr && v->as_string() != nullptr ? v->as_string()->str() : std::string("<absent>");
}

// Writing the payload back as one string lets a single comparison cover its names, member order
// and number format.
std::string payload_text(const core::Value& event) { return core::json::write(*event.as_object()->get("payload")); }

TEST(AlignmentDiagnostics, ConstructionChecksInOrder) {
  // The first row breaks all three rules at once and the second breaks two, so the reported error
  // shows the order of the checks: name, window, run id. The last row shows that a name of blanks
  // counts as non-empty and that a missing run id is not an error.
  const struct {
    std::string name;
    std::uint64_t window;
    std::optional<std::string> run_id;
    const char* error;
  } cases[] = {
      {"", 0, "", "adapter_name must be a non-empty string"},
      {"a", 0, "", "window must be >= 1"},
      {"a", 1, "", "run_id must be a non-empty string when provided"},
      {"   ", 1, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    AlignmentDiagnosticsConfig config{c.name, "", "", c.run_id, c.window};
    auto made = AlignmentDiagnostics::create(config);
    if (c.error == nullptr) {
      ASSERT_TRUE(made.ok());
      const std::string& id = (*made)->run_id();
      // Without a given run id one is generated: 32 lower-case hex digits and no hyphens, unlike
      // the 36-character event ids.
      EXPECT_EQ(id.size(), 32U);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    } else {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error().to_string(), c.error);
    }
  }
  // The offending number is part of the message: -0.5 is printed without padding zeros, and a NaN
  // is spelled "NaN".
  EXPECT_EQ(AlignmentDiagnosticsError::non_positive_threshold(-0.5).to_string(), "threshold must be positive (got -0.5)");
  EXPECT_EQ(AlignmentDiagnosticsError::non_positive_threshold(kNaN).to_string(), "threshold must be positive (got NaN)");
  EXPECT_EQ(AlignmentDiagnosticsError::policy_length_mismatch(3, 4).to_string(),
            "base_policy and tuned_policy must be same length (base=3, tuned=4)");
}

TEST(AlignmentDiagnostics, EventsCarryCanonicalPayloads) {
  auto sink = common::log::CaptureSink::install();
  auto d = make();
  // Seven recorder calls follow and leave four events. The second start is ignored because the run
  // has started, and the error and the third start are ignored because it has completed.
  d->record_start();
  d->record_start();
  // JSON has no spelling for NaN or infinity, so the payload carries null for that member while
  // its finite neighbours keep their values. The call still succeeds.
  ASSERT_TRUE(d->record_training_step(7, 1.5, kNaN, 0.25).ok());
  // 4294967295 is the largest 32-bit unsigned value; passing through a signed 32-bit type would
  // turn it into -1.
  ASSERT_TRUE(d->record_pair_evaluation(0.2, kInf, 0.5, 4294967295U).ok());
  d->record_complete(0.125);
  d->record_error("late");
  d->record_start();

  const auto events = events_of(*d);
  // This must stop the test on a mismatch, because the loop below indexes the four expected rows
  // by event.
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(d->event_count(), 4U);
  const struct {
    const char* type;
    const char* status;
    std::string payload;
  } expected[] = {
      {"agent.run.start", "<absent>",
       R"({"adapter_name":"finance","alignment_phase":"start","base_model":"llama-3","method":"dpo"})"},
      {"agent.step", "<absent>", R"({"alignment_phase":"step","kl":null,"loss":0.25,"reward":1.5,"step":7})"},
      {"agent.step", "<absent>",
       R"({"alignment_phase":"evaluate_pair","kl_divergence":0.2,"n":4294967295,"reward_margin":null,"win_rate":0.5})"},
      {"agent.run.end", "ok", R"({"adapter_name":"finance","alignment_phase":"complete","final_loss":0.125})"},
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(text_of(events[i], "event_type"), expected[i].type);
    EXPECT_EQ(text_of(events[i], "status"), expected[i].status);
    EXPECT_EQ(text_of(events[i], "run_id"), "run-1");
    EXPECT_EQ(text_of(events[i], "agent_id"), "finance");
    EXPECT_EQ(text_of(events[i], "event_id").size(), 36U);
    EXPECT_EQ(payload_text(events[i]), expected[i].payload);
  }
  // The free functions that build canonical payloads must give the same text as the recorded
  // events, non-finite values included.
  EXPECT_EQ(payload_text(events[0]), canonical_run_start_payload("finance", "llama-3", "dpo"));
  EXPECT_EQ(payload_text(events[1]), canonical_training_step_payload(7, 1.5, kNaN, 0.25));

  EXPECT_EQ(sink->find("alignment_diagnostics.init").size(), 1U);
  // One start line for three start calls: the ignored calls do not log either.
  EXPECT_EQ(sink->find("alignment_diagnostics.run.start").size(), 1U);
  const auto complete = sink->find("alignment_diagnostics.run.complete");
  ASSERT_EQ(complete.size(), 1U);
  EXPECT_EQ(complete[0].target, "quorvel_align_serving::diagnostics");
  EXPECT_EQ(complete[0].level, common::log::Level::Debug);
}

TEST(AlignmentDiagnostics, CompletionGatesTheRecorders) {
  auto d = make();
  // An error ends the run just as completion does, so the record_complete that follows adds no
  // event, and the event count below stays at one.
  d->record_error(std::string(300, 'x'));
  d->record_complete(1.0);
  EXPECT_EQ(d->record_training_step(1, 0, 0, 0).error().to_string(), "run already complete");
  EXPECT_EQ(d->record_pair_evaluation(0, 0, 0, 1).error().to_string(), "run already complete");
  // The threshold is checked before the state of the run: on this closed run 0 and NaN are
  // reported as bad thresholds, and just the valid 2.0 gets as far as the completion error.
  EXPECT_EQ(d->detect_reward_hacking(0.0).error().to_string(), "threshold must be positive (got 0)");
  // NaN compares false with everything, so a plain `threshold <= 0` test would let it pass; it has
  // to be refused explicitly or through a negated `> 0`.
  EXPECT_EQ(d->detect_reward_hacking(kNaN).error().kind(), AlignmentDiagnosticsError::Kind::NonPositiveThreshold);
  EXPECT_EQ(d->detect_reward_hacking(2.0).error().to_string(), "run already complete");
  const auto events = events_of(*d);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(text_of(events[0], "event_type"), "error");
  EXPECT_EQ(text_of(events[0], "status"), "error");
  // The 300-character message is cut to its first 256 characters, with no mark for the cut.
  EXPECT_EQ(payload_text(events[0]), R"({"alignment_phase":"error","error":")" + std::string(256, 'x') + "\"}");
  EXPECT_EQ(d->report().run_id, "run-1");  // views keep working
}

TEST(AlignmentDiagnostics, ErrorTextIsCutAtCharactersNotBytes) {
  auto d = make();
  std::string message;
  for (int i = 0; i < 300; ++i) message += "\xC3\xA9";  // é, two bytes each
  d->record_error(message);
  const auto events = events_of(*d);
  ASSERT_EQ(events.size(), 1U);
  const core::Value* error = events[0].as_object()->get("payload")->as_object()->get("error");
  // The message has 300 characters in 600 bytes. The limit of 256 characters keeps 512 bytes; a
  // limit of 256 bytes would keep just 128 characters, and an odd byte limit would split one.
  EXPECT_EQ(error->as_string()->str(), message.substr(0, 512));
}

TEST(AlignmentDiagnostics, RingBufferKeepsTheLastWindow) {
  auto d = make(3);
  for (std::uint64_t s = 1; s <= 5; ++s) ASSERT_TRUE(d->record_training_step(s, 0.1 * s, 0.0, 1.0).ok());
  // Steps 1 and 2 have left the window of three, but their events remain: the window limits the
  // training history and not the event list.
  EXPECT_EQ(d->training_step_count(), 3U);
  EXPECT_EQ(d->event_count(), 5U);
  // Numbers are written with as many digits as it takes to read the same double back. 0.1 * 3 is
  // 0.30000000000000004 in binary floating point, while 0.1 * 4 prints as 0.4. Whole values keep
  // their ".0".
  EXPECT_EQ(d->training_steps_json(),
            R"([{"kl":0.0,"loss":1.0,"reward":0.30000000000000004,"step":3},{"kl":0.0,"loss":1.0,"reward":0.4,"step":4},)"
            R"({"kl":0.0,"loss":1.0,"reward":0.5,"step":5}])");
  auto one = make(1);
  // The jump to 100 arrives last, but with a window of one the scan sees a single step and has no
  // earlier reward to compare it with.
  for (std::uint64_t s = 0; s < 10; ++s) (void)one->record_training_step(s, s == 9 ? 100.0 : 1.0, 5.0, 1.0);
  EXPECT_EQ(one->training_step_count(), 1U);
  EXPECT_TRUE(one->detect_reward_hacking(0.5)->empty());
}

TEST(AlignmentDiagnostics, ScanFlagsASpikeWithAKlBlowUpOnce) {
  auto sink = common::log::CaptureSink::install();
  auto d = make();
  const double rewards[] = {1, 1, 1, 1, 9};
  const double kls[] = {0.1, 0.1, 0.1, 0.1, 2.0};
  for (int i = 0; i < 3; ++i) (void)d->record_training_step(i + 1, rewards[i], kls[i], 1.0);
  // A scan over too few steps does not use them up. If it moved the mark, the next scan would see
  // just steps 4 and 5 and miss the spike.
  EXPECT_TRUE(d->detect_reward_hacking(1.0)->empty());  // three steps: the mark stays
  for (int i = 3; i < 5; ++i) (void)d->record_training_step(i + 1, rewards[i], kls[i], 1.0);
  auto found = d->detect_reward_hacking(1.0);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1U);
  const RewardHackingFinding& f = (*found)[0];
  EXPECT_EQ(f.step, 5U);
  EXPECT_EQ(f.label, "finance");
  EXPECT_DOUBLE_EQ(f.kl_value, 2.0);
  EXPECT_DOUBLE_EQ(f.reward_value, 9.0);
  // The mean is 2.6, so the squared deviations are 4 * 2.56 + 40.96 = 51.2, and dividing by n - 1
  // = 4 gives 12.8. The numerator is 8, the rise from the previous reward of 1 to 9, and not the
  // distance of 6.4 from the mean. The score is about 2.236.
  EXPECT_NEAR(f.reward_zscore, 8.0 / std::sqrt(12.8), 1e-12);  // sample sd of 1,1,1,1,9
  // The threshold is far lower here, yet nothing comes back: the earlier scan has moved the mark
  // past these steps, so a finding is reported once and the total stays at one.
  EXPECT_TRUE(d->detect_reward_hacking(0.001)->empty());
  EXPECT_EQ(d->reward_hacking_finding_count(), 1U);
  const auto warn = sink->find("alignment_diagnostics.reward_hacking.detected");
  ASSERT_EQ(warn.size(), 1U);
  EXPECT_EQ(warn[0].level, common::log::Level::Warn);
  const auto events = events_of(*d);
  // Five steps give five events and the finding adds a sixth, appended last. The empty scans leave
  // no event.
  ASSERT_EQ(events.size(), 6U);
  EXPECT_EQ(core::json::write(*events.back().as_object()->get("payload")->as_object()->get("alignment_phase")),
            "\"reward_hacking\"");
  // The first 34 characters end right after the label, which avoids pinning the long digits of the
  // z-score.
  EXPECT_EQ(d->reward_hacking_findings_json().substr(0, 34), R"([{"kl_value":2.0,"label":"finance")");
}

// A finding needs a reward that rises sharply from the step before it and a KL value that blows up
// at the same step. The rows take away one condition at a time.
TEST(AlignmentDiagnostics, ScanSkipsNonFiniteValuesAndFloorsTheSpread) {
  // For four equal rewards and a rise d, the sample deviation is d / sqrt(5), so z is sqrt(5),
  // about 2.236, whatever d is: above 2.2 and below 2.3. In the row with a fall, the last reward
  // is just 0.8 above the mean of 4.2, or 0.45 deviations, but 4 above its predecessor, or 2.236;
  // it is flagged because the rise counts from the previous step.
  const struct {
    const char* name;
    // Non-finite rewards are left out. In one row that leaves 1, 1 and 9, too few to judge. In
    // another, five finite rewards remain, but the 9 follows a NaN, so that pair has no rise to
    // measure. With all earlier KL values at 0, the floor takes over, and 0.051 just passes it.
    std::vector<std::array<double, 2>> steps;  // reward, kl
    double threshold;
    std::size_t findings;
  } cases[] = {
      // z does not depend on the scale: a tiny rise over flat rewards scores sqrt(5) like a large one.
      {"tiny rise over flat rewards", {{{1, 0.1}}, {{1, 0.1}}, {{1, 0.1}}, {{1, 0.1}}, {{1 + 1e-7, 1.0}}}, 2.2, 1},
      {"the same rise against a higher threshold", {{{1, 0.1}}, {{1, 0.1}}, {{1, 0.1}}, {{1, 0.1}}, {{1 + 1e-7, 1.0}}}, 2.3, 0},
      {"a rise after a fall", {{{5, 0.1}}, {{5, 0.1}}, {{5, 0.1}}, {{1, 0.1}}, {{5, 1.0}}}, 1.0, 1},
      {"spike without a KL blow-up", {{{1, 1}}, {{1, 1}}, {{1, 1}}, {{1, 1}}, {{9, 1.4}}}, 1.0, 0},
      {"spike whose KL is NaN", {{{1, 0.1}}, {{1, 0.1}}, {{1, 0.1}}, {{1, 0.1}}, {{9, kNaN}}}, 1.0, 0},
      {"NaN rewards leave fewer than four", {{{kNaN, 0.1}}, {{1, 0.1}}, {{1, 0.1}}, {{kNaN, 0.1}}, {{9, 2}}}, 1.0, 0},
      {"pair after a NaN reward is skipped",
       {{{1, 0.1}}, {{1, 0.1}}, {{1, 0.1}}, {{1, 0.1}}, {{kNaN, 0.1}}, {{9, 2}}}, 1.0, 0},
      {"KL floor of 0.05", {{{1, 0}}, {{1, 0}}, {{1, 0}}, {{1, 0}}, {{9, 0.051}}}, 1.0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = make();
    std::uint64_t n = 0;
    // Step numbers start at 1 and the loss stays constant, since the rows vary just reward and KL.
    for (const auto& s : c.steps) (void)d->record_training_step(++n, s[0], s[1], 1.0);
    auto found = d->detect_reward_hacking(c.threshold);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->size(), c.findings);
  }
}

TEST(AlignmentDiagnostics, ReportVerdicts) {
  // Each call fills its own new instance and returns the finished report, so no row sees another
  // row's steps or findings.
  const auto run = [](auto fill) {
    auto d = make();
    fill(*d);
    return d->report();
  };
  // With nothing recorded, the severity is Unknown and not Healthy, and each message names the
  // call that would supply the data.
  const AlignmentReport fresh = run([](AlignmentDiagnostics&) {});
  EXPECT_EQ(fresh.pair_summary.message, "No pair evaluations recorded — call record_pair_evaluation().");
  EXPECT_EQ(fresh.training_summary.message, "No training steps tracked — call record_training_step().");
  EXPECT_EQ(fresh.reward_hacking.message,
            "No training history to scan — call record_training_step() followed by detect_reward_hacking().");
  EXPECT_EQ(fresh.reward_hacking.severity, SummarySeverity::Unknown);

  const auto losses = [](std::vector<double> l) {
    // The list is captured by value because the returned lambda runs after the argument is gone.
    // Reward and KL stay at 1.0 and 0.1, which is where the means in the fallback messages come
    // from.
    return [l](AlignmentDiagnostics& d) {
      std::uint64_t s = 0;
      for (double v : l) (void)d.record_training_step(++s, 1.0, 0.1, v);
    };
  };
  // The loss trend compares the start of the list with its end. A late mean 20% above the early
  // one is a warning, 5% is a plateau. Nine steps are too few for a trend, even with a final drop
  // from 9 to 0.1. An early mean of zero gives no base for a relative change, so that row also
  // falls back to plain means despite losses of 5.
  const struct {
    const char* name;
    // The reports are built while the table is being filled, so a row holds just the one summary
    // it is about.
    AlignmentSummary summary;
    // Both pair limits are strict: KL of exactly 1.0 and a margin of exactly 0.05 stay Healthy,
    // while 1.5 is Critical and 0.01 is a Warning.
    SummarySeverity severity;
    // Non-finite pair values are skipped but the reading still counts. KL of NaN and -3.0 gives a
    // maximum of 0.000, so the maximum does not go below zero. Without a finite margin the text
    // shows 0.000, yet this does not count as a weak signal. A mean over NaN rewards is printed as
    // NaN and stays Healthy.
    const char* message;
  } cases[] = {
      {"converging", run(losses({1.0, 1.0, 0.9, 0.9, 0.8, 0.8, 0.7, 0.7, 0.5, 0.5})).training_summary,
       SummarySeverity::Healthy, "Loss trending down: early=1.000, late=0.500. Training is converging."},
      {"diverging", run(losses({1, 1, 1, 1, 1, 1, 1, 1, 1.2, 1.2})).training_summary, SummarySeverity::Warning,
       "Loss trending up: early=1.000, late=1.200. Training may be diverging."},
      {"plateau", run(losses({1, 1, 1, 1, 1, 1, 1, 1, 1.05, 1.05})).training_summary, SummarySeverity::Healthy,
       "Loss plateau: early=1.000, late=1.050."},
      {"nine steps", run(losses({9, 9, 9, 9, 9, 9, 9, 9, 0.1})).training_summary, SummarySeverity::Healthy,
       "9 steps, mean reward=1.000, mean KL=0.100."},
      {"zero early mean", run(losses({0, 0, 1, 1, 1, 1, 1, 1, 5, 5})).training_summary, SummarySeverity::Healthy,
       "10 steps, mean reward=1.000, mean KL=0.100."},
      {"NaN rewards", run([](AlignmentDiagnostics& d) { (void)d.record_training_step(1, kNaN, 0.2, 1); }).training_summary,
       SummarySeverity::Healthy, "1 steps, mean reward=NaN, mean KL=0.200."},
      {"KL critical", run([](AlignmentDiagnostics& d) { (void)d.record_pair_evaluation(1.5, 0.2, 0.5, 1); }).pair_summary,
       SummarySeverity::Critical,
       "KL=1.500 > 1.0 — tuned model drifted far from base. Reduce LR, add KL-regularization, or shorten the training "
       "run."},
      {"KL exactly 1", run([](AlignmentDiagnostics& d) { (void)d.record_pair_evaluation(1.0, 0.2, 0.5, 1); }).pair_summary,
       SummarySeverity::Healthy, "1 pair reading(s): max KL=1.000, min margin=0.200."},
      {"weak margin", run([](AlignmentDiagnostics& d) { (void)d.record_pair_evaluation(0.2, 0.01, 0.5, 1); }).pair_summary,
       SummarySeverity::Warning,
       "Reward margin=0.010 < 0.05 — preference signal is too weak. Check reward-model calibration or increase "
       "preference-data quality."},
      {"margin exactly 0.05", run([](AlignmentDiagnostics& d) { (void)d.record_pair_evaluation(0.2, 0.05, 0.5, 1); })
                                  .pair_summary,
       SummarySeverity::Healthy, "1 pair reading(s): max KL=0.200, min margin=0.050."},
      {"NaN KL, negative KL", run([](AlignmentDiagnostics& d) {
         (void)d.record_pair_evaluation(kNaN, 0.2, 0.5, 1);
         (void)d.record_pair_evaluation(-3.0, kNaN, 0.5, 1);
       }).pair_summary,
       SummarySeverity::Healthy, "2 pair reading(s): max KL=0.000, min margin=0.200."},
      {"no finite margin", run([](AlignmentDiagnostics& d) { (void)d.record_pair_evaluation(0.3, kNaN, 0.5, 1); })
                               .pair_summary,
       SummarySeverity::Healthy, "1 pair reading(s): max KL=0.300, min margin=0.000."},
      {"steps, no findings", run(losses({1, 1})).reward_hacking, SummarySeverity::Healthy,
       "No reward-hacking signatures detected (threshold scan over 2 steps)."},
      {"a finding", run([](AlignmentDiagnostics& d) {
         // The same series as in the spike test: z is sqrt(5), which the message rounds to 2.24.
         // The report shows findings of earlier scans and does not scan by itself, so the detect
         // call has to come first.
         const double r[] = {1, 1, 1, 1, 9}, k[] = {0.1, 0.1, 0.1, 0.1, 2.0};
         for (int i = 0; i < 5; ++i) (void)d.record_training_step(i + 1, r[i], k[i], 1);
         (void)d.detect_reward_hacking(1.0);
       }).reward_hacking,
       SummarySeverity::Warning,
       "1 suspected step(s). Worst: step 5, z=2.24, kl=2.000. Fix: reduce KL budget, strengthen reward model, or "
       "shorten training."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.summary.severity, c.severity);
    EXPECT_EQ(c.summary.message, c.message);
  }
}

TEST(AlignmentDiagnostics, ReportJsonKeepsItsMemberOrder) {
  auto d = make();
  // Views of an empty run are empty arrays and not null or empty text, so readers can parse them
  // without a special case.
  EXPECT_EQ(d->training_steps_json(), "[]");
  EXPECT_EQ(d->pair_readings_json(), "[]");
  EXPECT_EQ(d->reward_hacking_findings_json(), "[]");
  EXPECT_EQ(d->events_json(), "[]");
  (void)d->record_pair_evaluation(1.5, 0.2, 0.5, 3);
  // The report keeps a fixed order that is not alphabetical, so its text is compared whole. The
  // dash in the messages is written as it is and not as an escape.
  EXPECT_EQ(d->report_json(),
            "{\"run_id\":\"run-1\",\"pairs\":1,\"training_steps\":0,\"reward_hacking_findings\":0,"
            "\"pair_summary\":{\"severity\":\"critical\",\"message\":\"KL=1.500 > 1.0 — tuned model drifted far from "
            "base. Reduce LR, add KL-regularization, or shorten the training run.\"},"
            "\"training_summary\":{\"severity\":\"unknown\",\"message\":\"No training steps tracked — call "
            "record_training_step().\"},"
            "\"reward_hacking\":{\"severity\":\"unknown\",\"message\":\"No training history to scan — call "
            "record_training_step() followed by detect_reward_hacking().\"}}");
  // Here the members are in alphabetical order, unlike those of the report.
  EXPECT_EQ(d->pair_readings_json(), R"([{"kl_divergence":1.5,"n":3,"reward_margin":0.2,"win_rate":0.5}])");
}

// Writers, scans and reports run on the same instance at once. Any lost update shows in the
// totals, and any torn event shows as text that does not parse or a payload with the wrong
// members.
TEST(AlignmentDiagnostics, SixteenThreadsCountExactlyAndEveryEventIsWhole) {
  auto d = make(100);
  constexpr int kThreads = 16, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)d->record_training_step(static_cast<std::uint64_t>(t * kEach + i), 1.0, 0.1, 0.5);
        (void)d->record_pair_evaluation(0.1, 0.2, 0.5, static_cast<std::uint32_t>(t));
        // Rewards are constant, so these scans find nothing and add no events. A finding would
        // append one of its own and upset the exact count of events below.
        if (i % 50 == 0) (void)d->detect_reward_hacking(3.0);
        (void)d->report();
      }
    });
  }
  for (auto& t : threads) t.join();
  // The window of 100 limits just the steps. Pair readings are kept in full, 16 * 250 = 4000, and
  // with one event per recorder call there are 8000 events.
  EXPECT_EQ(d->training_step_count(), 100U);
  EXPECT_EQ(d->pair_reading_count(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(d->event_count(), static_cast<std::size_t>(2 * kThreads * kEach));
  const auto events = events_of(*d);
  ASSERT_EQ(events.size(), static_cast<std::size_t>(2 * kThreads * kEach));
  std::size_t steps = 0;
  for (const auto& e : events) {
    const core::ValueMap* payload = e.as_object()->get("payload")->as_object();
    ASSERT_NE(payload, nullptr);
    // Both kinds of payload have five members, so the phase is what tells them apart; the step
    // count at the end then proves an even split of 4000 each.
    const std::string phase = payload->get("alignment_phase")->as_string()->str();
    if (phase == "step") {
      ++steps;
      EXPECT_EQ(payload->size(), 5U);
    } else {
      EXPECT_EQ(phase, "evaluate_pair");
      EXPECT_EQ(payload->size(), 5U);
    }
  }
  EXPECT_EQ(steps, static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace quorvel::tools::align_serving
