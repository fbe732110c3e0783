// The enterprise family's C++ surface: its catalogue, the clock and id
// helpers, the audit signing format (netstrings, HMAC-SHA256, the domain
// tag) with a tamper check over stored entries, the retention rules, deep
// and cyclic lineage walks, and tenant keys that hold ":".
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "common/log.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "nodes/enterprise/audit_signing.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/register_all.hpp"
#include "support/manual_run_context.hpp"

namespace {

using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace core = quorvel::core;
namespace common = quorvel::common;
namespace ent = quorvel::nodes::enterprise;

// Adds a way to run a node under the inherited context. It hands back the whole result, error
// included, because some tests here expect a refusal. One Runner may serve many calls in sequence;
// the threaded test gives each thread its own.
struct Runner : quorvel::testing::ManualRunContext {

  quorvel::Result<ValueMap, NodeError> run(const core::Node& node, ValueMap inputs) {
    return node.execute_now(std::move(inputs), ctx);
  }
};

std::shared_ptr<const core::Node> make(const std::unique_ptr<core::NodeFactory>& factory, ValueMap config = {}) {
  auto made = factory->create(std::move(config));
  // The error text is read only when the check fails, since the streamed part of a gtest macro is
  // not evaluated otherwise.
  EXPECT_TRUE(made.ok()) << made.error().to_string();
  return *made;
}

TEST(EnterpriseCatalogue, EightTypesWithTheFamilyConventions) {
  core::NodeRegistry registry;
  quorvel::nodes::register_all(registry);
  // Only what differs between the types is listed; the category, the version, the first tag and
  // the count of four tags are the same for all and are checked in the loop.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"EnterpriseAuditLoggerNode", "audit"}, {"DataLineageNode", "lineage"},
      {"EnterpriseMCPExecutorNode", "mcp"},   {"DataRetentionPolicyNode", "retention"},
      {"BatchProcessorNode", "batch"},        {"GDPRComplianceNode", "gdpr"},
      {"TenantAssignmentNode", "tenant"},     {"MCPServiceDiscoveryNode", "mcp"}};
  for (const auto& [type, second_tag] : types) {
    const auto* meta = registry.get_metadata(type);
    // Stops here for an unregistered type, because the checks that follow read through the
    // pointer. The tag count is asserted for the same reason before tags are indexed.
    ASSERT_NE(meta, nullptr) << type;
    EXPECT_EQ(meta->category, "enterprise") << type;
    EXPECT_EQ(meta->version, "0.1.0") << type;
    ASSERT_EQ(meta->tags.size(), 4u) << type;
    EXPECT_EQ(meta->tags[0], "enterprise") << type;
    EXPECT_EQ(meta->tags[1], second_tag) << type;
    EXPECT_FALSE(meta->description.empty()) << type;
    // The registration record leaves its inputs undescribed, while the inputs of a created node,
    // checked further down, all have a description.
    for (const auto& p : meta->inputs) EXPECT_FALSE(p.description.has_value()) << type;
  }
  // Every type builds from any configuration except the audit logger, which
  // needs its key (the batch processor refuses only sizes below 1).
  for (const char* type : {"DataLineageNode", "DataRetentionPolicyNode", "GDPRComplianceNode", "TenantAssignmentNode",
                           "EnterpriseMCPExecutorNode", "BatchProcessorNode", "MCPServiceDiscoveryNode"}) {
    // The configuration holds only a key the nodes do not know, which must be ignored and not
    // refused.
    auto node = registry.create(type, ValueMap{{"unknown", Value(1)}});
    ASSERT_TRUE(node.ok()) << type;
    for (const auto& p : (*node)->input_params()) EXPECT_TRUE(p.description.has_value()) << type;
  }
}

