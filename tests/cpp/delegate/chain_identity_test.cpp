/*
 * Checks how a chain identity reads its tier text and its spec version. A tier text either folds
 * to a known kind, which then prints in one spelling, or stays custom and prints exactly as given.
 * A version counts by its major, and requires_reroot compares the majors of the current and the
 * target version.
 */
#include "delegate/chain_identity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::delegate {
namespace {

TEST(ChainIdentity, TierTextsFoldToTheirTierOrStayCustom) {
  struct Case {
    std::string text;
    ChainTier::Kind kind;
    std::string printed;
  };
  // Folding ignores letter case and accepts `on-prem`, `on_prem` and `onprem`, but separators are
  // not stripped in general: `c-l-o-u-d` and `on prem` stay custom.
  const Case cases[] = {
      {"on_prem", ChainTier::Kind::OnPrem, "on-prem"},
      {"ON-PREM", ChainTier::Kind::OnPrem, "on-prem"},
      {"On-Prem", ChainTier::Kind::OnPrem, "on-prem"},
      {"ONPREM", ChainTier::Kind::OnPrem, "on-prem"},
      {"Cloud", ChainTier::Kind::Cloud, "cloud"},
      {"c-l-o-u-d", ChainTier::Kind::Custom, "c-l-o-u-d"},
      {"Edge-1", ChainTier::Kind::Custom, "Edge-1"},
      {"Hybrid", ChainTier::Kind::Custom, "Hybrid"},
      {"", ChainTier::Kind::Custom, ""},
      {"on prem", ChainTier::Kind::Custom, "on prem"},
      // Only ASCII letters fold: a Turkish dotted capital I is not "i".
      {"CLOUD\xC4\xB0", ChainTier::Kind::Custom, "CLOUD\xC4\xB0"},
  };
  for (const Case& c : cases) {
    const ChainTier tier = ChainTier::match(c.text);
    EXPECT_EQ(tier.kind, c.kind) << c.text;
    EXPECT_EQ(tier.printed(), c.printed) << c.text;
  }
  // With no tier given, both ways of building an identity settle on on-prem.
  EXPECT_EQ(ChainIdentity::from_texts("1.0").tier, ChainTier::on_prem());
  EXPECT_EQ(ChainIdentity{}.tier.printed(), "on-prem");
}

TEST(ChainIdentity, MajorIsTheTextBeforeTheFirstDot) {
  // Without a dot the whole text is the major. A leading dot gives an empty major, just as the
  // empty version does.
  const std::pair<std::string, std::string> cases[] = {
      {"1.4.2", "1"}, {"delegate-spec-1.0", "delegate-spec-1"}, {"3", "3"}, {"", ""}, {".5", ""}, {"2.", "2"},
  };
  for (const auto& [version, major] : cases) {
    EXPECT_EQ(ChainIdentity::from_texts(version).major(), major) << version;
    EXPECT_EQ(spec_major(version), major) << version;
  }
}

TEST(ChainIdentity, RerootExactlyWhenTheMajorTextDiffers) {
  struct Case {
    std::string current;
    std::string target;
    bool reroot;
  };
  // An empty target has an empty major, which differs from `1` and so asks for a reroot; an empty
  // current version against `.1` compares two empty majors and does not.
  const Case cases[] = {
      {"1.2.3", "2.0", true},
      {"1.2.3", "1", false},
      {"1.2.3", "1.9.9", false},
      {"delegate-spec-1.0", "delegate-spec-1.7", false},
      {"delegate-spec-1.0", "delegate-spec-2.0", true},
      {"2.5", "2", false},
      {"1.0", "01.0", true},  // majors are texts, never numbers
      {"1.0", "", true},
      {"", "", false},
      {"", ".1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChainIdentity::from_texts(c.current).requires_reroot(c.target), c.reroot)
        << c.current << " -> " << c.target;
  }
}

}  // namespace
}  // namespace quorvel::delegate
