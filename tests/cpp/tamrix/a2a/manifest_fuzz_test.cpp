// Random and damaged TOML through the manifest readers: each text either
// reads, and then writes a text that reads back to the same record, or
// fails with an InvalidToml or Validation error; nothing crashes (run under
// scripts/sanitize.sh for the memory checks).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tamrix/manifest/agent_manifest.hpp"

namespace quorvel::tamrix {
namespace {

constexpr const char* kPieces[] = {
    "name", "version", "module", "class_name", "description", "capabilities", "tools", "models", "governance",
    "posture", "constraints", "max_budget_microdollars", "agents", "author", " = ", "=", "\"x\"", "\"\"",
    "\"  \"", "'lit'", "\"\"\"multi\nline\"\"\"", "[", "]", "[[", "]]", "{", "}", ",", ".", "\n", "\r\n", " ",
    "#c\n", "-1", "0", "5000000", "9223372036854775807", "9223372036854775808", "18446744073709551615", "1.5",
    "inf", "nan", "true", "1979-05-27T07:32:00Z", "\"\\u00e9\"", "\"\\x\"", "\"\\ud800\"", "\xff", "\xc3",
    "[governance]\n", "governance.posture = \"S\"\n", "[\"a\", \"b\"]", "[1, \"a\"]", "[]", "{ posture = \"S\" }",
};

constexpr const char* kValid =
    "name = \"n\"\nversion = \"1\"\nmodule = \"m\"\nclass_name = \"C\"\ndescription = \"d\"\n"
    "capabilities = [\"a\"]\ntools = []\nmodels = [\"x\", \"y\"]\n\n[governance]\nposture = \"S\"\n"
    "constraints = \"c\"\nmax_budget_microdollars = 7\n";

template <class Manifest>
void check(const std::string& text) {
  const auto read = Manifest::from_toml_str(text);
  if (!read.ok()) {
    const auto kind = read.error().kind();
    EXPECT_TRUE(kind == ManifestError::Kind::InvalidToml || kind == ManifestError::Kind::Validation)
        << read.error().to_string();
    EXPECT_FALSE(read.error().message().empty());
    return;
  }
  const auto written = read.value().to_toml();
  ASSERT_TRUE(written.ok()) << text;
  const auto again = Manifest::from_toml_str(written.value());
  ASSERT_TRUE(again.ok()) << written.value();
  EXPECT_EQ(again.value(), read.value()) << written.value();
}

TEST(ManifestFuzz, RandomAndDamagedTextsNeverCrash) {
  std::mt19937_64 rng(0x5eed);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      const int n = static_cast<int>(rng() % 24);
      for (int i = 0; i < n; ++i) text += kPieces[rng() % std::size(kPieces)];
    } else {
      // The valid manifest with a few bytes changed, cut or inserted.
      text = kValid;
      for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
        const std::size_t at = rng() % (text.size() + 1);
        switch (rng() % 3) {
          case 0: text.insert(at, kPieces[rng() % std::size(kPieces)]); break;
          case 1: text.erase(at, rng() % 6); break;
          default:
            if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
        }
      }
    }
    check<AgentManifest>(text);
    check<AppManifest>(text);
    if (AgentManifest::from_toml_str(text).ok()) ++accepted;
  }
  // The damaged copies of the valid manifest keep some readable.
  EXPECT_GT(accepted, 50);
}

}  // namespace
}  // namespace quorvel::tamrix