// Five seconds before the epoch gives 0 and a warning; 90.5 seconds after it is cut to 90 and
// gives none. The capture has to be in place before the first call, or the warning would be
// missed.
TEST(EnterpriseFrame, ClockBeforeTheEpochGivesZeroAndOneWarning) {
  auto sink = common::log::CaptureSink::install();
  const auto before = std::chrono::system_clock::time_point(-std::chrono::seconds(5));
  EXPECT_EQ(ent::enterprise_unix_seconds(before), 0);
  EXPECT_EQ(ent::enterprise_unix_seconds(std::chrono::system_clock::time_point(std::chrono::milliseconds(90'500))), 90);
  int warnings = 0;
  for (const auto& e : sink->events()) {
    // Filtering by target and level keeps unrelated log lines out of the count.
    if (e.target == "quorvel_nodes::enterprise" && e.level == common::log::Level::Warn) {
      ++warnings;
      // rfind with position 0 can match only at the very start, so this tests for a prefix.
      EXPECT_EQ(e.message.rfind("system clock before Unix epoch: ", 0), 0u) << e.message;
      EXPECT_NE(e.message.find(", falling back to 0"), std::string::npos) << e.message;
    }
  }
  EXPECT_EQ(warnings, 1);
  // The fixed 4 is the version digit, and the set 8, 9, a, b covers the variant bits of a random
  // UUID.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const std::string a = ent::new_uuid_v4_string();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, ent::new_uuid_v4_string());
}

// The key puts the length of the first text in front, so the boundary between the two can be
// recovered. The pairs ("a:b", "c") and ("a", "b:c") both join to "a:b:c", but their keys are
// "3:a:b:c" and "1:a:b:c".
TEST(EnterpriseFrame, TextPairKeysNeverMeet) {
  // Pairs that a plain join on ":" (or a digit-led first text) would merge.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"a:b", "c"}, {"a", "b:c"}, {"", ":"}, {":", ""}, {"", ""},   {"1:a", ""},
      {"", "1:a"},  {"1", ":a"},  {"1:", "a"}, {"3:1:a", ""}, {"10", "x"}, {"1", "0:x"},
  };
  std::set<std::string> keys;
  for (const auto& [first, second] : pairs) {
    // insert reports false for a key that is already in the set, so one pass compares every pair
    // with all those before it.
    EXPECT_TRUE(keys.insert(ent::text_pair_key(first, second)).second) << first << " | " << second;
  }
  EXPECT_EQ(ent::text_pair_key("ab", "c:d"), "2:ab:c:d");
}

// A field is written as its length in decimal, a colon, the bytes and a comma. Nothing is escaped,
// because the length already says where the field ends: "a,b:" simply becomes "4:a,b:,". The "pre"
// shows that the function appends to the message and does not replace it.
TEST(AuditSigning, NetstringFields) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "3:abc,"}, {"", "0:,"}, {std::string(10, 'x'), "10:xxxxxxxxxx,"}, {"a,b:", "4:a,b:,"}};
  for (const auto& [field, written] : cases) {
    std::string m = "pre";
    ent::write_netstring_field(m, field);
    EXPECT_EQ(m, "pre" + written);
  }
}

// An entry with fixed values, so that the whole signing message can be written out in the test.
// The tags are left empty here and set by the test that needs them.
ent::EnterpriseAuditEntry sample_entry() {
  ent::EnterpriseAuditEntry e;
  e.audit_id = "00000000-0000-4000-8000-000000000000";
  e.event_type = "login";
  e.actor_id = "ab";
  e.actor_role = "c";
  e.action = "read";
  e.outcome = "success";
  e.tenant_id = "";
  e.timestamp = "2026-01-31T08:05:09+00:00";
  e.resource = Value(ValueMap{});
  // The keys are given as b before a, the number is a whole float and the text holds a quote, so
  // the expected message shows sorted keys, "1.0" kept as a float and the quote escaped.
  e.metadata = Value(ValueMap{{"b", Value(1.0)}, {"a", Value("x\"y")}});
  return e;
}

