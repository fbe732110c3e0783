// The manifest writer against Python's tomllib (Debian's python3): every
// written manifest, tricky texts included, must read back there to the
// fields it was written from.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "support/temp_dir.hpp"
#include "tamrix/manifest/agent_manifest.hpp"

namespace quorvel::tamrix {
namespace {

// An empty vector gives an empty array, not a missing value, to match the writer's "= []".
core::Value texts(const std::vector<std::string>& v) {
  core::Array a;
  for (const auto& s : v) a.push_back(core::Value(s));
  return core::Value(std::move(a));
}

// The fields as tomllib gives them: absent optionals left out.
core::Value fields(const AgentManifest& m) {
  core::ValueMap out{{"name", core::Value(m.name)},
                     {"version", core::Value(m.version)},
                     {"module", core::Value(m.module)},
                     {"class_name", core::Value(m.class_name)},
                     {"capabilities", texts(m.capabilities)},
                     {"tools", texts(m.tools)},
                     {"models", texts(m.models)}};
  if (m.description) out.insert("description", core::Value(*m.description));
  // A section with nothing set becomes an empty object, which is how a bare [governance] header
  // reads.
  if (m.governance) {
    core::ValueMap g;
    if (m.governance->posture) g.insert("posture", core::Value(*m.governance->posture));
    if (m.governance->constraints) g.insert("constraints", core::Value(*m.governance->constraints));
    if (m.governance->max_budget_microdollars) {
      // The cast keeps the value because the largest budget used below is 2^63-1, exactly the
      // int64 maximum.
      g.insert("max_budget_microdollars", core::Value(static_cast<std::int64_t>(*m.governance->max_budget_microdollars)));
    }
    out.insert("governance", core::Value(std::move(g)));
  }
  return core::Value(std::move(out));
}

TEST(ManifestCrossCheck, TomllibReadsEveryWrittenManifestBack) {
  // The last text holds a literal backslash followed by u0041. The writer must escape that
  // backslash, or a reader would turn the six characters into "A".
  const std::vector<std::string> tricky = {
      "", " ", "plain", "quote \" and backslash \\", "tab\tnew\nline\rcr", "bell \x07 del \x7f nul-free \x1f",
      "caf\u00e9 \u4e2d\u6587 \U0001F600", "'single' and '''triple'''", "[not a table]", "#not a comment", "a = b",
      "\\u0041 stays six characters",
  };
  std::vector<AgentManifest> manifests;
  for (std::size_t i = 0; i < tricky.size(); ++i) {
    AgentManifest m;
    // The added letters keep the required fields from being blank, which our own reader would
    // refuse: for i = 11 the version takes tricky[0], the empty text, and becomes "v".
    m.name = "n" + tricky[i];
    m.version = tricky[(i + 1) % tricky.size()] + "v";
    m.module = "mod";
    m.class_name = tricky[(i + 5) % tricky.size()] + "C";
    if (i % 2 == 0) m.description = tricky[i];
    // The length runs from 0 to 3, so i = 3 takes entries 3, 4 and 5.
    for (std::size_t k = 0; k < i % 4; ++k) m.capabilities.push_back(tricky[(i + k) % tricky.size()]);
    if (i % 3 == 0) m.tools = {tricky[i], tricky[i]};
    if (i % 3 != 2) m.models = {"gpt-4o"};
    // With i % 4 == 0 there is no section. The other remainders give an empty one, a posture with
    // the largest budget, and constraints with a budget of 0, which must stay distinct from an
    // absent one.
    if (i % 4 == 1) m.governance = GovernanceSection{};
    if (i % 4 == 2) m.governance = GovernanceSection{tricky[i], std::nullopt, 9223372036854775807ull};
    if (i % 4 == 3) m.governance = GovernanceSection{std::nullopt, tricky[i], 0};
    manifests.push_back(std::move(m));
  }

  quorvel::testing::TempDir dir;
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    const auto text = manifests[i].to_toml();
    ASSERT_TRUE(text.ok());
    // And our own reader agrees.
    const auto ours = AgentManifest::from_toml_str(text.value());
    ASSERT_TRUE(ours.ok()) << ours.error().to_string() << "\n" << text.value();
    EXPECT_EQ(ours.value(), manifests[i]);
    // Starting at 100 keeps the numbers three digits wide, m100 to m111, so sorting by name gives
    // the order expected below.
    const std::string stem = dir.path() + "/m" + std::to_string(100 + i);
    std::ofstream(stem + ".toml", std::ios::binary) << text.value();
    std::ofstream(stem + ".json", std::ios::binary) << core::json::write(fields(manifests[i]));
  }

  // Joining stderr to the pipe puts Python's own error text into the failure message.
  const std::string command =
      std::string(QUORVEL_PYTHON_EXECUTABLE) + " '" + QUORVEL_MANIFEST_PEER + "' '" + dir.path() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string theirs;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) theirs.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << theirs;
  // An exit status of 0 is not enough: a manifest that was skipped leaves its "ok" line out and
  // fails this comparison.
  std::string expected;
  for (std::size_t i = 0; i < manifests.size(); ++i) expected += "m" + std::to_string(100 + i) + " ok\n";
  EXPECT_EQ(theirs, expected);
}

}  // namespace
}  // namespace quorvel::tamrix
