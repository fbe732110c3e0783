// Delegate, write-ahead, hold and mirror records, and the competency map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "zavov_odade/delegate.hpp"
#include "zavov_odade/hold.hpp"
#include "zavov_odade/mirror.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

using ::testing::HasSubstr;

// Checks the written text and the reader of delegate, write-ahead, hold and mirror records, then
// the statistics drawn from mirror records. Records are built with fixed times, written, compared
// with literal text and read back. Small JSON fragments then go through expect_reads, which covers
// both accepted and refused input. For mirror records the tests also cover how an id is derived
// from the content. The last test feeds sets of those records to CompetencyMap and compares its
// Markdown and its numbers.
UtcDateTime at(std::uint32_t nanos = 0) { return *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 5, nanos); }

// Gives "ok" for a success, so it can be streamed into a failure message whichever way the result
// went.
std::string error_text(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// Parses the text as R and expects success when error is null, otherwise a refusal whose message
// contains error. A part of the message is enough, so cases need not repeat the position. The
// ASSERT leaves this helper alone, and the calling test goes on to its next case.
template <class R>
void expect_reads(const std::string& text, const char* error) {
  auto r = parse_record_file<R>(text);
  if (error == nullptr) {
    EXPECT_TRUE(r) << text << ": " << error_text(r);
  } else {
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().message(), HasSubstr(error)) << text;
  }
}

TEST(Delegate, FileFormAndReader) {
  testing::TempDir dir;
  // The values are matched to the fields by position, so a reordered struct would break this line
  // or silently mix up fields of one type. The subset stays empty here and is assigned below.
  Delegate d{"del-a", "Ada", {"operational", "financial"}, 1, DelegateStatus::Revoked, at(), "del-root",
             std::nullopt, at(1'000'000)};
  ConstraintEnvelope subset;
  subset.financial.max_cost_per_session = 10;
  d.constraint_subset = subset;
  const auto path = TrustPath::below(dir.path(), "del-a.json");
  ASSERT_TRUE(write_delegate(path, d));
  const std::string text = *locking::read_no_follow(path);
  // The dimensions keep the order in which they were given: operational comes first, although
  // sorting would put financial there.
  EXPECT_THAT(text, HasSubstr("{\n  \"delegate_id\": \"del-a\",\n  \"name\": \"Ada\",\n  \"dimensions\": [\n"
                              "    \"operational\",\n    \"financial\"\n  ],\n  \"depth\": 1,\n"
                              "  \"status\": \"Revoked\",\n  \"expiry\": \"2025-03-01T12:00:05Z\",\n"
                              "  \"parent_id\": \"del-root\",\n  \"constraint_subset\": {\n    \"operational\": {"));
  // The limit was set from the integer 10 but is written as 10.0, so the number keeps its
  // floating-point form in the file.
  EXPECT_THAT(text, HasSubstr("\"max_cost_per_session\": 10.0,"));
  // 1,000,000 ns is one millisecond, written as .001.
  EXPECT_THAT(text, HasSubstr("  },\n  \"created_at\": \"2025-03-01T12:00:05.001Z\"\n}"));
  auto back = read_record_file<Delegate>(path);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, d);

  // Lacks depth and status on purpose, so that each case below supplies them or leaves one out.
  // The cases add the braces as well.
  const std::string base = R"("delegate_id":"del-b","name":"n","dimensions":["temporal"],"created_at":"2025-03-01T12:00:05Z")";
  expect_reads<Delegate>("{" + base + R"(,"depth":0,"status":"Active"})", nullptr);
  // An explicit null is accepted for constraint_subset, just as its absence is in the case before.
  expect_reads<Delegate>("{" + base + R"(,"depth":0,"status":"Expired","constraint_subset":null})", nullptr);
  expect_reads<Delegate>("{" + base + R"(,"status":"Active"})", "missing field `depth`");
  expect_reads<Delegate>("{" + base + R"(,"depth":0,"status":"active"})",
                         "unknown variant `active`, expected one of `Active`, `Revoked`, `Expired`");
  // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit depth can hold. It must be
  // refused and not wrap round to 0, which would read as a valid depth.
  expect_reads<Delegate>("{" + base + R"(,"depth":4294967296,"status":"Active"})", "invalid value");
  // A subset that is present must be a full envelope. With operational alone, the reader stops at
  // the next section it needs.
  expect_reads<Delegate>("{" + base + R"(,"depth":0,"status":"Active","constraint_subset":{"operational":{}}})",
                         "missing field `data_access`");
  auto sparse = parse_record_file<Delegate>("{" + base + R"(,"depth":0,"status":"Active"})");
  ASSERT_TRUE(sparse);
  // Members left out read as unset optionals and not as empty values.
  EXPECT_FALSE(sparse->expiry || sparse->parent_id || sparse->constraint_subset);
}

