/*
 * Checks how agent and app manifests are read from TOML, validated, written back and turned into
 * an agent card. Most tests feed literal texts to from_toml_str, directly or through error_of, and
 * compare exact output or messages, so a changed key order, space or word in the reader or writer
 * shows up here. kMinimal is the common base: tests extend it by appending text or by setting
 * fields on the parsed record. The tests share no mutable state, and only the file test touches
 * the disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/value/json.hpp"
#include "tamrix/manifest/agent_manifest.hpp"

namespace quorvel::tamrix {
namespace {

// The closing newline matters, because further keys are appended straight after it. The key order
// matters too: the first test expects the writer's output to begin with exactly this text.
constexpr std::string_view kMinimal = R"(name = "scout"
version = "1.0"
module = "pkg.scout"
class_name = "Scout"
)";

// An accepted text gives "ok", so a case that should have been refused fails on a readable
// comparison and error() is not called on a success.
std::string error_of(std::string_view text) {
  auto r = AgentManifest::from_toml_str(text);
  return r.ok() ? "ok" : r.error().to_string();
}

TEST(AgentManifest, MinimalDocumentReadsAndWritesTheThreeEmptyLists) {
  const auto m = AgentManifest::from_toml_str(kMinimal);
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  EXPECT_EQ(m.value().name, "scout");
  EXPECT_FALSE(m.value().description.has_value());
  EXPECT_TRUE(m.value().capabilities.empty() && m.value().tools.empty() && m.value().models.empty());
  EXPECT_FALSE(m.value().governance.has_value());
  // The absent description and governance leave no trace in the output, while the empty lists are
  // still written out as [].
  EXPECT_EQ(m.value().to_toml().value(), std::string(kMinimal) + "capabilities = []\ntools = []\nmodels = []\n");
}

TEST(AgentManifest, ReadFailuresAndValidation) {
  struct Case {
    std::string text;
    std::string expected;  // whole message, or a prefix ending in "*"
  };
  // Leaves out name so that each case can put its own in front. Cases that add [governance] append
  // it after this text, since keys following a table header would belong to that table.
  const std::string head = "version = \"1\"\nmodule = \"m\"\nclass_name = \"C\"\n";
  // Two cases hold several faults to pin which one is reported: the empty text lacks each key yet
  // names `name`, and a blank name beside a blank version also gives `name`. Whitespace alone
  // counts as empty. The budget 18446744073709551615 is 2^64-1, which fits u64 but not TOML's
  // signed 64-bit integers, so it fails as invalid TOML.
  const Case cases[] = {
      {"class_name = \"C\"\nname = \"n\"\nversion = \"1\"\n", "invalid TOML: missing field `module`"},
      {"", "invalid TOML: missing field `name`"},
      {"name = \"   \"\n" + head, "validation failed: 'name' must not be empty"},
      {"name = \"\"\nversion = \" \"\nmodule = \"m\"\nclass_name = \"C\"\n",
       "validation failed: 'name' must not be empty"},
      {"name = \"n\"\nversion = \"1\"\nmodule = \"\\t\"\nclass_name = \"C\"\n",
       "validation failed: 'module' must not be empty"},
      {"name = \"n\"\n" + head + "tools = \"search\"\n", "invalid TOML: invalid type: string, expected a sequence for key `tools`"},
      {"name = \"n\"\n" + head + "models = [\"a\", 3]\n", "invalid TOML: invalid type: integer, expected a string for key `models[1]`"},
      // The first wrong value in the text is the one reported.
      {"tools = 1\nname = 2\n" + head, "invalid TOML: invalid type: integer, expected a sequence for key `tools`"},
      {"name = \"n\"\n" + head + "[governance]\nmax_budget_microdollars = -1\n",
       "invalid TOML: invalid value: integer `-1`, expected u64 for key `governance.max_budget_microdollars`"},
      {"name = \"n\"\n" + head + "[governance]\nmax_budget_microdollars = 1.5\n",
       "invalid TOML: invalid type: float, expected u64 for key `governance.max_budget_microdollars`"},
      {"name = \"n\"\n" + head + "[governance]\nmax_budget_microdollars = 18446744073709551615\n", "invalid TOML: *"},
      {"name = \"n\"\n" + head + "governance = \"strict\"\n",
       "invalid TOML: invalid type: string, expected a table for key `governance`"},
      {"name = \"n\"\nname = \"m\"\n" + head, "invalid TOML: *"},
      {"name = \"n\n", "invalid TOML: *"},
      // An array-of-tables header without a key (toml++ asserts on it when
      // built with its checks on; ours is built without, and refuses it).
      {"[[ = ]", "invalid TOML: *"},
      // Nesting deep enough to exhaust a recursive reader's stack.
      {"deep = " + std::string(100000, '[') + std::string(100000, ']') + "\n", "invalid TOML: *"},
      {"deep = " + std::string(100000, '{') + "\n", "invalid TOML: *"},
  };
  for (const Case& c : cases) {
    const std::string got = error_of(c.text);
    // The star is cut off and the rest compared as a prefix: "invalid TOML: *" accepts any message
    // starting "invalid TOML: ". It is used where the rest of the wording is not pinned.
    if (c.expected.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 1))) << c.text << " -> " << got;
      EXPECT_NE(got, "ok");
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
    }
  }
}

TEST(AgentManifest, UnknownKeysAreSkippedAndNotWrittenBack) {
  // Unknown keys stand at both levels. The top-level ones must come before the [governance]
  // header, or TOML would place them inside that table.
  const std::string text = std::string(kMinimal) +
                           "author = \"x\"\nextra = { deep = [1, { a = true }] }\n"
                           "[governance]\nauthor = \"x\"\nmax_budget_microdollars = 5000000\n";
  const auto m = AgentManifest::from_toml_str(text);
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  ASSERT_TRUE(m.value().governance.has_value());
  // The unknown author inside the table neither fails the read nor fills a field; posture and
  // constraints stay absent.
  EXPECT_EQ(*m.value().governance, (GovernanceSection{std::nullopt, std::nullopt, 5000000}));
  const std::string written = m.value().to_toml().value();
  EXPECT_EQ(written.find("author"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
}

TEST(AgentManifest, RoundTripsEveryFieldAndTheBudgetLimit) {
  AgentManifest m;
  // The outer spaces must survive: validation refuses a blank name, but reading must not trim one
  // that has text.
  m.name = " spaced name ";
  m.version = "2.0-\u00e9";
  m.module = "pkg.mod";
  m.class_name = "Cls";
  // Present but empty, which the equality check below tells apart from an absent description.
  m.description = "";
  // The repeated "b" and the unsorted order show that a list is kept as given, not treated as a
  // set.
  m.capabilities = {"b", "a", "b"};
  m.tools = {"quote \" back \\ tab \t nl \n del \x7f bell \x07"};
  m.models = {"gpt-4o"};
  // The budget is 2^63-1, the largest integer that TOML's signed 64-bit range can hold.
  m.governance = GovernanceSection{"Supervised", "envelope.toml", 9223372036854775807ull};
  const auto text = m.to_toml();
  ASSERT_TRUE(text.ok());
  // The layout depends on length: three entries go one to a line with a trailing comma, a single
  // entry stays inline.
  EXPECT_NE(text.value().find("capabilities = [\n    \"b\",\n    \"a\",\n    \"b\",\n]\n"), std::string::npos);
  EXPECT_NE(text.value().find("models = [\"gpt-4o\"]\n"), std::string::npos);
  const auto back = AgentManifest::from_toml_str(text.value());
  ASSERT_TRUE(back.ok()) << back.error().to_string() << "\n" << text.value();
  EXPECT_EQ(back.value(), m);

  // A section with no fields set must still be written as a bare [governance] header; without it
  // the text would read back with no governance at all.
  m.governance = GovernanceSection{};
  const auto empty_section = AgentManifest::from_toml_str(m.to_toml().value());
  ASSERT_TRUE(empty_section.ok());
  EXPECT_EQ(empty_section.value().governance, GovernanceSection{});
  EXPECT_NE(m.to_toml().value().find("[governance]"), std::string::npos);

  // One above the limit, 2^63, fits the field but not a TOML integer. The writer must return an
  // error, not wrap to a negative number.
  m.governance->max_budget_microdollars = 9223372036854775808ull;
  const auto too_big = m.to_toml();
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().to_string(), "TOML serialization failed: out-of-range value for u64 type");
}

TEST(AgentManifest, AgentCardCarriesOnlyWhatIsPresent) {
  const auto m = AgentManifest::from_toml_str(kMinimal).value();
  const AgentCard a = m.to_agent_card();
  const AgentCard b = m.to_agent_card();
  // Each conversion draws a new id, so two cards of one manifest are not interchangeable and the
  // checks below go field by field.
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.name, "scout");
  EXPECT_EQ(a.description, "");
  // Metadata keys come out in alphabetical order, and the empty lists and missing governance are
  // left out, unlike in the TOML output.
  EXPECT_EQ(core::json::write(a.metadata), R"({"class_name":"Scout","module":"pkg.scout","version":"1.0"})");

  AgentManifest full = m;
  full.description = "d";
  full.capabilities = {"research", "write"};
  full.tools = {"search"};
  full.models = {"m1", "m2"};
  full.governance = GovernanceSection{"Delegated", std::nullopt, 42};
  const AgentCard c = full.to_agent_card();
  EXPECT_EQ(c.description, "d");
  EXPECT_EQ(c.capabilities, full.capabilities);
  // Tools and models travel in the metadata, while description and capabilities have card fields
  // of their own. The unset constraints key is omitted inside governance as well.
  EXPECT_EQ(core::json::write(c.metadata),
            R"({"class_name":"Scout","governance":{"max_budget_microdollars":42,"posture":"Delegated"},)"
            R"("models":["m1","m2"],"module":"pkg.scout","tools":["search"],"version":"1.0"})");
}

TEST(AppManifest, ReadsChecksAndWrites) {
  const auto bare = AppManifest::from_toml_str("name = \"app\"\nversion = \"1\"\n");
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare.value().agents.empty());
  EXPECT_EQ(bare.value().to_toml().value(), "name = \"app\"\nversion = \"1\"\nagents = []\n");
  // Agent entries are not validated like name and version: empty strings and duplicates are
  // accepted and keep their order.
  const auto listed = AppManifest::from_toml_str("agents = [\"\", \"b\", \"\"]\nname = \"app\"\nversion = \"1\"\n");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value().agents, (std::vector<std::string>{"", "b", ""}));
  EXPECT_EQ(AppManifest::from_toml_str(listed.value().to_toml().value()).value(), listed.value());
  EXPECT_EQ(AppManifest::from_toml_str("version = \"1\"\n").error().to_string(), "invalid TOML: missing field `name`");
  EXPECT_EQ(AppManifest::from_toml_str("name = \"a\"\nversion = \"\"\n").error().to_string(),
            "validation failed: 'version' must not be empty");
}

TEST(Manifest, FilesAreReadWholeAndRefusedWhenUnreadable) {
  // The process id keeps test programs running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("quorvel-manifest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto good = dir / "agent.toml";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line reads it.
  std::ofstream(good) << kMinimal;
  EXPECT_EQ(AgentManifest::from_toml_file(good.string()).value().class_name, "Scout");
  const auto bad = dir / "latin1.toml";
  // The lone byte 0xE9 is not valid UTF-8. Such a file counts as unreadable, so the error kind is
  // Io and not InvalidToml.
  std::ofstream(bad) << "name = \"caf\xe9\"\n";
  EXPECT_EQ(AppManifest::from_toml_file(bad.string()).error().kind(), ManifestError::Kind::Io);
  const auto missing = AgentManifest::from_toml_file((dir / "none.toml").string());
  EXPECT_EQ(missing.error().to_string(), "I/O error reading manifest: No such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::tamrix
