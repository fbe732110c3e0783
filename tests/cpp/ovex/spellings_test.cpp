#include "ovex/records/spellings.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "ovex/records/record_reader.hpp"

namespace {

using namespace quorvel::ovex::records;

// Whether `text` reads as some variant of E, and its written spelling.
template <class E>
std::string read_back(std::string_view text) {
  auto e = match_spelling<E>(text);
  return e ? std::string(word(*e)) : "refused";
}

TEST(Spellings, EachEnumerationAcceptsItsOwnSpellingsOnly) {
  struct Case {
    std::string text;
    std::string confidentiality, classification, data_classification;
  };
  const Case cases[] = {
      {"public", "refused", "public", "public"},
      {"Public", "Public", "public", "refused"},
      {"TopSecret", "TopSecret", "top_secret", "refused"},
      {"top_secret", "refused", "top_secret", "top_secret"},
      {"PUBLIC", "refused", "refused", "refused"},
      {"public ", "refused", "refused", "refused"},
      {"", "refused", "refused", "refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_back<ConfidentialityLevel>(c.text), c.confidentiality) << c.text;
    EXPECT_EQ(read_back<ClassificationLevel>(c.text), c.classification) << c.text;
    EXPECT_EQ(read_back<DataClassification>(c.text), c.data_classification) << c.text;
  }
  EXPECT_EQ(read_back<VettingStatus>("Pending"), "pending");
  EXPECT_EQ(read_back<GradientZone>("AutoApproved"), "AutoApproved");
  EXPECT_EQ(read_back<EnforcementVerdict>("AutoApproved"), "refused");
  EXPECT_EQ(read_back<EnforcementVerdict>("auto_approved"), "auto_approved");
  EXPECT_EQ(read_back<GradientZone>("auto_approved"), "refused");
  EXPECT_EQ(read_back<OrchDelegationPriority>("low"), "low");
  EXPECT_EQ(read_back<OrchDelegationPriority>("LOW"), "refused");
  EXPECT_EQ(read_back<OrchRecompositionAction>("RETRY"), "RETRY");
  EXPECT_EQ(read_back<OrchRecompositionAction>("Retry"), "refused");
}

TEST(Spellings, PostureLevelAliasesReadAsTheirLevelAndWriteSnakeCase) {
  struct Case {
    std::string_view text;
    int level;
    std::string_view written;
  };
  const Case cases[] = {{"PseudoAgent", 1, "pseudo_agent"},     {"pseudo", 1, "pseudo_agent"},
                        {"tool", 2, "supervised"},              {"Supervised", 2, "supervised"},
                        {"SharedPlanning", 3, "shared_planning"}, {"autonomous", 4, "continuous_insight"},
                        {"ContinuousInsight", 4, "continuous_insight"}, {"delegating", 5, "delegated"}};
  for (const auto& c : cases) {
    auto level = match_spelling<PostureLevel>(c.text);
    ASSERT_TRUE(level) << c.text;
    EXPECT_EQ(static_cast<int>(*level), c.level) << c.text;
    EXPECT_EQ(word(*level), c.written) << c.text;
  }
  EXPECT_EQ(text_form(PostureLevel::PseudoAgent), "pseudo");
  EXPECT_EQ(text_form(PostureLevel::Delegated), "delegated");
  EXPECT_EQ(text_form(ConfidentialityLevel::TopSecret), "top_secret");
}

TEST(Spellings, UnknownVariantNamesTheTextAndListsTheAcceptedSpellingsInOrder) {
  EXPECT_EQ(match_spelling<ConfidentialityLevel>("public").error(),
            "unknown variant `public`, expected one of `Public`, `Restricted`, `Confidential`, `Secret`, "
            "`TopSecret`");
  EXPECT_EQ(match_spelling<ClassificationLevel>("x").error(),
            "unknown variant `x`, expected one of `Public`, `public`, `Restricted`, `restricted`, `Confidential`, "
            "`confidential`, `Secret`, `secret`, `TopSecret`, `top_secret`");
  EXPECT_EQ(match_spelling<PostureLevel>("").error(),
            "unknown variant ``, expected one of `PseudoAgent`, `pseudo`, `pseudo_agent`, `Supervised`, "
            "`supervised`, `tool`, `SharedPlanning`, `shared_planning`, `ContinuousInsight`, `autonomous`, "
            "`continuous_insight`, `Delegated`, `delegated`, `delegating`");
}

TEST(Spellings, CapabilityPositionsFollowDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(*match_spelling<Capability>("Delegation")), 7);
  EXPECT_EQ(static_cast<int>(*match_spelling<Capability>("CodeExecution")), 8);
  EXPECT_EQ(word(Capability::TrustManagement), "TrustManagement");
}

// Every table: each variant's written spelling reads back as that variant,
// and no accepted spelling is listed twice (each belongs to one variant).
template <class E>
void check_table() {
  constexpr auto& table = spellings(std::type_identity<E>{});
  for (std::size_t i = 0; i < table.variants.size(); ++i) {
    auto e = match_spelling<E>(table.written[i]);
    ASSERT_TRUE(e) << table.name << " " << table.written[i];
    EXPECT_EQ(*e, table.variants[i]) << table.name;
  }
  std::set<std::string_view> seen(table.accepted.begin(), table.accepted.end());
  EXPECT_EQ(seen.size(), table.accepted.size()) << table.name;
  for (std::string_view s : table.accepted) EXPECT_TRUE(match_spelling<E>(s)) << table.name << " " << s;
}

TEST(Spellings, EveryTableReadsBackWhatItWrites) {
  std::apply([](auto... e) { (check_table<decltype(e)>(), ...); },
             std::tuple<SubjectType, PostureLevel, TrustLevel, Capability, ConfidentialityLevel, DataClassification,
                        PiiHandling, ClassificationLevel, VettingStatus, KnowledgeLifecycle, GradientZone,
                        EnforcementVerdict, CompetencyCategory, RoleLifecycleState, LifecycleState, IntentSource,
                        OrchDelegationPriority, OrchRecompositionAction, OrchEscalationAction,
                        OrchEscalationSeverity, Priority, EscalationSeverity, FindingSeverity, ComplianceStatus,
                        JudgeVerdict>{});
}

// The JSON forms: a string, or an object whose only key is the spelling and
// whose value is null.
TEST(Spellings, JsonFormsAreAStringOrAOneKeyObjectWithNull) {
  struct Case {
    std::string_view json;
    std::string_view outcome;  // the variant's spelling, or the start of the error
  };
  const Case cases[] = {
      {R"("pass")", "pass"},
      {R"({"pass":null})", "pass"},
      {R"( { "fail" : null } )", "fail"},
      {R"({"pass":1})", "invalid type: integer `1`, expected unit"},
      {R"({"pass":null,"fail":null})", "expected value"},
      {R"({})", "expected value"},
      {R"({"Pass":null})", "unknown variant `Pass`, expected one of `pass`, `fail`, `pending`"},
      {R"(1)", "expected value"},
      {R"(null)", "expected value"},
      {R"(["pass"])", "expected value"},
      {R"({"pass":null)", "EOF while parsing an object"},
      {R"("pass)", "EOF while parsing a string"},
  };
  for (const auto& c : cases) {
    Reader r(c.json);
    JudgeVerdict v{};
    auto read = read_member(r, v);
    if (read) {
      EXPECT_EQ(word(v), c.outcome) << c.json;
      EXPECT_TRUE(r.finish()) << c.json;
    } else {
      EXPECT_EQ(read.error().reason.substr(0, c.outcome.size()), c.outcome) << c.json << ": " << read.error().reason;
    }
  }
}

}  // namespace