TEST(Delegate, WalEntryNeedsEveryMember) {
  const WalEntry w{{"del-a", "del-b"}, at(), std::string(64, 'f')};
  auto text = record_file_text(w);
  ASSERT_TRUE(text);
  // An exact comparison, so the order of the planned ids counts: del-a stays before del-b as
  // given.
  EXPECT_EQ(*text, "{\n  \"planned_revocations\": [\n    \"del-a\",\n    \"del-b\"\n  ],\n"
                   "  \"timestamp\": \"2025-03-01T12:00:05Z\",\n  \"hash\": \"" + std::string(64, 'f') + "\"\n}");
  EXPECT_EQ(*parse_record_file<WalEntry>(*text), w);
  // The empty list is no obstacle here; the refusal is for the missing hash, which has no default.
  expect_reads<WalEntry>(R"({"planned_revocations":[],"timestamp":"2025-03-01T12:00:05Z"})", "missing field `hash`");
}

TEST(Hold, ANewHoldIsPendingWithThreeNulls) {
  testing::TempDir dir;
  // The last three fields describe the resolution and stay unset while the hold is pending. The
  // resource is unset too, which makes four nulls in the file below.
  const HoldRecord h{"hold-1", "deploy", std::nullopt, "over budget", "financial", HoldStatus::Pending, at(),
                     std::nullopt, std::nullopt, std::nullopt};
  const auto path = TrustPath::below(dir.path(), "hold-1.json");
  ASSERT_TRUE(write_hold_record(path, h));
  // Unset members are written as null and not left out, so a pending hold has the same members as
  // a resolved one.
  EXPECT_EQ(*locking::read_no_follow(path),
            "{\n  \"hold_id\": \"hold-1\",\n  \"action\": \"deploy\",\n  \"resource\": null,\n"
            "  \"reason\": \"over budget\",\n  \"dimension\": \"financial\",\n  \"status\": \"Pending\",\n"
            "  \"created_at\": \"2025-03-01T12:00:05Z\",\n  \"resolved_by\": null,\n  \"resolved_at\": null,\n"
            "  \"resolved_reason\": null\n}");
  EXPECT_EQ(*read_record_file<HoldRecord>(path), h);
  const std::string base = R"("hold_id":"hold-1","action":"a","reason":"r","dimension":"d","created_at":"2025-03-01T12:00:05Z")";
  // The members are read one by one: Approved is accepted with a resolved_at but without
  // resolved_by, resolved_reason or resource.
  expect_reads<HoldRecord>("{" + base + R"(,"status":"Approved","resolved_at":"2025-03-01T12:00:06Z"})", nullptr);
  // Status names are matched with their case, so lowercase pending is an unknown variant.
  expect_reads<HoldRecord>("{" + base + R"(,"status":"pending"})",
                           "unknown variant `pending`, expected one of `Pending`, `Approved`, `Denied`");
  expect_reads<HoldRecord>("{" + base + "}", "missing field `status`");
}