// The domain tag comes first and the timestamp last. The resource is written before the action,
// and the tags are preceded by their count, so an entry with no tags still has a "0" field.
// Reordering fields or changing how a value is written would make every signature stored so far
// fail to verify.
TEST(AuditSigning, MessageLayoutAndTag) {
  ent::EnterpriseAuditEntry e = sample_entry();
  EXPECT_EQ(ent::audit_signing_message(e),
            "22:quorvel.audit.entry.v2,36:00000000-0000-4000-8000-000000000000,5:login,2:ab,1:c,2:{},4:read,"
            "7:success,0:,20:{\"a\":\"x\\\"y\",\"b\":1.0},1:0,25:2026-01-31T08:05:09+00:00,");
  // The two tags stay on e for the rest of the test; the comparisons below rely on them.
  e.regulatory_scope = {"a", "b"};
  const std::string with_tags = ent::audit_signing_message(e);
  // The count 2 is a field of its own, followed by one field for each tag.
  EXPECT_NE(with_tags.find(",1:2,1:a,1:b,25:2026"), std::string::npos) << with_tags;

  const std::string sig = ent::sign_audit_entry("k", e);
  // A SHA-256 result is 32 bytes, which makes 64 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(sig, std::regex("^[0-9a-f]{64}$"))) << sig;

  // A key longer than the 64-byte block signs like its SHA-256 digest.
  const std::string long_key(100, 'K');
  // HMAC replaces a key longer than its block by the key's hash, and 100 bytes is over 64. The
  // digest is binary and may contain a zero byte, so it is passed with its size and not as a C
  // string.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(long_key.data()), long_key.size(), digest);
  EXPECT_EQ(ent::sign_audit_entry(long_key, e),
            ent::sign_audit_entry(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), e));

  // Moving text between adjacent fields changes the message.
  ent::EnterpriseAuditEntry moved = e;
  // Both entries read "abc" when actor and role are run together, but the fields are "2:ab,1:c,"
  // in one and "1:a,2:bc," in the other.
  moved.actor_id = "a";
  moved.actor_role = "bc";
  EXPECT_NE(ent::sign_audit_entry("k", moved), ent::sign_audit_entry("k", e));
  ent::EnterpriseAuditEntry joined = e;
  // One tag "ab" against the two tags "a" and "b": the text is the same, but the count and the
  // lengths differ.
  joined.regulatory_scope = {"ab"};
  EXPECT_NE(ent::sign_audit_entry("k", joined), ent::sign_audit_entry("k", e));
}

