// One-time codes, sessions, password rules, user records and security
// events. Time comes from a ManualClock, so TOTP steps and session expiry
// are set rather than waited for.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "common/blake3.hpp"
#include "common/log.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/admin/security_event_node.hpp"
#include "nodes/admin/user_management_node.hpp"
#include "nodes/identity/credential_validator_node.hpp"
#include "nodes/identity/mfa_node.hpp"
#include "nodes/identity/session_manager_node.hpp"
#include "nodes/register_all.hpp"
#include "node_runner.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel::common::async::ManualClock;
using quorvel::common::async::SystemTime;
using quorvel::core::Array;
using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace asio = boost::asio;
namespace core = quorvel::core;
namespace common = quorvel::common;
namespace identity = quorvel::nodes::identity;
namespace admin = quorvel::nodes::admin;

using NodeOutcome = quorvel::Result<ValueMap, NodeError>;

// The pattern is used with std::regex_match, so the whole string has to fit: lowercase hex,
// version digit 4, and a variant digit of 8, 9, a or b. An uppercase identifier would be refused.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// The base32 form of the RFC 4226 / RFC 6238 SHA-1 secret "12345678901234567890".
constexpr std::string_view kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// Seconds count from the Unix epoch. The separate millisecond part lets a test place the clock
// inside a second, for instance wall(1000, 999) is one millisecond short of 1001.
SystemTime wall(std::int64_t seconds, std::int64_t millis = 0) {
  return SystemTime(std::chrono::seconds(seconds) + std::chrono::milliseconds(millis));
}

std::string text(const NodeError& e) { return e.to_string(); }

// A missing key and a value of another kind both come back as "<absent>", so a wrong output shows
// up as a readable mismatch instead of a null dereference.
std::string str(const ValueMap& m, std::string_view key) {
  const Value* v = m.get(key);
  return v != nullptr && v->as_string() != nullptr ? v->as_string()->str() : "<absent>";
}

// -999 stands for both a missing key and a value that is not an integer. No expectation in these
// tests uses -999, so the fallback cannot satisfy a check by accident; keep that true when adding
// cases.
std::int64_t integer(const ValueMap& m, std::string_view key) {
  const Value* v = m.get(key);
  return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : -999;
}

// Unlike the two readers above, this one records a failure itself. Its fallback is false, and
// without ADD_FAILURE an EXPECT_FALSE(flag(...)) would pass when the key is missing altogether.
bool flag(const ValueMap& m, std::string_view key) {
  const Value* v = m.get(key);
  if (v == nullptr || v->as_bool() == nullptr) ADD_FAILURE() << "no boolean " << key;
  return v != nullptr && v->as_bool() != nullptr && *v->as_bool();
}

// Keys come out in the map's own iteration order. The lists they are compared with are
// alphabetical, so those checks depend on that order as well as on the exact set of keys.
std::vector<std::string> keys(const ValueMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.emplace_back(k.view());
  return out;
}

// A node of `clock`, run synchronously or on a one-thread io_context.
struct Runner : quorvel::nodes::testing::NodeRunner {
  // A failed run is recorded but does not stop the test. The caller then gets an empty map, on
  // which str and integer give their fallback values and flag reports a second failure.
  ValueMap ok(const core::Node& node, ValueMap inputs) {
    auto r = run(node, std::move(inputs));
    EXPECT_TRUE(r) << (r ? "" : text(r.error()));
    return r ? *r : ValueMap{};
  }
  // Returns the error text so that callers can compare the full message. An unexpected success
  // gives "<succeeded>", which equals none of the expected messages, so the comparison fails too.
  std::string fail(const core::Node& node, ValueMap inputs) {
    auto r = run(node, std::move(inputs));
    EXPECT_FALSE(r);
    return r ? "<succeeded>" : text(r.error());
  }
};

// Unwraps a factory result. It has to use EXPECT_TRUE because the fatal ASSERT_ macros work only
// in functions returning void, and this one returns the node.
std::shared_ptr<const core::Node> must(core::NodeResult r) {
  EXPECT_TRUE(r) << (r ? "" : text(r.error()));
  return r ? *r : nullptr;
}

// ---- registration -------------------------------------------------------

