/*
 * Checks how a strategy, a tenant, a hash, the run and node ids and the input and configuration
 * maps turn into a key, into no key or into a refusal. Most tests go through derive(), which fixes
 * the hash and the ids and calls generate_key(), so a case names only what it varies. Keys
 * starting with "exec:" contain the run id; "input:" and "custom:" keys leave it out and can match
 * across runs, which is why those strategies are refused when no tenant is declared. The other
 * tests take the building blocks one by one: tenant escaping, the input fingerprint, the text of a
 * value and the warning logged for a refusal.
 */
#include "core/runtime/idempotency_key.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace quorvel::core::idempotency {

// gtest finds this by argument-dependent lookup when a comparison fails, so it has to stay in this
// namespace; inside the unnamed one below it would not be found. The key text is read only for an
// outcome that has one.
void PrintTo(const KeyOutcome& k, std::ostream* os) {
  switch (k.kind()) {
    case KeyOutcome::Kind::NoKey: *os << "no key"; break;
    case KeyOutcome::Kind::Key: *os << "key " << k.key_text(); break;
    case KeyOutcome::Kind::Refused: *os << "refused"; break;
  }
}

namespace {

constexpr std::string_view kHash = "00ff00ff00ff00ff";

// The parameter order differs from generate_key(): the maps come before the ids here, because
// tests vary them more often.
KeyOutcome derive(const IdempotencyKeyStrategy& strategy, std::optional<std::string_view> tenant,
                  const ValueMap& inputs = {}, const ValueMap& config = {}, std::string_view run_id = "run-1",
                  std::string_view node_id = "node-a") {
  return generate_key(strategy, tenant, kHash, run_id, node_id, inputs, config);
}

// Also true for an empty string, so callers check the length separately.
bool is_lower_hex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// ---------------------------------------------------------------------------
// Strategy table

struct StrategyCase {
  std::string name;
  IdempotencyKeyStrategy strategy;
  // Owns its text; the test loop turns it into the optional view that derive() takes.
  std::optional<std::string> tenant;
  ValueMap inputs;
  KeyOutcome expected;
};

TEST(GenerateKey, StrategyTable) {
  const auto pay = IdempotencyKeyStrategy::from_input("payment_id");
  const ValueMap inputs = {{"a", "x"}, {"b", 2}};
  // Some cases are easy to misread. A blank tenant counts as undeclared and is written "*", but "
  // t " is kept with its spaces. A string field keeps its JSON quotes, so "42" and 42 would give
  // different keys, and 2.0 stays apart from 2. The tenant is judged before the field: with a
  // blank tenant and the field absent the outcome is a refusal, while a declared tenant with the
  // field absent gives no key.
  const std::vector<StrategyCase> cases = {
      {"none without tenant", IdempotencyKeyStrategy::none(), std::nullopt, inputs, KeyOutcome::no_key()},
      {"none with tenant", IdempotencyKeyStrategy::none(), "acme", inputs, KeyOutcome::no_key()},
      {"exec without tenant", IdempotencyKeyStrategy::execution_scoped(), std::nullopt, inputs,
       KeyOutcome::key("exec:*/00ff00ff00ff00ff/run-1/node-a")},
      {"exec with tenant", IdempotencyKeyStrategy::execution_scoped(), "acme", inputs,
       KeyOutcome::key("exec:acme/00ff00ff00ff00ff/run-1/node-a")},
      {"exec blank tenant", IdempotencyKeyStrategy::execution_scoped(), "   ", inputs,
       KeyOutcome::key("exec:*/00ff00ff00ff00ff/run-1/node-a")},
      {"exec padded tenant", IdempotencyKeyStrategy::execution_scoped(), " t ", inputs,
       KeyOutcome::key("exec: t /00ff00ff00ff00ff/run-1/node-a")},
      // {"a":"x","b":2} hashed with SHA-256, first 16 bytes.
      {"input with tenant", IdempotencyKeyStrategy::input_scoped(), "acme", inputs,
       KeyOutcome::key("input:acme/00ff00ff00ff00ff/node-a/768ca668c0f84dd39bf269e25c9a3f0a")},
      {"input without tenant", IdempotencyKeyStrategy::input_scoped(), std::nullopt, inputs, KeyOutcome::refused()},
      {"input blank tenant", IdempotencyKeyStrategy::input_scoped(), "   ", inputs, KeyOutcome::refused()},
      {"input empty tenant", IdempotencyKeyStrategy::input_scoped(), "", inputs, KeyOutcome::refused()},
      {"from_input string", pay, "acme", {{"payment_id", "p-1"}},
       KeyOutcome::key("custom:acme/00ff00ff00ff00ff/node-a/\"p-1\"")},
      {"from_input integer", pay, "acme", {{"payment_id", 42}}, KeyOutcome::key("custom:acme/00ff00ff00ff00ff/node-a/42")},
      {"from_input float", pay, "acme", {{"payment_id", 2.0}}, KeyOutcome::key("custom:acme/00ff00ff00ff00ff/node-a/2.0")},
      {"from_input absent field", pay, "acme", inputs, KeyOutcome::no_key()},
      {"from_input without tenant", pay, std::nullopt, {{"payment_id", "p-1"}}, KeyOutcome::refused()},
      {"from_input blank tenant, field absent", pay, "\t\n", inputs, KeyOutcome::refused()},
  };
  for (const auto& c : cases) {
    // An absent tenant and an empty one are separate cases, so the view is set only when the case
    // has a tenant. It points into `c`, which outlives the call.
    std::optional<std::string_view> tenant;
    if (c.tenant) tenant = *c.tenant;
    EXPECT_EQ(derive(c.strategy, tenant, c.inputs), c.expected) << c.name;
  }
}

TEST(GenerateKey, IdsAreWrittenUnescaped) {
  // Only the tenant is escaped. The slashes and the star in the other parts go into the key as
  // they are, so a key cannot be split back into its parts at "/".
  const KeyOutcome k = generate_key(IdempotencyKeyStrategy::execution_scoped(), "a/b*c%d", "h/1", "run/*", "group/node",
                                    {}, {});
  EXPECT_EQ(k, KeyOutcome::key("exec:a%2Fb%2Ac%25d/h/1/run/*/group/node"));
}

// ---------------------------------------------------------------------------
// Tenant handling

struct TenantCase {
  std::string tenant;
  std::string component;  // the tenant segment of an exec: key; "*" when undeclared
};

TEST(GenerateKey, TenantEscapingAndDeclaration) {
  // Three characters are replaced: "/" by %2F, "*" by %2A and "%" by %25. The first two are taken
  // by the key layout and the undeclared mark; "%" must be escaped too, or different tenants could
  // end up with the same segment. A tenant made only of white space, Unicode spaces included,
  // counts as undeclared.
  const std::vector<TenantCase> cases = {
      {"a/b*c%d", "a%2Fb%2Ac%25d"},
      {"%2F", "%252F"},  // escaped "/" and a literal "%2F" stay apart
      {"*", "%2A"},      // a tenant named "*" is not the undeclared tenant
      {"**/", "%2A%2A%2F"},
      {"m\xC3\xBCller/eu", "m\xC3\xBCller%2Feu"},  // multi-byte text is copied
      {"a b", "a b"},
      {" \t\r\n\v\f", "*"},
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85", "*"},  // NBSP, ideographic space, line separator, NEL
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // zero-width space is not White_Space
      {" \xFF ", " \xFF "},               // an invalid byte is content
  };
  for (const auto& c : cases) {
    const KeyOutcome k = derive(IdempotencyKeyStrategy::execution_scoped(), c.tenant);
    EXPECT_EQ(k.key_text(), "exec:" + c.component + "/00ff00ff00ff00ff/run-1/node-a") << c.tenant;
    // The comparison is exact because a declared tenant can never produce a bare "*": its own star
    // comes out as %2A.
    EXPECT_EQ(tenant_declared(c.tenant), c.component != "*") << c.tenant;
  }
  EXPECT_FALSE(tenant_declared(std::nullopt));
}

TEST(GenerateKey, DeclaredTenantIsEscapedInSharedKeys) {
  const KeyOutcome custom =
      derive(IdempotencyKeyStrategy::from_input("id"), "a/b*c%d", {{"id", "p/1"}});
  // The slash in the field value stays as it is, in contrast to the one in the tenant.
  EXPECT_EQ(custom.key_text(), "custom:a%2Fb%2Ac%25d/00ff00ff00ff00ff/node-a/\"p/1\"");
  const KeyOutcome input = derive(IdempotencyKeyStrategy::input_scoped(), "a/b*c%d");
  ASSERT_TRUE(input.has_key());
  // rfind() with position 0 tests for a prefix. The rest of the key is the fingerprint, whose
  // value is pinned in other tests.
  EXPECT_EQ(input.key_text().rfind("input:a%2Fb%2Ac%25d/00ff00ff00ff00ff/node-a/", 0), 0u) << input.key_text();
}

// ---------------------------------------------------------------------------
// Input fingerprints

TEST(InputFingerprint, HashesMergedConfigurationAndInputs) {
  // Inputs win over configuration; the merged map is written in key order.
  const std::string merged = input_fingerprint({{"amount", 10}}, {{"currency", "EUR"}, {"amount", 99}});
  // The configured amount 99 loses to the input's 10, so the hashed text is
  // {"amount":10,"currency":"EUR"}. The two calls below reach the same map from inputs alone and
  // from configuration alone, so the origin of a value does not matter. The literal pins the hash
  // itself: a change in how the map is written would stop matching keys stored earlier.
  EXPECT_EQ(merged, "5f19111fbbc74b0d131074d03b389a01");
  EXPECT_EQ(input_fingerprint({{"amount", 10}, {"currency", "EUR"}}, {}), merged);
  EXPECT_EQ(input_fingerprint({}, {{"currency", "EUR"}, {"amount", 10}}), merged);

  EXPECT_NE(input_fingerprint({{"amount", 11}}, {{"currency", "EUR"}}), merged);
  EXPECT_NE(input_fingerprint({{"amount", 10.0}}, {{"currency", "EUR"}}), merged);  // 10.0 writes as a float
  // Sixteen hash bytes give 32 hex digits. Two empty maps still have a fingerprint, so a node
  // without inputs gets a full key.
  for (const auto& fp : {merged, input_fingerprint({}, {})}) {
    EXPECT_EQ(fp.size(), 32u);
    EXPECT_TRUE(is_lower_hex(fp)) << fp;
  }
}

TEST(InputFingerprint, InputScopedKeysAreSharedAcrossRunsOnly) {
  const auto strategy = IdempotencyKeyStrategy::input_scoped();
  const ValueMap inputs = {{"x", 1}};
  // The base case; each check below changes one argument. Another run keeps the key, while another
  // tenant, node or input value changes it.
  const KeyOutcome first = derive(strategy, "acme", inputs, {}, "run-1");
  EXPECT_EQ(derive(strategy, "acme", inputs, {}, "run-2"), first);
  EXPECT_NE(derive(strategy, "other", inputs, {}, "run-1"), first);
  EXPECT_NE(derive(strategy, "acme", inputs, {}, "run-1", "node-b"), first);
  EXPECT_NE(derive(strategy, "acme", {{"x", 2}}, {}, "run-1"), first);

  // Execution-scoped keys, by contrast, differ per run.
  EXPECT_NE(derive(IdempotencyKeyStrategy::execution_scoped(), "acme", inputs, {}, "run-1"),
            derive(IdempotencyKeyStrategy::execution_scoped(), "acme", inputs, {}, "run-2"));
}

// ---------------------------------------------------------------------------
// Byte-valued inputs: equal lengths, different contents

TEST(GenerateKey, ByteInputsOfEqualLengthDoNotCollide) {
  // Both values are three bytes long, so a key built from a text that names only the length would
  // be the same for both, and one node result could be returned for the other input.
  const Value abc = Value::bytes("abc");
  const Value abd = Value::bytes("abd");
  const struct {
    std::string name;
    IdempotencyKeyStrategy strategy;
    ValueMap a, b;
  } cases[] = {
      {"input_scoped", IdempotencyKeyStrategy::input_scoped(), {{"blob", abc}}, {{"blob", abd}}},
      {"from_input", IdempotencyKeyStrategy::from_input("blob"), {{"blob", abc}}, {{"blob", abd}}},
      {"from_input nested in array", IdempotencyKeyStrategy::from_input("blob"),
       {{"blob", Array{1, abc}}}, {{"blob", Array{1, abd}}}},
      {"from_input nested in map", IdempotencyKeyStrategy::from_input("blob"),
       {{"blob", ValueMap{{"k", abc}}}}, {{"blob", ValueMap{{"k", abd}}}}},
  };
  for (const auto& c : cases) {
    const KeyOutcome a = derive(c.strategy, "acme", c.a);
    const KeyOutcome b = derive(c.strategy, "acme", c.b);
    // Without this, a refusal on one side and a key on the other would count as different and pass
    // the next check.
    ASSERT_TRUE(a.has_key() && b.has_key()) << c.name;
    EXPECT_NE(a, b) << c.name;
  }
  // Equal contents in separate buffers still share a key.
  const auto blob = IdempotencyKeyStrategy::from_input("blob");
  EXPECT_EQ(derive(blob, "acme", {{"blob", Value::bytes("abc")}}), derive(blob, "acme", {{"blob", abc}}));
}

TEST(KeyValueText, MatchesTextFormExceptForBytes) {
  const std::vector<Value> plain = {Value(), true, -7, 1.5, "p-1", Array{1, "x"}, ValueMap{{"a", 1}, {"b", Array{}}}};
  // For values without bytes the key text must stay equal to the ordinary text form; only byte
  // values get a form of their own, also when nested in an array.
  for (const auto& v : plain) EXPECT_EQ(key_value_text(v), v.to_text());
  // SHA-256("abc"), first 16 bytes.
  EXPECT_EQ(key_value_text(Value::bytes("abc")), "<3 bytes:ba7816bf8f01cfea414140de5dae2223>");
  EXPECT_EQ(key_value_text(Array{Value::bytes("abc")}), "[<3 bytes:ba7816bf8f01cfea414140de5dae2223>]");
}

// ---------------------------------------------------------------------------
// The refusal event

TEST(RefusalEvent, CarriesTheStrategyAndTheFixedText) {
  auto sink = common::log::CaptureSink::install();
  // Called directly, without deriving a key first. These are the two strategies that
  // generate_key() refuses without a tenant.
  log_refused("run-9", "node-x", IdempotencyKeyStrategy::from_input("payment_id"));
  log_refused("run-9", "node-y", IdempotencyKeyStrategy::input_scoped());

  const auto events = sink->find(kRefusedMessage);
  ASSERT_EQ(events.size(), 2u);
  // The events were looked up through the constant, so comparing with the spelled-out text is what
  // notices a change to the constant itself.
  EXPECT_EQ(events[0].message,
            "idempotency refused: this strategy shares one cache namespace across executions and no tenant is "
            "declared, so the cache cannot be shown to be tenant-scoped. The node will execute and its result will "
            "NOT be cached. Declare the tenant via RuntimeBuilder::extension(TenantId(...)) \xE2\x80\x94 a "
            "single-tenant deployment may use any stable value \xE2\x80\x94 or switch to "
            "IdempotencyKeyStrategy::ExecutionScoped.");
  EXPECT_EQ(events[0].level, common::log::Level::Warn);
  EXPECT_EQ(events[0].target, "quorvel_core::runtime");
  ASSERT_EQ(events[0].fields.size(), 3u);
  EXPECT_EQ(events[0].fields[0].key, "run_id");
  EXPECT_EQ(events[0].fields[0].value, "run-9");
  EXPECT_EQ(events[0].fields[1].key, "node_id");
  EXPECT_EQ(events[0].fields[1].value, "node-x");
  EXPECT_EQ(events[0].fields[2].key, "strategy");
  // The strategy is rendered with its field name in quotes, so the log shows which input the key
  // would have been built from.
  EXPECT_EQ(events[0].fields[2].value, "FromInput(\"payment_id\")");
  EXPECT_EQ(events[1].fields[2].value, "InputScoped");
}

}  // namespace
}  // namespace quorvel::core::idempotency