// Signs one entry through the node, finds it in the store by its id and recomputes the signature
// from what was stored. That works only if the entry is signed in the form in which it is kept,
// for instance with the outcome already trimmed.
TEST(AuditLogger, StoredEntriesVerifyAndEveryFieldIsCovered) {
  const std::string key = "tamper-test-key-9f3c";
  // Installed before the node is created, so the search for the key also covers whatever is logged
  // during creation.
  auto sink = common::log::CaptureSink::install();
  // The key is given with blanks and a tab around it, while the checks sign with the bare key, so
  // the node has to trim it.
  auto node = make(ent::make_audit_logger_node_factory(), ValueMap{{"signing_key", Value("  " + key + "\t")}});
  Runner r;
  auto out = r.run(*node, ValueMap{{"event_type", Value("export")},
                                   {"actor_id", Value("u1")},
                                   {"action", Value("download")},
                                   {"outcome", Value(" success ")},
                                   {"resource", Value(ValueMap{{"id", Value(7)}})},
                                   {"metadata", Value(ValueMap{{"note", Value("abc")}})},
                                   {"regulatory_scope", Value(core::Array{Value("sox"), Value("gdpr")})}});
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  const std::string id(out->get("audit_id")->as_string()->view());
  const auto stored = ent::find_audit_entry(id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->outcome, "success");
  EXPECT_EQ(stored->signature, std::string(out->get("signature")->as_string()->view()));
  // This has to hold first; otherwise the inequalities below would say nothing.
  EXPECT_EQ(ent::sign_audit_entry(key, *stored), stored->signature);

  using Mutate = void (*)(ent::EnterpriseAuditEntry&);
  // Each function changes one field by as little as possible: one letter's case in a tag, one tag
  // dropped, one digit inside the resource. The first picks its new letter according to the old
  // one, so the id is sure to change. A field added to the entry and to its signature needs a row
  // here.
  const std::vector<Mutate> mutations = {
      [](ent::EnterpriseAuditEntry& e) { e.audit_id[0] = e.audit_id[0] == 'a' ? 'b' : 'a'; },
      [](ent::EnterpriseAuditEntry& e) { e.event_type += "x"; },
      [](ent::EnterpriseAuditEntry& e) { e.actor_id += "x"; },
      [](ent::EnterpriseAuditEntry& e) { e.actor_role += "x"; },
      [](ent::EnterpriseAuditEntry& e) { e.action += "x"; },
      [](ent::EnterpriseAuditEntry& e) { e.outcome += "x"; },
      [](ent::EnterpriseAuditEntry& e) { e.tenant_id += "x"; },
      [](ent::EnterpriseAuditEntry& e) { e.regulatory_scope[1] = "gdpR"; },
      [](ent::EnterpriseAuditEntry& e) { e.regulatory_scope.pop_back(); },
      [](ent::EnterpriseAuditEntry& e) { e.timestamp[0] = '1'; },
      [](ent::EnterpriseAuditEntry& e) { e.resource = Value(ValueMap{{"id", Value(8)}}); },
      [](ent::EnterpriseAuditEntry& e) { e.metadata = Value(ValueMap{{"note", Value("abd")}}); },
  };
  for (std::size_t i = 0; i < mutations.size(); ++i) {
    // Starts from a new copy each time, so that each mutation is judged alone.
    ent::EnterpriseAuditEntry changed = *stored;
    mutations[i](changed);
    EXPECT_NE(ent::sign_audit_entry(key, changed), stored->signature) << "mutation " << i;
  }
  // A refused execution, then: the key is in no log line and no message.
  auto refused = r.run(*node, ValueMap{{"event_type", Value("e")}, {"actor_id", Value("a")}, {"action", Value("x")},
                                       {"regulatory_scope", Value(core::Array{Value(key), Value("")})}});
  ASSERT_FALSE(refused.ok());
  // The key was passed as one of the tags of the refused call, so an error that quoted its input
  // would show it.
  EXPECT_EQ(refused.error().to_string().find(key), std::string::npos);
  bool logged = false;
  for (const auto& e : sink->events()) {
    EXPECT_EQ(e.to_string().find(key), std::string::npos) << e.to_string();
    logged = logged || (e.target == "quorvel_nodes::enterprise::audit_logger" && e.to_string().find(id) != std::string::npos);
  }
  // Proves that the capture did receive the logger's line for this entry. Without it the search
  // for the key would also pass on an empty log.
  EXPECT_TRUE(logged);
}

// Signing with the trimmed key must match and signing with the key as configured must not, so
// whoever verifies an entry has to trim the key in the same way.
TEST(AuditLogger, KeyWithSpacesSignsAsTheTrimmedKey) {
  auto spaced = make(ent::make_audit_logger_node_factory(), ValueMap{{"signing_key", Value("  k  ")}});
  Runner r;
  auto out = r.run(*spaced, ValueMap{{"event_type", Value("e")}, {"actor_id", Value("a")}, {"action", Value("x")}});
  ASSERT_TRUE(out.ok());
  const auto stored = ent::find_audit_entry(out->get("audit_id")->as_string()->view());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(ent::sign_audit_entry("k", *stored), stored->signature);
  EXPECT_NE(ent::sign_audit_entry("  k  ", *stored), stored->signature);
}

