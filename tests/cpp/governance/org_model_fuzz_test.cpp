// A fuzz test of the organisation model's JSON and YAML readers. Valid
// documents of every record are mutated byte by byte (brackets, quotes,
// anchors, aliases, tags, huge numbers, repeated keys); whatever the input,
// a read either fails with a reason or gives a record whose JSON text reads
// back to an equal record and writes the same bytes again. Deterministic
// seeds keep a failure reproducible; run under ASan/UBSan to catch memory
// faults.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "governance/model/org_model.hpp"

namespace quorvel::governance {
namespace {

// The same seed gives the same edits on the same standard library. Each choice advances one
// engine, so adding or dropping a draw changes every mutant that follows.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // Both ends count, so below(4) gives 0, 1, 2 or 3. n must be at least 1: for zero, n - 1 wraps
  // round to the largest size_t, which is why mutate stops on an empty text.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::mt19937 engine_;
};

// Works on its own copy, so the seed stays whole for the next round. The edits build on one
// another: a later one may land inside what an earlier one inserted.
std::string mutate(Random& r, std::string text, const std::vector<std::string>& pieces) {
  const std::size_t edits = 1 + r.below(4);
  for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = r.below(text.size());
    switch (r.below(4)) {
      case 0: text.erase(at, 1 + r.below(3)); break;
      case 1: text.insert(at, r.pick(pieces)); break;
      case 2: text.replace(at, 1, r.pick(pieces)); break;
      default: {  // repeat a slice, which repeats keys and nests values
        // at lies inside the text, so at least one byte remains and below never gets zero. With
        // 100 bytes and at = 90 the length is 1 to 10; far from the end it is 1 to 40.
        const std::size_t len = 1 + r.below(std::min<std::size_t>(40, text.size() - at));
        // substr copies the slice first, so the insert does not read from the text it is moving.
        // Repeating ab at the start of abc gives ababc.
        text.insert(at, text.substr(at, len));
      }
    }
  }
  return text;
}

const std::string kEnvelope =
    R"({"envelope_id":"3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c","version":"1","issued_at":"2024-05-01T12:00:00Z",)"
    R"("issuer":"org","subject":{"subject_type":"Agent","id":"a1"},"dimensions":{"financial":)"
    R"({"max_transaction_cents":5,"max_cumulative_cents":9,"cumulative_period":null,"approval_threshold_cents":0,)"
    R"("allowed_currencies":["USD"],"spending_allowed":true}}})";
// A Department directly followed by a Role, as the address grammar asks. Edits that break or
// repeat a segment can then reach the grammar checks.
const std::string kAddr = R"({"segments":[{"node_type":"Department","sequence":1},{"node_type":"Role","sequence":2}]})";

// rounds is both the number of mutants and the seed, so raising it gives a new run of mutants
// rather than a longer one.
template <class R>
void fuzz_json(const std::string& seed, std::uint32_t rounds) {
  // Besides brackets and separators, these hold values at the edge of what a reader can take:
  // 1e999 is beyond a double, 18446744073709551616 is one more than the largest 64-bit unsigned
  // integer, the ud800 escape is half a surrogate pair, and the byte 0xff never occurs in UTF-8.
  static const std::vector<std::string> kPieces = {
      "{", "}", "[", "]", "\"", ",", ":", "null", "true", "-1", "0", "1.5", "1e999", "18446744073709551616",
      "\\u0000", "\\ud800", "[[[[[[[[", "{\"id\":1}", "\"Role\"", "\"rejected\"", " ", "\n", "\xff"};
  // If the seed itself did not read, its mutants might fail for the same reason and the loop would
  // prove little. ASSERT leaves just this function, so the calling test goes on with the next
  // record.
  ASSERT_TRUE(from_json<R>(seed)) << from_json<R>(seed).error().to_string();
  Random random(rounds);
  for (std::uint32_t i = 0; i < rounds; ++i) {
    const std::string text = mutate(random, seed, kPieces);
    auto first = from_json<R>(text);
    if (!first) {
      EXPECT_FALSE(first.error().reason.empty()) << text;
      continue;
    }
    auto written = to_json(*first);
    ASSERT_TRUE(written) << text;
    auto second = from_json<R>(*written);
    ASSERT_TRUE(second) << *written << "\n" << second.error().to_string();
    EXPECT_EQ(*second, *first) << text;
    EXPECT_EQ(*to_json(*second), *written) << text;
  }
}