TEST(IdentityAdminRegistration, FiveTypesAreBuiltWithTheirRecords) {
  core::NodeRegistry registry;
  quorvel::nodes::register_all(registry);
  // The inputs and outputs fields are counts of declared parameters, so adding a parameter to one
  // of these nodes means changing its row below.
  struct Case {
    std::string_view type, category;
    std::size_t inputs, outputs;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {"MFANode", "auth", 8, 6, {"auth", "mfa", "totp", "hotp", "2fa", "security"}},
      {"SessionManagerNode", "auth", 3, 2, {"auth", "session", "security"}},
      {"CredentialValidatorNode", "auth", 2, 3, {"auth", "password", "validation", "security"}},
      {"UserManagementNode", "admin", 6, 6, {"admin", "user", "crud", "management"}},
      {"SecurityEventNode", "admin", 5, 4, {"admin", "security", "event", "alert", "monitoring"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto* meta = registry.get_metadata(c.type);
    // This has to be a fatal check, because the lines after it dereference meta.
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->category, c.category);
    EXPECT_EQ(meta->inputs.size(), c.inputs);
    EXPECT_EQ(meta->outputs.size(), c.outputs);
    EXPECT_EQ(meta->tags, c.tags);
    // Descriptions are expected in one place and not in the other: the registry's record leaves
    // them out, while the input_params() of a built node must carry one for each input.
    for (const auto& p : meta->inputs) EXPECT_FALSE(p.description) << p.name.view();
    auto node = registry.create(c.type, {});
    // The streamed text(node.error()) is evaluated only when the assertion fails, so error() is
    // not called on a successful result.
    ASSERT_TRUE(node) << text(node.error());
    for (const auto& p : (*node)->input_params()) EXPECT_TRUE(p.description) << p.name.view();
  }
}

// ---- MFANode ----------------------------------------------------------------

TEST(MfaNode, HotpReproducesTheReferenceCodesAndAlwaysAdvancesTheCounter) {
  Runner r;
  auto node = must(identity::make_mfa_node(r.clock));
  // The position in the list is the counter: "755224" belongs to counter 0 and "520489" to counter
  // 9. No digits input is passed below, so these also pin the default length of six.
  const std::vector<std::string> expected = {"755224", "287082", "359152", "969429", "338314",
                                             "254676", "287922", "162583", "399871", "520489"};
  for (std::int64_t c = 0; c < 10; ++c) {
    SCOPED_TRACE(c);
    // The counter moves on whether or not the code matched. With c = 3 both this call and the
    // refused one below answer next_counter 4, so a caller reads the outcome from "valid" and not
    // from the counter.
    auto good = r.ok(*node, {{"mode", "hotp_validate"}, {"secret", std::string(kRfcSecret)},
                             {"code", expected[static_cast<std::size_t>(c)]}, {"counter", c}});
    EXPECT_TRUE(flag(good, "valid"));
    EXPECT_EQ(integer(good, "next_counter"), c + 1);
    // Only the given counter is tried: the next counter's code is refused.
    auto wrong = r.ok(*node, {{"mode", "hotp_validate"}, {"secret", std::string(kRfcSecret)},
                              {"code", expected[static_cast<std::size_t>((c + 1) % 10)]}, {"counter", c}});
    // For c = 9 the index (c + 1) % 10 wraps to 0, so the code offered is the one for counter 0,
    // which must be refused just as well.
    EXPECT_FALSE(flag(wrong, "valid"));
    EXPECT_EQ(integer(wrong, "next_counter"), c + 1);
    EXPECT_EQ(keys(wrong), (std::vector<std::string>{"next_counter", "valid"}));
  }
}

// The decoder is called directly for its spelling rules and then once through the node, to show
// that its error text reaches the caller unchanged.
TEST(MfaNode, SecretReaderAcceptsLooseSpellingsAndNamesTheFirstBadCharacter) {
  // Each base32 character carries 5 bits. Ten characters give 50 bits, which is the six bytes of
  // "foobar" with 2 bits over; the seven characters on the next line give 35 bits, four bytes with
  // 3 over.
  EXPECT_EQ(*identity::decode_base32_secret("MZXW6YTBOI"), "foobar");
  EXPECT_EQ(*identity::decode_base32_secret("MZXW6YQ"), "foob");  // trailing bits dropped
  EXPECT_EQ(*identity::decode_base32_secret(""), "");
  // Lower case, spaces, hyphens and tabs are all tolerated, so a secret copied in groups of four
  // decodes to the same key.
  EXPECT_EQ(*identity::decode_base32_secret("gezd gnbv-gy3t\tqojq-GEZD GNBV gy3tqojq"),
            *identity::decode_base32_secret(kRfcSecret));
  struct Bad {
    std::string secret, got;
  };
  // Padding is refused like other characters outside the alphabet. The last row holds a two-byte
  // UTF-8 letter: the reader works byte by byte, and reports its first byte, 0xC3, as the
  // character with that code point, which is itself two bytes in UTF-8.
  for (const Bad& b : std::vector<Bad>{{"MZXW6===", "'='"}, {"MZXW1", "'1'"}, {"MZ\xc3\xa9X", "'\xc3\x83'"}}) {
    auto r = identity::decode_base32_secret(b.secret);
    // Fatal, since r.error() is read on the next line and is meaningful only for a failed result.
    ASSERT_FALSE(r) << b.secret;
    EXPECT_EQ(text(r.error()), "invalid input 'secret': expected valid base32 characters, got invalid character " + b.got);
  }
  Runner r;
  auto node = must(identity::make_mfa_node(r.clock));
  EXPECT_EQ(r.fail(*node, {{"mode", "totp_generate"}, {"secret", "GEZDGNBVGY3TQOJQ="}}),
            "invalid input 'secret': expected valid base32 characters, got invalid character '='");
}

// The step is the time divided by the 30-second default period, rounded down. Time 59 gives step
// 1, and the last six digits of its code, 287082, are the HOTP code for counter 1 in the earlier
// test.
TEST(MfaNode, TotpReproducesTheReferenceCodesOnTheInjectedClock) {
  Runner r;
  auto node = must(identity::make_mfa_node(r.clock));
  struct Case {
    std::int64_t time;
    std::string code;
  };
  // 1111111109 and 1111111111 are two seconds apart but lie on either side of the step boundary at
  // 1111111110, so their codes differ. "07081804" shows why codes are strings: as a number it
  // would lose its leading zero.
  for (const Case& c : std::vector<Case>{{59, "94287082"},
                                         {1111111109, "07081804"},
                                         {1111111111, "14050471"},
                                         {1234567890, "89005924"},
                                         {2000000000, "69279037"}}) {
    SCOPED_TRACE(c.time);
    r.clock.set_system(wall(c.time));
    auto gen = r.ok(*node, {{"mode", "totp_generate"}, {"secret", std::string(kRfcSecret)}, {"digits", 8}});
    EXPECT_EQ(str(gen, "code"), c.code);
    // No mode is given here, so this also exercises the default, totp_validate.
    auto check = r.ok(*node, {{"secret", std::string(kRfcSecret)}, {"digits", 8}, {"code", c.code}});
    EXPECT_TRUE(flag(check, "valid"));
  }
}

TEST(MfaNode, TimeRemainingRunsFromThePeriodDownToOne) {
  Runner r;
  auto node = must(identity::make_mfa_node(r.clock));
  const ValueMap in{{"mode", "totp_generate"}, {"secret", std::string(kRfcSecret)}};
  struct Case {
    std::int64_t time, period, remaining;
  };
  // The result is the period minus the time modulo the period. 1111111139 is 29 seconds into its
  // step, leaving 1; 1000 modulo 7 is 6, also leaving 1; 1001 is a multiple of 7, so a full period
  // of 7 remains and 0 is not reported.
  for (const Case& c : std::vector<Case>{{1111111110, 30, 30}, {1111111139, 30, 1}, {1111111125, 30, 15},
                                         {1000, 7, 1}, {1001, 7, 7}}) {
    // The extra 999 milliseconds must not change the answer: the time is cut down to whole seconds
    // before the remainder is taken.
    r.clock.set_system(wall(c.time, 999));
    ValueMap inputs = in;
    inputs.insert("period", Value(c.period));
    EXPECT_EQ(integer(r.ok(*node, inputs), "time_remaining"), c.remaining) << c.time;
  }
}

TEST(MfaNode, WindowBoundsTheAcceptedSteps) {
  Runner r;
  auto node = must(identity::make_mfa_node(r.clock));
  // The decoded key is needed because one_time_code takes raw key bytes, while the node takes the
  // base32 text.
  const std::string key = *identity::decode_base32_secret(kRfcSecret);
  r.clock.set_system(wall(30 * 1000 + 5));  // step 1000
  struct Case {
    std::uint64_t step;
    std::int64_t window;
    bool valid;
  };
  // A code is accepted when its step lies within window steps of the current one, on either side
  // and with the ends included. At step 1000, window 1 takes 999 and 1001 but not 998 or 1002, and
  // window 100, the largest allowed, takes 1100 but not 1101.
  for (const Case& c : std::vector<Case>{{1000, 0, true},
                                         {999, 0, false},
                                         {1001, 0, false},
                                         {999, 1, true},
                                         {1001, 1, true},
                                         {998, 1, false},
                                         {1002, 1, false},
                                         {997, 3, true},
                                         {1100, 100, true},
                                         {1101, 100, false}}) {
    SCOPED_TRACE(std::to_string(c.step) + " window " + std::to_string(c.window));
    // The secret and the clock are fixed, so the codes are the same on each run and a refused step
    // cannot match an accepted one by chance on some later run.
    auto out = r.ok(*node, {{"secret", std::string(kRfcSecret)},
                            {"code", identity::one_time_code(key, c.step, 6)},
                            {"window", c.window}});
    EXPECT_EQ(flag(out, "valid"), c.valid);
  }
  // Near the epoch the scan stops at counter 0 instead of wrapping.
  r.clock.set_system(wall(10));
  // Time 10 falls in step 0, so a window of 5 would reach back to step -5. Counter 0 itself must
  // still be tried.
  auto early = r.ok(*node, {{"secret", std::string(kRfcSecret)}, {"code", identity::one_time_code(key, 0, 6)},
                            {"window", 5}});
  EXPECT_TRUE(flag(early, "valid"));
  // The largest 64-bit value is what an unsigned 0 - 1 becomes. Were the scan to wrap below zero,
  // it would try that counter and accept this code.
  auto wrapped = r.ok(*node, {{"secret", std::string(kRfcSecret)},
                              {"code", identity::one_time_code(key, std::numeric_limits<std::uint64_t>::max(), 6)},
                              {"window", 5}});
  EXPECT_FALSE(flag(wrapped, "valid"));
}

TEST(MfaNode, OutOfRangeDigitsPeriodAndWindowAreRefusedByName) {
  Runner r;
  auto node = must(identity::make_mfa_node(r.clock));
  const std::string s(kRfcSecret);
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  // The bounds are checked in generating modes as well as validating ones. The accepted ends,
  // window 0 and window 100, are covered by the window test above, so together they fix both
  // edges.
  const std::vector<Case> cases = {
      {{{"secret", s}, {"code", "123456"}, {"period", 0}}, "invalid input 'period': expected at least 1 second, got 0"},
      {{{"secret", s}, {"code", "123456"}, {"period", -30}}, "invalid input 'period': expected at least 1 second, got -30"},
      {{{"mode", "totp_generate"}, {"secret", s}, {"period", 0}},
       "invalid input 'period': expected at least 1 second, got 0"},
      {{{"secret", s}, {"code", "123456"}, {"window", -1}}, "invalid input 'window': expected between 0 and 100, got -1"},
      {{{"secret", s}, {"code", "123456"}, {"window", 101}}, "invalid input 'window': expected between 0 and 100, got 101"},
      {{{"secret", s}, {"code", "123456"}, {"digits", 10}}, "invalid input 'digits': expected between 0 and 9, got 10"},
      {{{"mode", "totp_generate"}, {"secret", s}, {"digits", -1}},
       "invalid input 'digits': expected between 0 and 9, got -1"},
      {{{"mode", "hotp_validate"}, {"secret", s}, {"code", "1"}, {"counter", 0}, {"digits", 32}},
       "invalid input 'digits': expected between 0 and 9, got 32"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.fail(*node, c.inputs), c.message);
  // Digits 0 is in range: every code is "0".
  auto zero = r.ok(*node, {{"mode", "totp_generate"}, {"secret", s}, {"digits", 0}});
  // Ten to the power 0 is 1, and any number modulo 1 is 0, which prints as the single character
  // "0" even though zero digits were asked for.
  EXPECT_EQ(str(zero, "code"), "0");
  // The backup modes read no digits or period.
  auto backup = r.ok(*node, {{"mode", "backup_validate"}, {"code", "1"}, {"backup_hashes", Array{}}, {"period", 0}});
  // Period 0 is refused in the TOTP cases above, but here it passes unnoticed. The run ends in an
  // ordinary "not valid" because the list of digests is empty.
  EXPECT_FALSE(flag(backup, "valid"));
}

// When several inputs are wrong, just one error comes back, so these cases pin which input is
// examined first.
TEST(MfaNode, ModeAndMissingInputsFollowTheReadingOrder) {
  Runner r;
  auto node = must(identity::make_mfa_node(r.clock));
  EXPECT_EQ(r.fail(*node, {}), "missing required input: secret");
  // A mode of the wrong kind counts as not given, so the default applies and the next complaint is
  // about the secret. A string that is not an exact mode name, as in the next case, is an error of
  // its own.
  EXPECT_EQ(r.fail(*node, {{"mode", 5}}), "missing required input: secret");
  EXPECT_EQ(r.fail(*node, {{"mode", "TOTP_VALIDATE"}}),
            "invalid input 'mode': expected totp_validate, totp_generate, hotp_validate, backup_generate, or "
            "backup_validate, got TOTP_VALIDATE");
  EXPECT_EQ(r.fail(*node, {{"secret", std::string(kRfcSecret)}}), "missing required input: code");
  // 1.0 is a floating-point value and is not converted, so the counter is reported as missing and
  // not as malformed.
  EXPECT_EQ(r.fail(*node, {{"mode", "hotp_validate"}, {"secret", std::string(kRfcSecret)}, {"code", "1"},
                           {"counter", 1.0}}),
            "missing required input: counter");
  // Neither backup_validate call passes a secret and neither is refused for it: that mode asks for
  // the code and the list of digests.
  EXPECT_EQ(r.fail(*node, {{"mode", "backup_validate"}, {"code", "1"}}), "missing required input: backup_hashes");
  EXPECT_EQ(r.fail(*node, {{"mode", "backup_validate"}, {"backup_hashes", Array{}}}), "missing required input: code");
}

TEST(MfaNode, BackupCodesAreCheckedAgainstTheirExactDigests) {
  Runner r;
  auto node = must(identity::make_mfa_node(r.clock));
  auto gen = r.ok(*node, {{"mode", "backup_generate"}});
  EXPECT_EQ(keys(gen), (std::vector<std::string>{"backup_codes", "backup_hashes"}));
  // codes and digests are references obtained through gen, so gen must stay alive and unchanged
  // while they are in use.
  const Array& codes = *gen.get("backup_codes")->as_array();
  const Array& digests = *gen.get("backup_hashes")->as_array();
  ASSERT_EQ(codes.size(), 10u);
  ASSERT_EQ(digests.size(), 10u);
  // Eight digits with a first digit other than zero, that is 10000000 to 99999999, so a code keeps
  // its length even if someone handles it as a number.
  const std::regex shape("[1-9][0-9]{7}");
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::string code = codes[i].as_string()->str();
    EXPECT_TRUE(std::regex_match(code, shape)) << code;
    // The digest is taken over the code's text, and entry i of one list belongs to entry i of the
    // other.
    EXPECT_EQ(digests[i].as_string()->str(), common::blake3_hex(code));
  }
  // hashes is taken by value so that it can be moved into the inputs; passing digests copies it
  // and leaves the original for later calls.
  auto check = [&](const std::string& code, Array hashes) {
    return flag(r.ok(*node, {{"mode", "backup_validate"}, {"code", code}, {"backup_hashes", std::move(hashes)}}),
                "valid");
  };
  const std::string code = codes[3].as_string()->str();
  EXPECT_TRUE(check(code, digests));
  std::string upper = common::blake3_hex(code);
  // The cast to unsigned char is required because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Digests are compared as exact text, so the same digest in upper case does not match. Stored
  // digests must keep the lowercase form that backup_generate returns.
  EXPECT_FALSE(check(code, Array{Value(upper)}));
  // An entry that is not a string is passed over without an error, and the search goes on to the
  // matching digest behind it.
  EXPECT_TRUE(check(code, Array{Value(7), Value(common::blake3_hex(code))}));
  // The code is not trimmed: one trailing space changes its digest and so the result.
  EXPECT_FALSE(check(code + " ", digests));
  EXPECT_FALSE(check(code, Array{}));
}

// ---- SessionManagerNode -----------------------------------------------------

struct SessionFixture : ::testing::Test {
  // GoogleTest builds a new fixture for each test, so each starts with its own clock and an empty
  // store. Members are initialised in the order of declaration, and node is built from r.clock and
  // store, so it has to stay last.
  Runner r;
  std::shared_ptr<identity::SessionStore> store = std::make_shared<identity::SessionStore>();
  std::shared_ptr<const core::Node> node = must(identity::make_session_manager_node(r.clock, store));

  // The metadata input is passed even when the caller gives none, in which case it is an empty
  // object.
  ValueMap create(std::string user, std::int64_t ttl = 3600, ValueMap metadata = {}) {
    return r.ok(*node, {{"mode", "create"}, {"user_id", user}, {"ttl_seconds", ttl}, {"metadata", metadata}});
  }
  // An empty token_override means "use the token that was issued", so a check with an empty token
  // has to call the node directly.
  ValueMap validate(const ValueMap& created, std::string token_override = {}) {
    return r.ok(*node, {{"mode", "validate"},
                        {"session_id", str(created, "session_id")},
                        {"token", token_override.empty() ? str(created, "token") : token_override}});
  }
};

TEST_F(SessionFixture, LifecycleOfOneSession) {
  const ValueMap meta{{"role", "admin"}, {"n", 3}};
  auto created = create("alice", 600, meta);
  EXPECT_EQ(keys(created), (std::vector<std::string>{"expires_at", "session_id", "token", "user_id"}));
  // The runner's clock starts at 1'700'000'000, and 600 seconds of lifetime are added to it.
  EXPECT_EQ(integer(created, "expires_at"), 1'700'000'600);
  EXPECT_TRUE(std::regex_match(str(created, "session_id"), kUuidV4));
  // 43 characters is the length of 32 bytes in URL-safe base64 without padding: 256 bits at 6 bits
  // each, rounded up.
  EXPECT_TRUE(std::regex_match(str(created, "token"), std::regex("[A-Za-z0-9_-]{43}")));

  auto ok = validate(created);
  EXPECT_TRUE(flag(ok, "valid"));
  EXPECT_EQ(str(ok, "user_id"), "alice");
  EXPECT_EQ(*ok.get("metadata"), Value(meta));
  EXPECT_EQ(integer(ok, "expires_at"), 1'700'000'600);

  std::string off = str(created, "token");
  // The replacement depends on the present character so that the token is sure to change: writing
  // 'A' blindly would leave it as it was whenever an 'A' already stood there.
  off[10] = off[10] == 'A' ? 'B' : 'A';
  auto wrong = validate(created, off);
  // A refused validation returns "valid" alone, so the caller learns neither the user nor the
  // expiry of the session it asked about.
  EXPECT_EQ(keys(wrong), (std::vector<std::string>{"valid"}));
  EXPECT_FALSE(flag(wrong, "valid"));
  EXPECT_FALSE(flag(r.ok(*node, {{"mode", "validate"}, {"session_id", "nope"}, {"token", str(created, "token")}}),
                    "valid"));

  // Refresh needs only the identifier and may shorten the session.
  r.clock.advance(100s);
  auto refreshed = r.ok(*node, {{"mode", "refresh"}, {"session_id", str(created, "session_id")}, {"ttl_seconds", 60}});
  EXPECT_TRUE(flag(refreshed, "valid"));
  // Expiry is counted anew from the moment of the refresh: 1'700'000'100 + 60 = 1'700'000'160,
  // earlier than the original 1'700'000'600. The validation after it shows that the stored session
  // changed and not just the answer.
  EXPECT_EQ(integer(refreshed, "expires_at"), 1'700'000'160);
  EXPECT_EQ(integer(validate(created), "expires_at"), 1'700'000'160);

  // Expired: kept in the store, but neither valid nor refreshable.
  r.clock.advance(60s);
  // The clock now reads 1'700'000'160, exactly the expiry time. A session is therefore valid only
  // while the time is below expires_at, and is dead in that very second.
  EXPECT_FALSE(flag(validate(created), "valid"));
  EXPECT_FALSE(flag(r.ok(*node, {{"mode", "refresh"}, {"session_id", str(created, "session_id")}}), "valid"));
  EXPECT_EQ(store->sessions.size(), 1u);
  // Revoking does not look at the expiry, and it removes the entry. That is why the second call
  // answers false and the store ends up empty.
  EXPECT_TRUE(flag(r.ok(*node, {{"mode", "revoke"}, {"session_id", str(created, "session_id")}}), "revoked"));
  EXPECT_FALSE(flag(r.ok(*node, {{"mode", "revoke"}, {"session_id", str(created, "session_id")}}), "revoked"));
  EXPECT_TRUE(store->sessions.empty());
}

// With a lifetime of 0 the expiry equals the current time, which already counts as expired; -5
// puts it in the past. Creation still succeeds and stores an entry, so revoke has something to
// remove.
TEST_F(SessionFixture, NonPositiveTtlMakesADeadSessionThatCanStillBeRevoked) {
  for (const std::int64_t ttl : {0, -5}) {
    auto created = create("bob", ttl);
    EXPECT_FALSE(flag(validate(created), "valid"));
    EXPECT_FALSE(flag(r.ok(*node, {{"mode", "refresh"}, {"session_id", str(created, "session_id")}}), "valid"));
    EXPECT_TRUE(flag(r.ok(*node, {{"mode", "revoke"}, {"session_id", str(created, "session_id")}}), "revoked"));
  }
}

TEST_F(SessionFixture, ExpirySaturatesAtTheInt64Limits) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The current time plus the largest int64 would overflow, so the sum is held at the maximum. An
  // overflow that wrapped would give a negative expiry and a session dead from the start.
  auto created = create("carol", kMax);
  EXPECT_EQ(integer(created, "expires_at"), kMax);
  EXPECT_TRUE(flag(validate(created), "valid"));
  auto refreshed = r.ok(*node, {{"mode", "refresh"}, {"session_id", str(created, "session_id")}, {"ttl_seconds", kMax}});
  EXPECT_EQ(integer(refreshed, "expires_at"), kMax);
  // The arguments are the current time and the lifetime. -10 plus the minimum would fall below the
  // range and is held at the minimum; 10 plus the minimum fits and is returned exactly; the
  // maximum less 1, plus 5, is held at the maximum.
  EXPECT_EQ(identity::session_expiry(-10, kMin), kMin);
  EXPECT_EQ(identity::session_expiry(10, kMin), 10 + kMin);
  EXPECT_EQ(identity::session_expiry(kMax - 1, 5), kMax);
}

TEST_F(SessionFixture, InstancesKeepSeparateStoresAndInputsAreCheckedFirst) {
  auto other = must(identity::make_session_manager_node(r.clock, std::make_shared<identity::SessionStore>()));
  auto created = create("dave");
  // Identifier and token are both right here; the refusal comes purely from asking a node that was
  // given a different store.
  EXPECT_FALSE(flag(r.ok(*other, {{"mode", "validate"}, {"session_id", str(created, "session_id")},
                                  {"token", str(created, "token")}}),
                    "valid"));
  // This node has no default mode, unlike the MFA node, so an empty input map is refused for the
  // mode itself.
  EXPECT_EQ(r.fail(*node, {}), "missing required input: mode");
  EXPECT_EQ(r.fail(*node, {{"mode", "Create"}, {"user_id", "x"}}),
            "invalid input 'mode': expected 'create', 'validate', 'refresh', or 'revoke', got Create");
  EXPECT_EQ(r.fail(*node, {{"mode", "create"}, {"user_id", 5}}), "missing required input: user_id");
  EXPECT_EQ(r.fail(*node, {{"mode", "validate"}, {"token", "t"}}), "missing required input: session_id");
  EXPECT_EQ(r.fail(*node, {{"mode", "validate"}, {"session_id", "s"}}), "missing required input: token");
  EXPECT_EQ(r.fail(*node, {{"mode", "revoke"}}), "missing required input: session_id");
  // The one entry is dave's. None of the refused calls above, including the two that asked for a
  // create, left a session behind.
  EXPECT_EQ(store->sessions.size(), 1u);
}

// 32 concurrent runs on one instance, each with its own sessions: none is
// lost and none answers with another run's user.
TEST_F(SessionFixture, ConcurrentRunsNeitherLoseNorMixSessions) {
  // 32 runs share 8 threads, so runs truly overlap on the store and also take turns on the same
  // thread.
  constexpr int kRuns = 32;
  constexpr int kSessionsPerRun = 20;
  asio::thread_pool pool(8);
  // The inputs are built outside the coroutine (g++ 12 miscompiles string
  // literals in braced lists inside coroutine bodies).
  auto create_in = [](const std::string& user) {
    return ValueMap{{"mode", "create"}, {"user_id", user}, {"metadata", ValueMap{{"owner", user}}}};
  };
  auto validate_in = [](const std::string& id, const std::string& token) {
    return ValueMap{{"mode", "validate"}, {"session_id", id}, {"token", token}};
  };
  auto by_id = [](const std::string& mode, const std::string& id) {
    return ValueMap{{"mode", mode}, {"session_id", id}};
  };
  // The order of the && operands matters: a refused validation carries no metadata, so the pointer
  // may be followed only after "valid" is known to be true. The owner is compared as well as
  // user_id, to catch metadata mixed up between sessions.
  auto same_user = [](const ValueMap& seen, const std::string& user) {
    return flag(seen, "valid") && str(seen, "user_id") == user &&
           str(*seen.get("metadata")->as_object(), "owner") == user;
  };
  // Returns how many sessions the run left in the store, or -1 at the first wrong answer. ASSERT_
  // macros cannot be used here because they expand to a plain return, which a coroutine does not
  // allow. The captures live in the lambda object, so worker must outlive the coroutines started
  // from it.
  auto worker = [&](int w) -> asio::awaitable<int> {
    int kept = 0;
    for (int k = 0; k < kSessionsPerRun; ++k) {
      const std::string user = "user-" + std::to_string(w) + "-" + std::to_string(k);
      auto created = co_await node->execute(create_in(user), r.ctx);
      if (!created) co_return -1;
      const std::string id = str(*created, "session_id");
      auto seen = co_await node->execute(validate_in(id, str(*created, "token")), r.ctx);
      if (!seen || !same_user(*seen, user)) co_return -1;
      auto refreshed = co_await node->execute(by_id("refresh", id), r.ctx);
      if (!refreshed || !flag(*refreshed, "valid")) co_return -1;
      // Of k = 0 to 19 the ten even ones are revoked and the ten odd ones kept, so creation and
      // removal are interleaved across runs.
      if (k % 2 == 0) {
        auto revoked = co_await node->execute(by_id("revoke", id), r.ctx);
        if (!revoked || !flag(*revoked, "revoked")) co_return -1;
      } else {
        ++kept;
      }
    }
    co_return kept;
  };
  std::vector<std::future<int>> runs;
  for (int w = 0; w < kRuns; ++w) runs.push_back(asio::co_spawn(pool, worker(w), asio::use_future));
  // get() waits for the run and rethrows an exception that escaped it, so a throwing worker cannot
  // go unnoticed.
  for (auto& f : runs) EXPECT_EQ(f.get(), kSessionsPerRun / 2);
  // The store is read below without taking its lock, which is sound only once the pool's threads
  // have finished.
  pool.join();
  // 32 runs times 20 sessions, half of them revoked, leaves 320.
  ASSERT_EQ(store->sessions.size(), static_cast<std::size_t>(kRuns * kSessionsPerRun / 2));
  std::set<std::string> users;
  for (const auto& [id, s] : store->sessions) users.insert(s.user_id);
  // Each session was created under a user name built from its run and its index, so equal sizes
  // mean that no two stored sessions carry the same user.
  EXPECT_EQ(users.size(), store->sessions.size());
}

// A writer queued behind a reader is served before readers that came after
// it, so a stream of validations cannot starve it.
TEST_F(SessionFixture, QueuedWriterIsNotOvertakenByLaterReaders) {
  // The session must exist before the lock is taken, because creating one needs the write lock
  // that the held reader blocks.
  auto seeded = create("erin");
  // The test itself plays the reader in possession. Further readers would be compatible with it,
  // so what keeps them out below is the waiting writer and nothing else.
  auto held = store->lock.try_read();
  ASSERT_TRUE(held);
  asio::io_context io;
  std::vector<std::string> order;
  // Both parameters are taken by value: the coroutine runs after the call that made it has
  // returned, and references to temporaries would dangle. The label is added after the node has
  // answered, so order lists completions.
  auto record = [&](std::string label, ValueMap inputs) -> asio::awaitable<void> {
    auto out = co_await node->execute(std::move(inputs), r.ctx);
    EXPECT_TRUE(out);
    order.push_back(std::move(label));
  };
  const ValueMap read{{"mode", "validate"}, {"session_id", str(seeded, "session_id")}, {"token", str(seeded, "token")}};
  // The writer is spawned first so that it joins the lock's queue ahead of the five readers. One
  // thread drives the io_context, so order needs no protection.
  asio::co_spawn(io, record("write", {{"mode", "create"}, {"user_id", "frank"}}), asio::detached);
  for (int i = 0; i < 5; ++i) asio::co_spawn(io, record("read", read), asio::detached);
  // poll() runs whatever is ready and returns without waiting, which leaves all six operations
  // suspended on the lock. run() at this point would block for good, since the lock is released
  // further down.
  io.poll();
  EXPECT_TRUE(order.empty()) << "a later reader got in while the writer waited";
  held.unlock();
  io.run();
  ASSERT_EQ(order.size(), 6u);
  // Just the first place is checked; the five reads share one label, so their order among
  // themselves is not tested.
  EXPECT_EQ(order.front(), "write");
  // The two sessions are erin's, seeded at the start, and frank's from the queued writer.
  EXPECT_EQ(store->sessions.size(), 2u);
}

// ---- CredentialValidatorNode ------------------------------------------------

TEST(CredentialValidator, IssuesScoresAndLabels) {
  const std::string kUpper = "password must contain at least one uppercase letter";
  const std::string kLower = "password must contain at least one lowercase letter";
  const std::string kDigit = "password must contain at least one digit";
  const std::string kSpecial = "password must contain at least one special character";
  const std::string kCommon = "password is too common";
  struct Case {
    std::string password;
    identity::PasswordPolicy policy;
    std::vector<std::string> issues;
    std::int64_t score;
    std::string_view strength;
  };
  // Relaxes enough rules for a one-character password to be judged on letter case alone: "7" is
  // left with the uppercase and lowercase complaints.
  identity::PasswordPolicy lax;
  lax.min_length = 1;
  lax.require_special = false;
  lax.check_common = false;
  // The minimum lies above the maximum. The two limits are checked independently, so a
  // 15-character password breaks both and gets both messages.
  identity::PasswordPolicy crossed;
  crossed.min_length = 20;
  crossed.max_length = 10;
  // Meant for the row of eight accented letters, which take 16 bytes in UTF-8. It draws no "at
  // most 10" complaint, so length is counted in characters and not bytes.
  identity::PasswordPolicy narrow;
  narrow.max_length = 10;
  identity::PasswordPolicy negative;
  // -1 turned into an unsigned 64-bit number is 18446744073709551615, a minimum that no password
  // can meet. The length complaint has to print it in full.
  negative.min_length = static_cast<std::uint64_t>(std::int64_t{-1});
  // Issues keep a fixed order: length, uppercase, lowercase, digit, special, common. "Password"
  // shows that the common list ignores case, the four-word phrase that a space counts as special,
  // and the accented row that such letters count towards no class. Score and issues are separate
  // results: "Aa1!bcdefg" scores 77 under the default policy and 62 under the impossible minimum,
  // still "strong" although it has an issue.
  const std::vector<Case> cases = {
      {"", {}, {"password must be at least 8 characters (got 0)", kUpper, kLower, kDigit, kSpecial}, 0, "weak"},
      {"password", {}, {kUpper, kDigit, kSpecial, kCommon}, 0, "weak"},
      {"Password", {}, {kDigit, kSpecial, kCommon}, 4, "weak"},
      {"Aa1!bcdefg", {}, {}, 77, "very_strong"},
      {"Aa1!bcdef", {}, {}, 72, "strong"},
      {"Aa1!", {}, {"password must be at least 8 characters (got 4)"}, 34, "fair"},
      {"Aa1!bcdefghijklmnopq", {}, {}, 100, "very_strong"},
      {"correct horse battery staple", {}, {kUpper, kDigit}, 55, "strong"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", narrow, {kUpper, kLower, kDigit, kSpecial},
       0, "weak"},
      {"7", lax, {kUpper, kLower}, 0, "weak"},
      {"Aa1!bcdefghijkl",
       crossed,
       {"password must be at least 20 characters (got 15)", "password must be at most 10 characters (got 15)"},
       62,
       "strong"},
      {"Aa1!bcdefg", negative, {"password must be at least 18446744073709551615 characters (got 10)"}, 62, "strong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    const auto v = identity::judge_password(c.password, c.policy);
    EXPECT_EQ(v.issues, c.issues);
    // The table also brackets the labels: 4 is weak, 34 fair, 55 to 72 strong, and 77 and above
    // very_strong. A change to the scoring that moves a row across one of these gaps changes its
    // label too.
    EXPECT_EQ(v.score, c.score);
    EXPECT_EQ(v.strength, c.strength);
  }
}

TEST(CredentialValidator, NodeReadsItsPolicyInputsByKind) {
  Runner r;
  core::NodeRegistry registry;
  quorvel::nodes::register_all(registry);
  auto node = must(registry.create("CredentialValidatorNode", {}));
  EXPECT_EQ(r.fail(*node, {}), "missing required input: password");
  // A password of the wrong kind is treated as missing; the number 5 is not turned into the text
  // "5".
  EXPECT_EQ(r.fail(*node, {{"password", 5}}), "missing required input: password");
  auto out = r.ok(*node, {{"password", "7"},
                          {"min_length", 1},
                          {"require_special", false},
                          {"check_common", false},
                          {"require_digit", "no"}});  // not a boolean: the default
  EXPECT_EQ(*out.get("issues"), Value(Array{Value("password must contain at least one uppercase letter"),
                                            Value("password must contain at least one lowercase letter")}));
  EXPECT_FALSE(flag(out, "valid"));
  EXPECT_EQ(keys(out), (std::vector<std::string>{"issues", "score", "strength", "valid"}));
  // With no policy inputs the defaults apply, and this password meets all of them.
  EXPECT_TRUE(flag(r.ok(*node, {{"password", "Aa1!bcdefg"}}), "valid"));
}

// ---- UserManagementNode -----------------------------------------------------

TEST(UserManagement, RecordsAreStampedFromTheClockAndAudited) {
  Runner r;
  // The quarter second is there to show up in the timestamps: they print ".250" here and carry no
  // fraction at all once the clock stands on a whole second.
  r.clock.set_system(wall(1'700'000'000, 250));
  auto node = must(admin::make_user_management_node(r.clock));
  // Installed before the first operation so that the audit events of all four writes are captured,
  // and kept in a variable because its events are read at the end.
  auto sink = common::log::CaptureSink::install();

  // The id given is a number and not a string, so it is dropped and a new UUID takes its place,
  // while "name" passes through.
  auto created = r.ok(*node, {{"operation", "create"}, {"user_data", ValueMap{{"id", 7}, {"name", "a"}}}});
  EXPECT_TRUE(flag(created, "success"));
  const ValueMap user = *created.get("user")->as_object();
  EXPECT_EQ(keys(user), (std::vector<std::string>{"created_at", "id", "name", "updated_at"}));
  EXPECT_TRUE(std::regex_match(str(user, "id"), kUuidV4));
  EXPECT_EQ(str(user, "created_at"), "2023-11-14T22:13:20.250+00:00");
  EXPECT_EQ(str(user, "updated_at"), "2023-11-14T22:13:20.250+00:00");

  r.clock.set_system(wall(1'700'000'001));
  // Here the id is a string and is kept. The supplied created_at is also kept as it stands,
  // without being checked for a date format, and updated_at is filled in from the clock.
  auto kept = r.ok(*node, {{"operation", "create"},
                           {"user_data", ValueMap{{"id", "u1"}, {"created_at", "then"}}}});
  const ValueMap kept_user = *kept.get("user")->as_object();
  EXPECT_EQ(str(kept_user, "id"), "u1");
  EXPECT_EQ(str(kept_user, "created_at"), "then");
  EXPECT_EQ(str(kept_user, "updated_at"), "2023-11-14T22:13:21+00:00");

  // On update the user_id input wins over an "id" inside user_data, and updated_at is overwritten
  // with the current time. Other fields, created_at among them, are carried through.
  auto updated = r.ok(*node, {{"operation", "update"},
                              {"user_id", "u2"},
                              {"user_data", ValueMap{{"id", "other"}, {"updated_at", "old"}, {"created_at", "c"}}}});
  const ValueMap up = *updated.get("user")->as_object();
  EXPECT_EQ(str(up, "id"), "u2");
  EXPECT_EQ(str(up, "updated_at"), "2023-11-14T22:13:21+00:00");
  EXPECT_EQ(str(up, "created_at"), "c");

  auto deleted = r.ok(*node, {{"operation", "delete"}, {"user_id", "u3"}});
  EXPECT_EQ(keys(deleted), (std::vector<std::string>{"deleted", "deleted_at", "success", "user_id"}));
  EXPECT_EQ(str(deleted, "deleted_at"), "2023-11-14T22:13:21+00:00");

  struct Expected {
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  // One entry per write, in the order of the calls above. Deletion is logged as "soft_delete"
  // although the operation input is "delete", which matters to anyone filtering the log.
  const std::vector<Expected> expected = {
      {"user created", {{"operation", "create"}, {"user_id", str(user, "id")}}},
      {"user created", {{"operation", "create"}, {"user_id", "u1"}}},
      {"user updated", {{"operation", "update"}, {"user_id", "u2"}}},
      {"user soft-deleted", {{"operation", "soft_delete"}, {"user_id", "u3"}, {"deleted_at", "2023-11-14T22:13:21+00:00"}}},
  };
  std::vector<common::log::Event> events;
  // The sink may also hold events from other parts of the program, so the count below is taken
  // over this node's target alone.
  for (const auto& e : sink->events()) {
    if (e.target == admin::kUserManagementTarget) events.push_back(e);
  }
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].level, common::log::Level::Info);
    EXPECT_EQ(events[i].message, expected[i].message);
    // Fields are compared as an ordered list of pairs, so their order in the event is part of what
    // is tested.
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& f : events[i].fields) fields.emplace_back(f.key, f.value);
    EXPECT_EQ(fields, expected[i].fields);
  }
}

TEST(UserManagement, ReadListSearchAndRefusals) {
  Runner r;
  auto node = must(admin::make_user_management_node(r.clock));
  auto sink = common::log::CaptureSink::install();
  auto read = r.ok(*node, {{"operation", "read"}, {"user_id", "u9"}});
  // The answer is built from the user_id alone: nothing in this test created "u9".
  EXPECT_EQ(*read.get("user"), Value(ValueMap{{"found", true}, {"id", "u9"}}));
  struct Page {
    Value given;
    std::int64_t page;
  };
  // An integer page is echoed without clamping, even when zero or negative. A float or a null is
  // not an integer and falls back to page 1.
  for (const Page& p : std::vector<Page>{{Value(-2), -2}, {Value(0), 0}, {Value(3.0), 1}, {Value(), 1}}) {
    auto out = r.ok(*node, {{"operation", "list"}, {"page", p.given}});
    EXPECT_EQ(integer(out, "page"), p.page);
    EXPECT_EQ(integer(out, "total"), 0);
  }
  auto search = r.ok(*node, {{"operation", "search"}, {"page", 4}});
  // Search accepts a page input but does not echo it, unlike list.
  EXPECT_EQ(keys(search), (std::vector<std::string>{"success", "total", "users"}));

  EXPECT_EQ(r.fail(*node, {{"operation", "READ"}}),
            "invalid input 'operation': expected one of: create, read, update, delete, list, search, got READ");
  // An empty string is present but not a known name, so it is reported as invalid with nothing
  // after "got". The number in the next case counts as missing.
  EXPECT_EQ(r.fail(*node, {{"operation", ""}}),
            "invalid input 'operation': expected one of: create, read, update, delete, list, search, got ");
  EXPECT_EQ(r.fail(*node, {{"operation", 1}}), "missing required input: operation");
  EXPECT_EQ(r.fail(*node, {{"operation", "update"}}), "missing required input: user_id");
  EXPECT_EQ(r.fail(*node, {{"operation", "update"}, {"user_id", "u"}}), "missing required input: user_data");
  // A user_data of the wrong kind gets an error that prints the value received, whereas a
  // wrong-kind user_id, two lines down, is simply reported as missing.
  EXPECT_EQ(r.fail(*node, {{"operation", "create"}, {"user_data", Array{Value(1)}}}),
            "invalid input 'user_data': expected Object, got Array([Integer(1)])");
  EXPECT_EQ(r.fail(*node, {{"operation", "delete"}, {"user_id", 3}}), "missing required input: user_id");
  // Audit events belong to successful writes: reading, listing, searching and refused calls must
  // leave none under this target.
  for (const auto& e : sink->events()) EXPECT_NE(e.target, admin::kUserManagementTarget) << e.message;
}

// ---- SecurityEventNode ------------------------------------------------------

TEST(SecurityEvent, SeverityNamesAreFoldedButNotTrimmed) {
  struct Case {
    std::string text;
    // nullopt marks a spelling that must be refused.
    std::optional<admin::Severity> severity;
  };
  const std::vector<Case> cases = {
      {"info", admin::Severity::Info},       {"Informational", admin::Severity::Info},
      {"WARN", admin::Severity::Warning},    {"warning", admin::Severity::Warning},
      {"Err", admin::Severity::Error},       {"error", admin::Severity::Error},
      {"crit", admin::Severity::Critical},   {"Fatal", admin::Severity::Critical},
      {"CRITICAL", admin::Severity::Critical}, {" info", std::nullopt},
      {"Bogus", std::nullopt},               {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = admin::parse_severity(c.text);
    // Both branches use fatal checks; the first guards the dereference of r that follows it.
    if (c.severity) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.severity) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
    }
  }
  // The value is quoted after folding but with its spaces intact, hence the two spaces before
  // "info" here and the lower-case "bogus" for "Bogus" below.
  EXPECT_EQ(text(admin::parse_severity(" info").error()),
            "invalid input 'severity': expected one of: info, warning, error, critical, got  info");
  EXPECT_EQ(text(admin::parse_severity("Bogus").error()),
            "invalid input 'severity': expected one of: info, warning, error, critical, got bogus");
}

TEST(SecurityEvent, LogLevelAndAlertFollowTheSeverityAndThreshold) {
  Runner r;
  auto sink = common::log::CaptureSink::install();
  struct Case {
    std::string severity;
    Value threshold;  // Null: not configured
    common::log::Level level;
    std::string message, canonical;
    bool alert;
  };
  using L = common::log::Level;
  // Without a threshold, alerts start at error. A threshold is inclusive: "info" alerts at info,
  // while "critical" leaves an error silent. A threshold that is not a string, such as 5, counts
  // as not configured, and "WARN" shows that its spelling is folded too. Critical shares the Error
  // log level and is told apart by its message.
  const std::vector<Case> cases = {
      {"info", Value(), L::Info, "security event", "info", false},
      {"WARNING", Value(), L::Warn, "security event", "warning", false},
      {"error", Value(), L::Error, "security event", "error", true},
      {"Fatal", Value(), L::Error, "CRITICAL security event", "critical", true},
      {"info", Value("info"), L::Info, "security event", "info", true},
      {"error", Value("critical"), L::Error, "security event", "error", false},
      {"warn", Value(5), L::Warn, "security event", "warning", false},
      {"err", Value("WARN"), L::Error, "security event", "error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.severity);
    ValueMap config;
    // A Null threshold is left out of the config altogether, so those rows test a missing key and
    // not a null value.
    if (!c.threshold.is_null()) config.insert("alert_threshold", c.threshold);
    // The threshold is read when the node is built, so each case needs a node of its own.
    auto node = must(admin::make_security_event_node(config, r.clock));
    // One sink serves all cases; without clearing it, events of earlier rows would break the count
    // of one below.
    sink->clear();
    auto out = r.ok(*node, {{"event_type", "login_failure"}, {"severity", c.severity}, {"actor_id", "u1"}});
    EXPECT_EQ(keys(out), (std::vector<std::string>{"alert_triggered", "event_id", "propagated", "timestamp"}));
    EXPECT_EQ(flag(out, "alert_triggered"), c.alert);
    EXPECT_TRUE(flag(out, "propagated"));
    EXPECT_EQ(integer(out, "timestamp"), 1'700'000'000);
    EXPECT_TRUE(std::regex_match(str(out, "event_id"), kUuidV4));
    std::vector<common::log::Event> events;
    for (const auto& e : sink->events()) {
      if (e.target == admin::kSecurityEventTarget) events.push_back(e);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, c.level);
    EXPECT_EQ(events[0].message, c.message);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& f : events[0].fields) fields.emplace_back(f.key, f.value);
    // The logged event_id must equal the one returned, so that a caller's answer can be matched to
    // its log line. Severity appears under its canonical name, not as typed, and since no
    // source_ip was passed the log says "unknown".
    const std::vector<std::pair<std::string, std::string>> want = {
        {"event_id", str(out, "event_id")}, {"event_type", "login_failure"}, {"severity", c.canonical},
        {"actor_id", "u1"},                 {"source_ip", "unknown"},        {"alert_triggered", c.alert ? "true" : "false"}};
    EXPECT_EQ(fields, want);
  }
}

TEST(SecurityEvent, RefusalsComeBeforeAnyEvent) {
  Runner r;
  auto sink = common::log::CaptureSink::install();
  auto node = must(admin::make_security_event_node({}, r.clock));
  const std::string types =
      "one of: login_attempt, login_success, login_failure, logout, permission_denied, suspicious_activity, "
      "account_locked, password_change, mfa_failure, token_revoked, brute_force_detected";
  EXPECT_EQ(r.fail(*node, {{"severity", "info"}}), "missing required input: event_type");
  // Event types are matched exactly, with no case folding, unlike severities. The severity is
  // missing here as well, but the event type is examined first and decides the error.
  EXPECT_EQ(r.fail(*node, {{"event_type", "Logout"}}), "invalid input 'event_type': expected " + types + ", got Logout");
  EXPECT_EQ(r.fail(*node, {{"event_type", ""}, {"severity", "info"}}),
            "invalid input 'event_type': expected " + types + ", got ");
  EXPECT_EQ(r.fail(*node, {{"event_type", "logout"}, {"severity", 1}}), "missing required input: severity");
  EXPECT_EQ(r.fail(*node, {{"event_type", "logout"}, {"severity", " info"}}),
            "invalid input 'severity': expected one of: info, warning, error, critical, got  info");
  // Both inputs are checked before anything is logged, so a refused call leaves no event behind.
  for (const auto& e : sink->events()) EXPECT_NE(e.target, admin::kSecurityEventTarget);
  // must() is not used because building the node is expected to fail: a string that names no
  // severity is an error, whereas a threshold of another kind falls back to the default. The
  // message speaks of 'severity', the same wording as for the node's input.
  auto refused = admin::make_security_event_node({{"alert_threshold", "high"}}, r.clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text(refused.error()),
            "invalid input 'severity': expected one of: info, warning, error, critical, got high");
}

}  // namespace