TEST(RetentionRules, PeriodsAndExemptions) {
  // Only an integer period counts for a category: the text "7" and the float 7.0 are passed over,
  // and the general 30 days apply. The exemption list holds one text and one number to show that
  // only texts match.
  const ValueMap policy{{"retention_days", Value(30)},
                        {"categories", Value(ValueMap{{"logs", Value(7)}, {"text", Value("7")}, {"f", Value(7.0)}})},
                        {"exemptions", Value(core::Array{Value("r1"), Value(5)})}};
  // This policy has no general period and no usable one for its category, so the built-in 365 days
  // are what remains.
  const ValueMap text_only{{"categories", Value(ValueMap{{"logs", Value("7")}})}};
  struct Case {
    ValueMap record;
    const ValueMap* policy;
    // Null stands for no policy at all, which gives 365 days and no exemption.
    std::int64_t days;
    bool exempt;
  };
  // Category names are compared with their case, so "Logs" misses "logs". The id "5" does not
  // match the number 5 in the list, and neither does the number 5. The exempt record still
  // resolves to 30 days: the two functions answer independently, and a caller has to ask both.
  const std::vector<Case> cases = {
      {ValueMap{{"category", Value("logs")}}, &policy, 7, false},
      {ValueMap{{"category", Value("Logs")}}, &policy, 30, false},
      {ValueMap{{"category", Value("audit")}}, &policy, 30, false},
      {ValueMap{}, &policy, 30, false},
      {ValueMap{{"category", Value(3)}}, &policy, 30, false},
      {ValueMap{{"category", Value("text")}}, &policy, 30, false},
      {ValueMap{{"category", Value("f")}}, &policy, 30, false},
      {ValueMap{{"category", Value("logs")}}, &text_only, 365, false},
      {ValueMap{{"id", Value("r1")}, {"category", Value("logs")}}, nullptr, 365, false},
      {ValueMap{{"id", Value("r1")}}, &policy, 30, true},
      {ValueMap{{"id", Value("5")}}, &policy, 30, false},
      {ValueMap{{"id", Value(5)}}, &policy, 30, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ent::resolve_retention_days(cases[i].record, cases[i].policy), cases[i].days) << "case " << i;
    EXPECT_EQ(ent::is_retention_exempt(cases[i].record, cases[i].policy), cases[i].exempt) << "case " << i;
  }
}