template <class R>
void fuzz_yaml(const std::string& seed, std::uint32_t rounds) {
  // Pasting the anchor and the alias into one document can join them, even with the alias inside
  // its own node. The pieces with line breaks and indents disturb the block structure.
  static const std::vector<std::string> kPieces = {
      "&a ", "*a", "!rejected ", "!x ", "!!str ", "~", ": ", "- ", "\n", "\n  ", "[", "]", "{", "}", ",", "'",
      "\"", "#", "---\n", "yes", "TRUE", "-1", "0x1F", "99999999999999999999", ".inf", "? ", "|\n  ", "\t", "\xff"};
  ASSERT_TRUE(from_yaml<R>(seed)) << from_yaml<R>(seed).error().to_string();
  // The offset gives YAML a seed of its own: 3000 rounds start from 3007 here and from 3000 in
  // fuzz_json.
  Random random(rounds + 7);
  for (std::uint32_t i = 0; i < rounds; ++i) {
    const std::string text = mutate(random, seed, kPieces);
    auto first = from_yaml<R>(text);
    if (!first) {
      EXPECT_FALSE(first.error().reason.empty()) << text;
      continue;
    }
    auto written = to_json(*first);
    if (!written) continue;  // a text that is not UTF-8 has no JSON form
    auto again = from_json<R>(*written);
    ASSERT_TRUE(again) << *written << "\n" << again.error().to_string();
    EXPECT_EQ(*again, *first) << text;
  }
}

TEST(OrgModelFuzz, JsonReadersOfEveryRecord) {
  fuzz_json<OrgDefinition>(
      R"({"org_id":"o","name":"n","departments":[{"id":"d","name":"n","head_role_id":"h","teams":[{"id":"t",)"
      R"("name":"t","lead_role_id":"l","roles":[{"id":"r","name":"r","is_vacant":true,"agent_id":"a"}]}],)"
      R"("departments":[["d2","n","h"]]}]})",
      3000);
  fuzz_json<RoleClearance>(
      R"({"role_id":"r","max_clearance":"Secret","compartments":["b","a"],"vetting_status":"active",)"
      R"("granted_by":null,"nda_signed":true})",
      1500);
  fuzz_json<RoleEnvelope>(R"({"role_address":)" + kAddr + R"(,"envelope":)" + kEnvelope + R"(,"set_by":)" + kAddr +
                              R"(,"version":3,"created_at":"2024-05-01T10:00:00Z","modified_at":"2024-05-01T10:00:00.5Z"})",
                          2000);
  // The whole record is in array form, so an inserted or removed comma can shift later values onto
  // other fields.
  fuzz_json<TaskEnvelope>(R"(["t",)" + kAddr + "," + kEnvelope + R"(,"2024-05-01T10:00:00Z",)" + kAddr + "]", 1500);
  fuzz_json<KnowledgeItem>(R"({"id":"k","owner_address":)" + kAddr +
                               R"(,"classification":"public","compartments":[],"org_id":"o","name":null,)"
                               R"("created_at":"2024-05-01T10:00:00Z","path":"a/b"})",
                           1500);
  fuzz_json<VirnBridge>(R"({"id":"b","role_a_address":)" + kAddr + R"(,"role_b_address":)" + kAddr +
                            R"(,"bridge_type":"Scoped","bilateral":false,"max_classification":"top_secret",)"
                            R"("active":true,"approval_status":{"rejected":{"reason":"r"}},"read_paths":[],)"
                            R"("review_interval_days":7,"lca_address":)" + kAddr + "}",
                        3000);
  fuzz_json<KnowledgeSharePolicy>(R"({"id":"p","source_unit_address":)" + kAddr + R"(,"target_unit_address":)" +
                                      kAddr +
                                      R"(,"max_classification":"secret","is_active":true,"shared_types":["b","a"],)"
                                      R"("shared_classifications":["Secret","public"],"min_clearance":"public",)"
                                      R"("min_authority_level":"tool","conditions":{"time_window":)"
                                      R"({"not_before":"2024-05-01T10:00:00Z"}}})",
                                  3000);
}

