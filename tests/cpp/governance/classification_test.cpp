/*
 * Checks two readers of classification levels, along with the shared case mapping helpers.
 * match_spelling accepts a fixed pair of spellings per level and word writes one of them back,
 * while parse_classification_level lower-cases its input first and so accepts any mix of case.
 * Both refuse with a message that lists valid spellings.
 */
#include "governance/classification.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/case_mapping.hpp"

namespace quorvel::governance {
namespace {

using ovex::records::match_spelling;
using ovex::records::word;

TEST(ClassificationLevel, OrderAndRecordSpellings) {
  EXPECT_LT(ClassificationLevel::Public, ClassificationLevel::Restricted);
  EXPECT_LT(ClassificationLevel::Restricted, ClassificationLevel::Confidential);
  EXPECT_LT(ClassificationLevel::Secret, ClassificationLevel::TopSecret);
  EXPECT_EQ(static_cast<int>(ClassificationLevel::TopSecret), 4);

  struct Case {
    std::string text;
    ClassificationLevel level;
  };
  // Two spellings per level, and nothing between them: TopSecret or top_secret, but not
  // Top_Secret.
  const std::vector<Case> accepted = {
      {"Public", ClassificationLevel::Public},       {"public", ClassificationLevel::Public},
      {"Restricted", ClassificationLevel::Restricted}, {"restricted", ClassificationLevel::Restricted},
      {"Confidential", ClassificationLevel::Confidential}, {"confidential", ClassificationLevel::Confidential},
      {"Secret", ClassificationLevel::Secret},       {"secret", ClassificationLevel::Secret},
      {"TopSecret", ClassificationLevel::TopSecret}, {"top_secret", ClassificationLevel::TopSecret},
  };
  for (const auto& c : accepted) {
    auto level = match_spelling<ClassificationLevel>(c.text);
    ASSERT_TRUE(level.ok()) << c.text;
    EXPECT_EQ(*level, c.level);
  }
  EXPECT_EQ(word(ClassificationLevel::TopSecret), "top_secret");
  EXPECT_EQ(word(ClassificationLevel::Public), "public");
  // The refused text is quoted unchanged, unlike in the lenient reader, where the message holds
  // the lowered text. "topsecret" fails here but passes there.
  for (const std::string refused : {"PUBLIC", "top-secret", "Top_Secret", "topsecret", ""}) {
    auto level = match_spelling<ClassificationLevel>(refused);
    ASSERT_FALSE(level.ok()) << refused;
    EXPECT_EQ(level.error(), "unknown variant `" + refused +
                                 "`, expected one of `Public`, `public`, `Restricted`, `restricted`, `Confidential`, "
                                 "`confidential`, `Secret`, `secret`, `TopSecret`, `top_secret`");
  }
}

TEST(ClassificationLevel, LenientReaderLowerCasesTheWholeText) {
  struct Case {
    std::string text;
    ClassificationLevel level;
  };
  // TopSecret loses its inner capital when lowered, so topsecret has to be accepted next to
  // top_secret.
  const std::vector<Case> accepted = {
      {"PUBLIC", ClassificationLevel::Public},
      {"Restricted", ClassificationLevel::Restricted},
      {"cOnFiDeNtIaL", ClassificationLevel::Confidential},
      {"SECRET", ClassificationLevel::Secret},
      {"Top_Secret", ClassificationLevel::TopSecret},
      {"TopSecret", ClassificationLevel::TopSecret},
      {"topsecret", ClassificationLevel::TopSecret},
  };
  for (const auto& c : accepted) {
    auto level = parse_classification_level(c.text);
    ASSERT_TRUE(level.ok()) << c.text << ": " << level.error();
    EXPECT_EQ(*level, c.level);
  }
  struct Refusal {
    std::string text;
    std::string lowered;
  };
  // Only case is forgiven: a leading space or a hyphen still fails. Lowering also reaches beyond
  // ASCII, so the message shows Ä as ä.
  const std::vector<Refusal> refused = {
      {"Top-Secret", "top-secret"},
      {" public", " public"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},  // ÄRGER
      {"", ""},
  };
  for (const auto& r : refused) {
    auto level = parse_classification_level(r.text);
    ASSERT_FALSE(level.ok()) << r.text;
    EXPECT_EQ(level.error(), "invalid classification level: '" + r.lowered +
                                 "'. Valid values: public, restricted, confidential, secret, top_secret");
  }
}

TEST(CaseMapping, FullMappingsOfTheCommonHelper) {
  EXPECT_EQ(common::unicode_lower("\xC3\x84RGER"), "\xC3\xA4rger");
  // One letter can become two: ß is raised to SS, so the result has seven letters from six. The
  // literal is split before the e, a hex digit that would otherwise join the escape.
  EXPECT_EQ(common::unicode_upper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(common::unicode_lower("ABC"), "abc");
  EXPECT_EQ(common::unicode_lower(""), "");
}

}  // namespace
}  // namespace quorvel::governance