TEST(RetentionRules, ExpiryIsStrictAndSaturates) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t now = 1'700'000'000;
  struct Case {
    std::int64_t created;
    std::int64_t days;
    bool expired;
  };
  // A record expires when its age is greater than the period, so exactly 365 days is still kept
  // and one second more is not. A record from the future has a negative age and is kept even with
  // 0 days, while a period of -1 day expires one made just now. With created at kMin the age
  // saturates at kMax; a period that saturates there too is equal, not smaller, so the record is
  // kept.
  const std::vector<Case> cases = {
      {now - 365 * 86'400, 365, false},
      {now - 365 * 86'400 - 1, 365, true},
      {now + 10, 0, false},
      {now, -1, true},
      // A period whose seconds overflow would wrap negative and expire all.
      {0, kMax / 1000, false},
      {kMin, kMax / 1000, false},
      {kMin, 365, true},
      {kMax, kMin / 1000, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ent::retention_expired(now, cases[i].created, cases[i].days), cases[i].expired) << "case " << i;
  }
}

// Builds the input of one lineage operation. Without sources the source_ids key is left out
// altogether, rather than given as an empty array.
ValueMap lineage_in(std::string_view op, std::string_view id, std::vector<std::string> sources = {}) {
  ValueMap in{{"operation", Value(op)}, {"data_id", Value(id)}};
  if (!sources.empty()) {
    core::Array a;
    for (auto& s : sources) a.push_back(Value(s));
    in.insert("source_ids", Value(std::move(a)));
  }
  return in;
}

TEST(DataLineage, DeepChainsAndCyclesWalkWithoutRecursion) {
  auto node = make(ent::make_data_lineage_node_factory());
  Runner r;
  // The random prefix keeps these records apart from any others in the store, such as those of an
  // earlier repetition of the test.
  const std::string p = "deep-" + ent::new_uuid_v4_string() + "-";
  // Deep enough that a walk with one call frame per link would risk running out of stack.
  constexpr int kDepth = 100'000;
  ASSERT_TRUE(r.run(*node, lineage_in("record_source", p + "0")).ok());
  // Each record names only the one before it, so the records form a single line from 0 to kDepth -
  // 1.
  for (int i = 1; i < kDepth; ++i) {
    ASSERT_TRUE(r.run(*node, lineage_in("record_transform", p + std::to_string(i), {p + std::to_string(i - 1)})).ok());
  }
  auto lineage = r.run(*node, lineage_in("get_lineage", p + std::to_string(kDepth - 1)));
  ASSERT_TRUE(lineage.ok());
  // The ancestry leaves out the item asked about, hence kDepth - 1, while the transform chain in
  // the next check includes its own record as well as the source's.
  EXPECT_EQ(lineage->get("ancestry")->as_array()->size(), static_cast<std::size_t>(kDepth - 1));
  EXPECT_EQ(lineage->get("transform_chain")->as_array()->size(), static_cast<std::size_t>(kDepth));
  auto impact = r.run(*node, lineage_in("get_impact", p + "0"));
  ASSERT_TRUE(impact.ok());
  EXPECT_EQ(impact->get("descendants")->as_array()->size(), static_cast<std::size_t>(kDepth - 1));

  // X and Y name each other and X names itself twice.
  const std::string x = p + "x";
  const std::string y = p + "y";
  // y is named as a source before it has a record of its own, which is accepted.
  ASSERT_TRUE(r.run(*node, lineage_in("record_transform", x, {y, x, x})).ok());
  ASSERT_TRUE(r.run(*node, lineage_in("record_transform", y, {x})).ok());
  auto cyc = r.run(*node, lineage_in("get_lineage", x));
  ASSERT_TRUE(cyc.ok());
  // From x the walk meets y and then x again. The starting item is not its own ancestor and
  // repeats are dropped, so y alone is left; the descendants below come out the same way.
  EXPECT_EQ(core::json::write(*cyc->get("ancestry")), "[\"" + y + "\"]");
  auto cyc_impact = r.run(*node, lineage_in("get_impact", x));
  EXPECT_EQ(core::json::write(*cyc_impact->get("descendants")), "[\"" + y + "\"]");
}

ValueMap tenant_in(std::string_view op, std::string_view user, std::string_view tenant) {
  return ValueMap{{"operation", Value(op)}, {"user_id", Value(user)}, {"tenant_id", Value(tenant)}};
}

TEST(TenantAssignment, IdsHoldingColonsNeverMeet) {
  auto node = make(ent::make_tenant_assignment_node_factory());
  Runner r;
  // A user id of its own for each run, so that assignments made elsewhere cannot show up here.
  const std::string u = "colon-" + ent::new_uuid_v4_string();
  // The pairs (u:b, c) and (u, b:c) would share one key if the ids were simply joined with a
  // colon.
  ASSERT_TRUE(r.run(*node, tenant_in("assign", u + ":b", "c")).ok());
  auto other = r.run(*node, tenant_in("get_tenant", u, "b:c"));
  ASSERT_TRUE(other.ok());
  // A pair that was never assigned is a successful answer with assigned false and a null tenant,
  // not an error.
  EXPECT_FALSE(*other->get("assigned")->as_bool());
  EXPECT_TRUE(other->get("tenant")->is_null());
  ASSERT_TRUE(r.run(*node, tenant_in("assign", u, "b:c")).ok());
  // Both pairs exist by now, so revoking the first shows whether the second is left alone.
  auto revoke = r.run(*node, tenant_in("revoke", u + ":b", "c"));
  EXPECT_TRUE(*revoke->get("tenant")->as_object()->get("revoked")->as_bool());
  auto kept = r.run(*node, tenant_in("get_tenant", u, "b:c"));
  EXPECT_TRUE(*kept->get("assigned")->as_bool());
}

ValueMap gdpr_in(std::string_view op, std::string_view user, std::string_view consent) {
  return ValueMap{{"operation", Value(op)}, {"user_id", Value(user)}, {"consent_type", Value(consent)}};
}

TEST(GdprCompliance, ConsentsOfColonIdsNeverMeetAndErasureTakesOnlyTheUsers) {
  auto node = make(ent::make_gdpr_compliance_node_factory());
  Runner r;
  const std::string u = "gdpr-" + ent::new_uuid_v4_string();
  // Asks the node itself about a consent. The outcome is dereferenced straight away, so the check
  // operation has to succeed even when there is no consent.
  auto has = [&](const std::string& user, const std::string& consent) {
    auto out = r.run(*node, gdpr_in("consent_check", user, consent));
    EXPECT_TRUE(out.ok());
    return *out->get("result")->as_object()->get("has_consent")->as_bool();
  };
  ASSERT_TRUE(r.run(*node, gdpr_in("grant_consent", u + ":b", "c")).ok());
  EXPECT_TRUE(has(u + ":b", "c"));
  EXPECT_FALSE(has(u, "b:c"));
  ASSERT_TRUE(r.run(*node, gdpr_in("grant_consent", u, "b:c")).ok());
  ASSERT_TRUE(r.run(*node, gdpr_in("grant_consent", u, "marketing")).ok());
  // Erasure goes by the user alone, so the consent type is left empty. The two records of u are
  // removed. The user u + ":b" begins with the same text, and a match by prefix would take its
  // consent as well, which the last check rules out.
  auto erased = r.run(*node, gdpr_in("right_to_erasure", u, ""));
  ASSERT_TRUE(erased.ok());
  EXPECT_EQ(*erased->get("result")->as_object()->get("records_removed")->as_integer(), 2);
  EXPECT_FALSE(has(u, "b:c"));
  EXPECT_FALSE(has(u, "marketing"));
  EXPECT_TRUE(has(u + ":b", "c"));
}

TEST(TenantAssignment, IsolationTrueOnlyForTheRecordedOwner) {
  auto node = make(ent::make_tenant_assignment_node_factory());
  Runner r;
  const std::string res = "res-" + ent::new_uuid_v4_string();
  // The owner is recorded by a direct call and not through the node, so the node has to read the
  // same shared record.
  ent::register_resource_tenant(res, "t1");
  // Tenant ids are compared with their case: "T1" is not the owner "t1". A mismatch is reported as
  // isolation_valid false in a successful result.
  for (const auto& [tenant, valid] : std::vector<std::pair<std::string, bool>>{{"t1", true}, {"t2", false}, {"T1", false}}) {
    auto out = r.run(*node, ValueMap{{"operation", Value("check_isolation")}, {"resource_id", Value(res)},
                                     {"tenant_id", Value(tenant)}});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out->get("isolation_valid")->as_bool(), valid) << tenant;
  }
}