TEST(OrgModelFuzz, YamlReadersOfEveryRecord) {
  fuzz_yaml<OrgDefinition>(
      "org_id: o\nname: n\ndepartments:\n  - id: d\n    name: n\n    head_role_id: h\n    teams:\n"
      "      - {id: t, name: t, lead_role_id: l, roles: [{id: r, name: r, is_vacant: true}]}\n"
      "    departments: &sub\n      - {id: d2, name: n, head_role_id: h}\n    roles: []\n",
      3000);
  const std::string addr = "{segments: [{node_type: Department, sequence: 1}, {node_type: Role, sequence: 2}]}";
  // The second address is an alias of the first, so edits near &x or *x can break the link between
  // them.
  fuzz_yaml<VirnBridge>("id: b\nrole_a_address: &x " + addr + "\nrole_b_address: *x\nbridge_type: AdHoc\n"
                        "bilateral: false\nmax_classification: Secret\nactive: true\n"
                        "approval_status: !rejected {reason: r}\nread_paths: [a/**]\nreview_interval_days: 3\n"
                        "expires_at: 2024-05-01T12:00:00+02:00\n",
                        3000);
  fuzz_yaml<KnowledgeSharePolicy>("id: p\nsource_unit_address: " + addr + "\ntarget_unit_address: " + addr +
                                      "\nmax_classification: public\nis_active: true\nshared_types: [b, a]\n"
                                      "conditions:\n  time_window: {not_after: 2024-05-01T12:00:00Z}\n"
                                      "min_authority_level: delegating\n",
                                  3000);
}

TEST(OrgModelYaml, AliasBombsAndSelfReferencesFail) {
  // Nine levels of ten aliases each would expand to a billion departments.
  std::string doc = "l0: &l0 {id: d, name: n, head_role_id: h}\n";
  for (int level = 1; level <= 9; ++level) {
    // Level 1 lists *l0 ten times, level 2 lists *l1 ten times, and so on: each level adds one
    // line to the text but makes the expansion ten times larger.
    doc += "l" + std::to_string(level) + ": &l" + std::to_string(level) +
           " {id: d, name: n, head_role_id: h, departments: [";
    for (int i = 0; i < 10; ++i) doc += (i ? ", *l" : "*l") + std::to_string(level - 1);
    doc += "]}\n";
  }
  doc += "org_id: o\nname: n\ndepartments: [*l9]\n";
  auto bomb = from_yaml<OrgDefinition>(doc);
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().reason, "alias expansion exceeds 1000000 nodes");

  // The alias stands inside the node it names, so following it never ends. Each turn adds one
  // department of depth and hardly any nodes, so the depth limit stops it before the node budget
  // does.
  auto loop = from_yaml<OrgDefinition>(
      "org_id: o\nname: n\ndepartments: &a\n  - {id: d, name: n, head_role_id: h, departments: *a}\n");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().reason, "recursion limit exceeded");

  // Aliases that stay within the budget are followed.
  auto shared = from_yaml<OrgDefinition>(
      "org_id: o\nname: n\ndepartments:\n  - &d {id: d, name: n, head_role_id: h}\n  - *d\n");
  ASSERT_TRUE(shared) << shared.error().to_string();
  EXPECT_EQ(shared->departments.size(), 2u);
  EXPECT_EQ(shared->departments[1], shared->departments[0]);
}

}  // namespace
}  // namespace quorvel::governance