TEST(Mirror, IdsAreCreationDigests) {
  const auto e = ExecutionRecord::create("deploy", "ok", CompetencyCategory::EthicalJudgment, std::nullopt, at());
  const auto s = EscalationRecord::create("unsure", std::nullopt, "ada", at());
  const auto i = InterventionRecord::create("stopped", "late", "fine", CompetencyCategory::CulturalNavigation, at());
  // Five characters of prefix and twelve of digest make 17. The two kinds below have a
  // four-character prefix and so come to 16.
  EXPECT_EQ(e.id.size(), 17u);
  EXPECT_EQ(e.id.substr(0, 5), "exec-");
  EXPECT_EQ(s.id.size(), 16u);
  EXPECT_EQ(s.id.substr(0, 4), "esc-");
  EXPECT_EQ(i.id.size(), 16u);
  EXPECT_EQ(i.id.substr(0, 4), "int-");
  // The id is derived while the id field is still empty, since it cannot be part of its own input.
  // To derive it again, the field has to be cleared first.
  ExecutionRecord blank = e;
  blank.id.clear();
  EXPECT_EQ(e.id, "exec-" + blank.content_hash().substr(0, 12));
  EXPECT_NE(e.id, "exec-" + e.content_hash().substr(0, 12));  // not a check value
  // The same content and time give the same id again, so no counter or random part is involved.
  // Two equal events at one instant would therefore share an id.
  EXPECT_EQ(ExecutionRecord::create("deploy", "ok", CompetencyCategory::EthicalJudgment, std::nullopt, at()).id, e.id);
  // One nanosecond is enough to change the id, so the digest covers the full precision of the
  // time.
  EXPECT_NE(ExecutionRecord::create("deploy", "ok", CompetencyCategory::EthicalJudgment, std::nullopt, at(1)).id, e.id);
}

TEST(Mirror, FileFormsAndTheOptionalOutcomeAsymmetry) {
  const auto e = ExecutionRecord::create("deploy", "ok", CompetencyCategory::ContextualWisdom, "n", at());
  // The category is written in lowercase with underscores, unlike the joined capitals of
  // display_name that the Markdown uses.
  EXPECT_EQ(*record_file_text(e), "{\n  \"id\": \"" + e.id +
                                      "\",\n  \"action\": \"deploy\",\n  \"outcome\": \"ok\",\n"
                                      "  \"competency_category\": \"contextual_wisdom\",\n  \"notes\": \"n\",\n"
                                      "  \"created_at\": \"2025-03-01T12:00:05Z\"\n}");
  const auto s = EscalationRecord::create("r", std::nullopt, "ada", at());
  EXPECT_EQ(*parse_record_file<EscalationRecord>(*record_file_text(s)), s);
  // An intervention may have no outcome, and the unset value survives writing and reading. An
  // execution record without one is refused below.
  const auto i = InterventionRecord::create("a", "c", std::nullopt, CompetencyCategory::CreativeSynthesis, at());
  EXPECT_EQ(*parse_record_file<InterventionRecord>(*record_file_text(i)), i);

  const std::string t = R"("created_at":"2025-03-01T12:00:05Z")";
  expect_reads<ExecutionRecord>(R"({"id":"exec-1","action":"a","outcome":"o","competency_category":"ethical_judgment",)" + t + "}", nullptr);
  expect_reads<ExecutionRecord>(R"({"id":"exec-1","action":"a","competency_category":"ethical_judgment",)" + t + "}",
                                "missing field `outcome`");
  expect_reads<ExecutionRecord>(R"({"id":"exec-1","action":"a","outcome":"o","competency_category":"courage",)" + t + "}",
                                "unknown variant `courage`");
  // The display spelling is not a second accepted form in files.
  expect_reads<ExecutionRecord>(R"({"id":"exec-1","action":"a","outcome":"o","competency_category":"EthicalJudgment",)" + t + "}",
                                "unknown variant `EthicalJudgment`");
  // The counterpart of the refused execution record: here outcome and notes-like extras are absent
  // and the text still reads.
  expect_reads<InterventionRecord>(R"({"id":"int-1","action_taken":"a","context":"c","competency_category":"cultural_navigation",)" + t + "}",
                                   nullptr);
  expect_reads<EscalationRecord>(R"({"id":"esc-1","reason":"r",)" + t + "}", "missing field `escalated_to`");
}