// Eight threads with 200 assignments each make 1600 records for one user, and a lost update would
// show up as a smaller count. Each assignment is followed by a listing, so reads of the user's
// records overlap with writes from the other threads.
TEST(TenantAssignment, ConcurrentAssignsAndListsKeepEveryRecord) {
  auto node = make(ent::make_tenant_assignment_node_factory());
  const std::string u = "conc-" + ent::new_uuid_v4_string();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The node is shared between the threads on purpose, but each has its own execution context.
      Runner r;
      for (int i = 0; i < 200; ++i) {
        // i stays below 1000, so t x 1000 + i is different for every thread and step, and no
        // assignment can replace another.
        EXPECT_TRUE(r.run(*node, tenant_in("assign", u, "t" + std::to_string(t * 1000 + i))).ok());
        EXPECT_TRUE(r.run(*node, ValueMap{{"operation", Value("list_tenants")}, {"user_id", Value(u)}}).ok());
      }
    });
  }
  // All writers have to be done before the records are counted.
  for (auto& th : threads) th.join();
  Runner r;
  auto list = r.run(*node, ValueMap{{"operation", Value("list_tenants")}, {"user_id", Value(u)}});
  EXPECT_EQ(list->get("user_tenants")->as_array()->size(), 1600u);
}

}  // namespace