TEST(CompetencyMap, CountsAndMarkdown) {
  // The number goes into the action, so records made with different numbers differ in content
  // while sharing one category.
  const auto ej = [](int n) {
    return ExecutionRecord::create("a" + std::to_string(n), "o", CompetencyCategory::EthicalJudgment, std::nullopt, at());
  };
  const auto esc = EscalationRecord::create("r", std::nullopt, "ada", at());
  const auto cn = InterventionRecord::create("a", "c", std::nullopt, CompetencyCategory::CulturalNavigation, at());
  const auto cw = InterventionRecord::create("a", "c", std::nullopt, CompetencyCategory::ContextualWisdom, at());

  // Percentages are shares of all records, escalations included. In the second case two executions
  // and one intervention make three records: 2 of 3 is 66.7% and 1 of 3 is 33.3%, and the autonomy
  // rate is the executions' share, again 2 of 3. Escalations have no category, so a set of them
  // alone gives a table without rows. Rows are ordered by display name, not by count, and a tie
  // for first place leaves no dominant category.
  const struct {
    MirrorRecords records;
    std::string markdown;
  } cases[] = {
      {{}, "### Competency Distribution\n\nNo records to analyze.\n"},
      {{{ej(1), ej(2)}, {}, {cn}},
       "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n"
       "| CulturalNavigation | 1 | 33.3% |\n| EthicalJudgment | 2 | 66.7% |\n\n"
       "**Dominant category**: EthicalJudgment\n\n**AI autonomy rate**: 66.7%\n"},
      {{{}, {esc, esc}, {}},
       "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n\n"
       "**Dominant category**: none (tied or empty)\n\n**AI autonomy rate**: 0.0%\n"},
      {{{ej(1)}, {}, {cw}},
       "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n"
       "| ContextualWisdom | 1 | 50.0% |\n| EthicalJudgment | 1 | 50.0% |\n\n"
       "**Dominant category**: none (tied or empty)\n\n**AI autonomy rate**: 50.0%\n"},
      // 1 of 16 is 6.25% exactly: the tie goes to the even digit.
      {{{ej(1)}, std::vector<EscalationRecord>(15, esc), {}},
       "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n"
       "| EthicalJudgment | 1 | 6.2% |\n\n**Dominant category**: EthicalJudgment\n\n**AI autonomy rate**: 6.2%\n"},
      // 3 of 16 is 18.75%: to 18.8%.
      {{{ej(1), ej(2), ej(3)}, std::vector<EscalationRecord>(13, esc), {}},
       "### Competency Distribution\n\n| Category | Count | Percentage |\n|----------|------:|----------:|\n"
       "| EthicalJudgment | 3 | 18.8% |\n\n**Dominant category**: EthicalJudgment\n\n**AI autonomy rate**: 18.8%\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompetencyMap::from_records(c.records).to_markdown(), c.markdown);
  // Two executions, one escalation and one intervention give a total of 4 and an autonomy rate of
  // 2/4. The escalation adds to the total but to no category, so two counts remain.
  const auto map = CompetencyMap::from_records({{ej(1), ej(2)}, {esc}, {cn}});
  EXPECT_EQ(map.total, 4u);
  EXPECT_DOUBLE_EQ(map.autonomy_rate, 0.5);
  EXPECT_EQ(map.counts.size(), 2u);
  EXPECT_EQ(map.dominant, CompetencyCategory::EthicalJudgment);
  const char* names[] = {"EthicalJudgment",       "RelationshipCapital", "ContextualWisdom", "CreativeSynthesis",
                         "EmotionalIntelligence", "CulturalNavigation"};
  // The casts tie each name to the numeric value of its enumerator. Inserting or reordering
  // enumerators breaks this check unless the list above follows.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(display_name(static_cast<CompetencyCategory>(i)), names[i]);
}

}  // namespace
}  // namespace quorvel::zavov_odade
