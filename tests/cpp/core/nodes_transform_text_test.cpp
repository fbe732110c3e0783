// TextTransformNode, StringOperationsNode and the transform group's
// registration, exercised as workflows run through the Runtime.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "core/node/node_registry.hpp"
#include "core/nodes/transform/text_nodes.hpp"
#include "core/nodes/transform/transform_nodes.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"

namespace quorvel::core::nodes {
namespace {

using Kind = ParamType::Kind;

// The limit is spelled out in digits (16 * 1024 * 1024) and the cases compare the whole message,
// so this text does not follow kMaxGrownTextBytes. Changing that constant means editing this line
// too.
const std::string kTooLarge = "resource limit exceeded: text result size (limit: 16777216 bytes)";

// What one node run gave: its `result`, or the node's error.
struct Outcome {
  // Stays empty when the run failed or its outputs held no `result`, so tests assert that it is
  // set before reading through it.
  std::optional<Value> result;
  // Set just for a NodeFailed run. After any other run error both members are empty, and run_node
  // has by then recorded a test failure itself.
  std::optional<NodeError> error;
};

// gtest constructs a new fixture for each test, so the registry, io context and clock are not
// shared between tests. Runs inside one test do share them, while each run gets a Runtime of its
// own.
class TextNodesTest : public ::testing::Test {
 protected:
  // Fills the registry while it is still mutable and returns it as a pointer to const, so nothing
  // can be registered through registry_ afterwards. A refusal is recorded with EXPECT_TRUE because
  // the ASSERT_ macros return without a value and do not compile in a function that returns one.
  static std::shared_ptr<const NodeRegistry> transform_registry() {
    auto registry = std::make_shared<NodeRegistry>();
    auto registered = register_transform_nodes(*registry);
    EXPECT_TRUE(registered.ok());
    return registry;
  }

  // Builds the workflow against the same registry that the Runtime gets, so both resolve a type
  // name alike. A build error is recorded as a test failure and turned into an internal run error,
  // which leaves callers with one result type to handle. `inputs` are the inputs of the workflow
  // as a whole, as opposed to the configuration of a single node.
  Runtime::RunResult run(const WorkflowBuilder& builder, ValueMap inputs = {}) {
    auto workflow = builder.build(*registry_);
    if (!workflow.ok()) {
      ADD_FAILURE() << "build failed: " << workflow.error().to_string();
      return Err(RuntimeExecutionError::internal("build failed"));
    }
    // The manual clock is passed in place of a real one. No test here advances it, so runs do not
    // see time passing on it.
    Runtime runtime(RuntimeConfig{}, registry_, {}, {}, clock_);
    // The coroutine is driven to its end here, not returned to the caller, because `runtime` and
    // `workflow` are locals that must outlive it.
    return common::async::run_blocking(io_, runtime.execute(*workflow, std::move(inputs)));
  }

  // Runs a one-node workflow whose configuration carries every input.
  Outcome run_node(const std::string& type_name, ValueMap config) {
    WorkflowBuilder builder;
    // The id "n" has to match the lookup in the results below. The node has no connections and the
    // workflow has no inputs, so `config` is the one source of values, and an entry left out of it
    // is a missing input. The build has to accept such a node: the MissingInput cases expect the
    // error from the node, and a build error would fail them.
    builder.add_node(type_name, "n", std::move(config));
    auto run_result = run(builder);
    Outcome out;
    if (run_result.ok()) {
      const ValueMap& outputs = run_result->results.at("n");
      EXPECT_EQ(outputs.size(), 1u) << "a node emits exactly `result`";
      // Copied out, because `outputs` refers into run_result, which is destroyed when this method
      // returns.
      if (const Value* v = outputs.get("result")) out.result = *v;
    } else if (const auto* failed = run_result.error().get<RuntimeExecutionError::NodeFailed>()) {
      // Takes the node's own error out of the run error, so the failure cases can compare its kind
      // and exact text without depending on how the runtime words a failed run.
      out.error = failed->source;
    } else {
      // Neither member of `out` is set on this path. The recorded failure explains why the
      // caller's next assertion on the result or the error fails as well.
      ADD_FAILURE() << "run failed: " << run_result.error().to_string();
    }
    return out;
  }

  boost::asio::io_context io_;
  common::async::ManualClock clock_;
  std::shared_ptr<const NodeRegistry> registry_ = transform_registry();
};

// Builds the expected array for the split cases. strings({""}) is an array of one empty string,
// not an empty array, and SplitEmptyText depends on that difference.
Value strings(std::initializer_list<const char*> items) {
  Array a;
  for (const char* s : items) a.emplace_back(s);
  return Value(std::move(a));
}

// ---- successful operations ---------------------------------------------------

struct SuccessCase {
  // Becomes the last part of the gtest test name, so it may hold only letters, digits and
  // underscores and must be unique within its instantiation. LengthIsBytes can appear in both
  // instantiations because their prefixes differ.
  const char* name;
  const char* type_name;
  // Holds the operation along with its arguments. It is copied into run_node, since gtest hands
  // out the parameter as const.
  ValueMap config;
  Value expected;
};

// gtest finds this operator by argument-dependent lookup when it prints a parameter, so it must
// stay in the namespace of SuccessCase. Without it gtest would fall back to dumping the bytes of
// the object.
std::ostream& operator<<(std::ostream& os, const SuccessCase& c) { return os << c.name; }

// Uses WithParamInterface, not TestWithParam, because TextNodesTest already derives from
// ::testing::Test and a second Test base would make the fixture ambiguous.
class TextNodeResults : public TextNodesTest, public ::testing::WithParamInterface<SuccessCase> {};

// One body serves both nodes; the case picks the node through type_name. The error is asserted
// absent first, so that an unexpected node error is shown with its text and not merely as a
// missing result.
TEST_P(TextNodeResults, GiveTheResult) {
  const SuccessCase& c = GetParam();
  Outcome out = run_node(c.type_name, c.config);
  // The streamed part is evaluated only when the assertion fails, which is exactly when `error`
  // holds a value.
  ASSERT_FALSE(out.error) << out.error->to_string();
  ASSERT_TRUE(out.result);
  EXPECT_EQ(*out.result, c.expected) << out.result->to_text();
  // Checked apart from the value, so that telling an integer 6 from a float 6.0 does not rest on
  // how Value compares numbers.
  EXPECT_EQ(out.result->kind(), c.expected.kind());
}

constexpr const char* kText = "TextTransformNode";
constexpr const char* kString = "StringOperationsNode";

// Positions and counts are in characters for reverse and for the empty pattern, but length counts
// bytes: "héllo" has five characters and gives 6, as "é" takes two bytes in UTF-8. An empty
// pattern matches before each character and at the end, so "abc" has four matches and becomes
// "-a-b-c-", while an empty text has one. In "abababcab" the pattern "ababc" fails at the fifth
// character after matching "abab"; keeping the last "ab" as a new start finds the match at offset
// 2 and gives "abXab".
INSTANTIATE_TEST_SUITE_P(
    TextTransform, TextNodeResults,
    ::testing::Values(
        // Full case mappings from the root locale.
        SuccessCase{"UpperSharpS", kText, {{"text", "straße"}, {"operation", "uppercase"}}, Value("STRASSE")},
        SuccessCase{"UpperAccents", kText, {{"text", "héllo wörld"}, {"operation", "uppercase"}}, Value("HÉLLO WÖRLD")},
        SuccessCase{"UpperDottedINotTurkish", kText, {{"text", "i"}, {"operation", "uppercase"}}, Value("I")},
        SuccessCase{"LowerFinalSigma", kText, {{"text", "ΟΔΟΣ ΣΑΣ"}, {"operation", "lowercase"}}, Value("οδος σας")},
        SuccessCase{"LowerLoneSigma", kText, {{"text", "Σ"}, {"operation", "lowercase"}}, Value("σ")},
        // White_Space: no-break and ideographic spaces go; a zero-width space is not white space.
        SuccessCase{
            "TrimUnicodeSpaces", kText, {{"text", "\u00a0\u3000 a b\t\n"}, {"operation", "trim"}}, Value("a b")},
        SuccessCase{"TrimKeepsZeroWidthSpace",
                    kText,
                    {{"text", "\u200bx\u200b"}, {"operation", "trim"}},
                    Value("\u200bx\u200b")},
        SuccessCase{"TrimAllSpace", kText, {{"text", " \u3000 "}, {"operation", "trim"}}, Value("")},
        SuccessCase{"TrimStart", kText, {{"text", "\u3000 x \u00a0"}, {"operation", "trim_start"}}, Value("x \u00a0")},
        SuccessCase{"TrimEnd", kText, {{"text", "\u3000 x \u00a0"}, {"operation", "trim_end"}}, Value("\u3000 x")},
        SuccessCase{"TrimEndAllSpace", kText, {{"text", "  "}, {"operation", "trim_end"}}, Value("")},
        SuccessCase{"Reverse", kText, {{"text", "abc"}, {"operation", "reverse"}}, Value("cba")},
        SuccessCase{"ReverseEmpty", kText, {{"text", ""}, {"operation", "reverse"}}, Value("")},
        SuccessCase{"ReverseByCharacter", kText, {{"text", "héllo€"}, {"operation", "reverse"}}, Value("€olléh")},
        // Combining marks do not stay with their base character.
        SuccessCase{
            "ReverseSplitsCombiningMark", kText, {{"text", "e\u0301x"}, {"operation", "reverse"}}, Value("x\u0301e")},
        SuccessCase{"LengthIsBytes", kText, {{"text", "héllo"}, {"operation", "length"}}, Value(6)},
        SuccessCase{"Repeat", kText, {{"text", "ab"}, {"operation", "repeat"}, {"count", 3}}, Value("ababab")},
        SuccessCase{"RepeatZero", kText, {{"text", "ab"}, {"operation", "repeat"}, {"count", 0}}, Value("")},
        // An empty text repeated any number of times stays empty, without limit.
        SuccessCase{"RepeatEmptyHugeCount",
                    kText,
                    {{"text", ""}, {"operation", "repeat"}, {"count", std::int64_t{1} << 62}},
                    Value("")},
        SuccessCase{"ReplaceByEmpty",
                    kText,
                    {{"text", "a.b.c"}, {"operation", "replace"}, {"pattern", "."}, {"replacement", ""}},
                    Value("abc")},
        SuccessCase{"ReplaceEmptyPattern",
                    kText,
                    {{"text", "abc"}, {"operation", "replace"}, {"pattern", ""}, {"replacement", "-"}},
                    Value("-a-b-c-")},
        SuccessCase{"ReplaceEmptyPatternByCharacter",
                    kText,
                    {{"text", "é€"}, {"operation", "replace"}, {"pattern", ""}, {"replacement", "|"}},
                    Value("|é|€|")},
        SuccessCase{"ReplaceEmptyPatternInEmptyText",
                    kText,
                    {{"text", ""}, {"operation", "replace"}, {"pattern", ""}, {"replacement", "-"}},
                    Value("-")},
        SuccessCase{"ReplaceWithoutOverlap",
                    kText,
                    {{"text", "aaaaa"}, {"operation", "replace"}, {"pattern", "aa"}, {"replacement", "b"}},
                    Value("bba")},
        // A partial match must fall back to the right prefix, not restart after it.
        SuccessCase{"ReplaceAfterPartialMatch",
                    kText,
                    {{"text", "abababcab"}, {"operation", "replace"}, {"pattern", "ababc"}, {"replacement", "X"}},
                    Value("abXab")},
        SuccessCase{"ReplaceIsLiteral",
                    kText,
                    {{"text", "a.*b"}, {"operation", "replace"}, {"pattern", ".*"}, {"replacement", "-"}},
                    Value("a-b")}),
    [](const auto& info) { return std::string(info.param.name); });

// Splitting by an empty delimiter cuts at both ends too, hence the empty first and last pieces.
// "a::b:::c" is scanned from the left, so the third colon stays with the last piece. Substring
// counts characters; a negative or float `end` acts as if absent, while a negative `start` gives
// an empty text. Padding measures the text in bytes but adds that many characters: "é" at width 3
// lacks one byte and gets one space, and "7" at width 3 lacks two and gets two "€", ending at
// seven bytes.
INSTANTIATE_TEST_SUITE_P(
    StringOperations, TextNodeResults,
    ::testing::Values(
        SuccessCase{"SplitKeepsEmptyPieces",
                    kString,
                    {{"text", "a,b,,"}, {"operation", "split"}, {"delimiter", ","}},
                    strings({"a", "b", "", ""})},
        SuccessCase{
            "SplitEmptyText", kString, {{"text", ""}, {"operation", "split"}, {"delimiter", ","}}, strings({""})},
        SuccessCase{"SplitWithoutDelimiter",
                    kString,
                    {{"text", "abc"}, {"operation", "split"}, {"delimiter", ";"}},
                    strings({"abc"})},
        SuccessCase{"SplitByEmpty",
                    kString,
                    {{"text", "abc"}, {"operation", "split"}, {"delimiter", ""}},
                    strings({"", "a", "b", "c", ""})},
        SuccessCase{"SplitByEmptyPerCharacter",
                    kString,
                    {{"text", "hé"}, {"operation", "split"}, {"delimiter", ""}},
                    strings({"", "h", "é", ""})},
        SuccessCase{"SplitLongDelimiterWithoutOverlap",
                    kString,
                    {{"text", "a::b:::c"}, {"operation", "split"}, {"delimiter", "::"}},
                    strings({"a", "b", ":c"})},
        SuccessCase{"JoinTextForms",
                    kString,
                    {{"operation", "join"},
                     {"array", Array{Value(1), Value("x"), Value(2.0), Value(), Value(Array{Value(3)})}},
                     {"delimiter", "-"}},
                    Value("1-x-2.0-null-[3]")},
        SuccessCase{"JoinNestedStringKeepsQuotes",
                    kString,
                    {{"operation", "join"}, {"array", Array{Value(Array{Value("a")}), Value("b")}}, {"delimiter", ","}},
                    Value("[\"a\"],b")},
        SuccessCase{"JoinEmpty", kString, {{"operation", "join"}, {"array", Array{}}, {"delimiter", ","}}, Value("")},
        // join never reads `text`, whatever its type.
        SuccessCase{"JoinIgnoresText",
                    kString,
                    {{"text", 5}, {"operation", "join"}, {"array", Array{Value("a")}}, {"delimiter", ","}},
                    Value("a")},
        SuccessCase{
            "ContainsEmpty", kString, {{"text", "abc"}, {"operation", "contains"}, {"pattern", ""}}, Value(true)},
        SuccessCase{"ContainsAfterPartialMatch",
                    kString,
                    {{"text", "aaab"}, {"operation", "contains"}, {"pattern", "aab"}},
                    Value(true)},
        SuccessCase{
            "ContainsNot", kString, {{"text", "abc"}, {"operation", "contains"}, {"pattern", "cb"}}, Value(false)},
        SuccessCase{
            "StartsWithEmpty", kString, {{"text", "abc"}, {"operation", "starts_with"}, {"pattern", ""}}, Value(true)},
        SuccessCase{
            "StartsWith", kString, {{"text", "héllo"}, {"operation", "starts_with"}, {"pattern", "hé"}}, Value(true)},
        SuccessCase{
            "EndsWithEmpty", kString, {{"text", "abc"}, {"operation", "ends_with"}, {"pattern", ""}}, Value(true)},
        SuccessCase{"EndsWithLongerPattern",
                    kString,
                    {{"text", "abc"}, {"operation", "ends_with"}, {"pattern", "xabc"}},
                    Value(false)},
        SuccessCase{"SubstringByCharacter",
                    kString,
                    {{"text", "héllo"}, {"operation", "substring"}, {"start", 1}, {"end", 3}},
                    Value("él")},
        SuccessCase{
            "SubstringToEnd", kString, {{"text", "héllo"}, {"operation", "substring"}, {"start", 3}}, Value("lo")},
        SuccessCase{"SubstringNegativeEnd",
                    kString,
                    {{"text", "héllo"}, {"operation", "substring"}, {"start", 1}, {"end", -1}},
                    Value("éllo")},
        SuccessCase{"SubstringNegativeStart",
                    kString,
                    {{"text", "héllo"}, {"operation", "substring"}, {"start", -1}, {"end", 3}},
                    Value("")},
        SuccessCase{"SubstringStartAfterEnd",
                    kString,
                    {{"text", "héllo"}, {"operation", "substring"}, {"start", 4}, {"end", 2}},
                    Value("")},
        SuccessCase{"SubstringFloatEndIgnored",
                    kString,
                    {{"text", "héllo"}, {"operation", "substring"}, {"start", 1}, {"end", 3.0}},
                    Value("éllo")},
        SuccessCase{"SubstringEndPastText",
                    kString,
                    {{"text", "héllo"}, {"operation", "substring"}, {"start", 0}, {"end", 100}},
                    Value("héllo")},
        SuccessCase{"SubstringStartAtLength",
                    kString,
                    {{"text", "héllo"}, {"operation", "substring"}, {"start", 5}},
                    Value("")},
        SuccessCase{"LengthIsBytes", kString, {{"text", "héllo"}, {"operation", "length"}}, Value(6)},
        SuccessCase{"CharAt", kString, {{"text", "héllo"}, {"operation", "char_at"}, {"index", 1}}, Value("é")},
        SuccessCase{"CharAtPastEnd", kString, {{"text", "abc"}, {"operation", "char_at"}, {"index", 10}}, Value("")},
        SuccessCase{"CharAtNegative", kString, {{"text", "abc"}, {"operation", "char_at"}, {"index", -1}}, Value("")},
        SuccessCase{"PadLeft",
                    kString,
                    {{"text", "7"}, {"operation", "pad_left"}, {"width", 3}, {"pad_char", "0"}},
                    Value("007")},
        SuccessCase{"PadEmptyPadCharIsSpace",
                    kString,
                    {{"text", "7"}, {"operation", "pad_left"}, {"width", 3}, {"pad_char", ""}},
                    Value("  7")},
        SuccessCase{"PadWrongPadCharTypeIsSpace",
                    kString,
                    {{"text", "7"}, {"operation", "pad_left"}, {"width", 3}, {"pad_char", 5}},
                    Value("  7")},
        SuccessCase{
            "PadRightCountsBytes", kString, {{"text", "é"}, {"operation", "pad_right"}, {"width", 3}}, Value("é ")},
        // Only the first character of pad_char pads; copies are counted in characters.
        SuccessCase{"PadFirstCharacterOnly",
                    kString,
                    {{"text", "7"}, {"operation", "pad_left"}, {"width", 3}, {"pad_char", "€x"}},
                    Value("€€7")},
        SuccessCase{"PadNarrowWidthUnchanged",
                    kString,
                    {{"text", "abc"}, {"operation", "pad_left"}, {"width", 2}},
                    Value("abc")},
        SuccessCase{"PadWidthEqualToBytesUnchanged",
                    kString,
                    {{"text", "é"}, {"operation", "pad_right"}, {"width", 2}},
                    Value("é")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- failures ----------------------------------------------------------------

struct FailureCase {
  // Follows the same naming rules as in SuccessCase, since it also ends up in the gtest test name.
  const char* name;
  const char* type_name;
  ValueMap config;
  // Compared separately from the message, so a case pins down both the category that code can
  // branch on and the wording.
  NodeError::Kind kind;
  // The full text of the error, not a prefix. It is a std::string because some cases assemble it
  // from the operation lists below.
  std::string message;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

// A fixture of its own is needed because a value-parameterised fixture has a single parameter
// type, and this one takes FailureCase.
class TextNodeFailures : public TextNodesTest, public ::testing::WithParamInterface<FailureCase> {};

// Besides the wording, the cases fix the order in which a node reads its inputs: where a
// configuration has two things wrong, the expected message names the one that must be reported
// first.
TEST_P(TextNodeFailures, FailWithTheNodeError) {
  const FailureCase& c = GetParam();
  Outcome out = run_node(c.type_name, c.config);
  // If the node succeeded, its result is printed to show what came out. The conditional covers the
  // path where run_node left both members empty.
  ASSERT_TRUE(out.error) << "unexpected result " << (out.result ? out.result->to_text() : "");
  EXPECT_EQ(out.error->kind(), c.kind);
  EXPECT_EQ(out.error->to_string(), c.message);
}

// The order of the names is part of the expected message, so adding or moving an operation of the
// node means updating this list in step.
const std::string kTextOps =
    "one of: uppercase, lowercase, trim, trim_start, trim_end, reverse, length, repeat, replace";
// `length` is offered by both nodes and therefore stands in both lists.
const std::string kStringOps =
    "one of: split, join, contains, starts_with, ends_with, substring, length, char_at, pad_left, pad_right";
constexpr auto kMissing = NodeError::Kind::MissingInput;
constexpr auto kInvalid = NodeError::Kind::InvalidInput;
constexpr auto kLimit = NodeError::Kind::ResourceLimit;

// PatternMissing also carries a `replacement` of the wrong type, and the expected error shows that
// `pattern` is read first. RepeatHugeCount asks for 2 * 2^62 = 2^63 bytes, one more than a signed
// 64-bit integer can hold, so the size check must not be fooled by an overflowing product. In
// ReplaceGrowsTooLarge the 4096 characters have 4097 empty matches, and 4096 + 4097 * 4096 =
// 16785408 bytes, which is 8192 over the limit.
INSTANTIATE_TEST_SUITE_P(
    TextTransform, TextNodeFailures,
    ::testing::Values(
        // `text` is read before `operation`.
        FailureCase{"TextMissing", kText, {{"operation", "nope"}}, kMissing, "missing required input: text"},
        FailureCase{"TextNotString",
                    kText,
                    {{"text", 5}, {"operation", "length"}},
                    kInvalid,
                    "invalid input 'text': expected string, got integer"},
        FailureCase{"OperationMissing", kText, {{"text", "a"}}, kMissing, "missing required input: operation"},
        FailureCase{"OperationNull",
                    kText,
                    {{"text", "a"}, {"operation", Value()}},
                    kInvalid,
                    "invalid input 'operation': expected string, got null"},
        FailureCase{"OperationCaseSensitive",
                    kText,
                    {{"text", "a"}, {"operation", "Uppercase"}},
                    kInvalid,
                    "invalid input 'operation': expected " + kTextOps + ", got Uppercase"},
        FailureCase{
            "CountMissing", kText, {{"text", "a"}, {"operation", "repeat"}}, kMissing, "missing required input: count"},
        FailureCase{"CountNegative",
                    kText,
                    {{"text", "a"}, {"operation", "repeat"}, {"count", -1}},
                    kInvalid,
                    "invalid input 'count': expected non-negative integer, got -1"},
        FailureCase{"CountFloat",
                    kText,
                    {{"text", "a"}, {"operation", "repeat"}, {"count", 2.0}},
                    kInvalid,
                    "invalid input 'count': expected integer, got float"},
        FailureCase{"PatternMissing",
                    kText,
                    {{"text", "a"}, {"operation", "replace"}, {"replacement", 1}},
                    kMissing,
                    "missing required input: pattern"},
        FailureCase{"ReplacementNotString",
                    kText,
                    {{"text", "a"}, {"operation", "replace"}, {"pattern", "a"}, {"replacement", 1}},
                    kInvalid,
                    "invalid input 'replacement': expected string, got integer"},
        FailureCase{"RepeatHugeCount",
                    kText,
                    {{"text", "ab"}, {"operation", "repeat"}, {"count", std::int64_t{1} << 62}},
                    kLimit,
                    kTooLarge},
        FailureCase{"RepeatMaxCount",
                    kText,
                    {{"text", "a"}, {"operation", "repeat"}, {"count", std::numeric_limits<std::int64_t>::max()}},
                    kLimit,
                    kTooLarge},
        // 4097 replacements of 4 KiB each grow a 4 KiB text past 16 MiB.
        FailureCase{"ReplaceGrowsTooLarge",
                    kText,
                    {{"text", std::string(4096, 'x')},
                     {"operation", "replace"},
                     {"pattern", ""},
                     {"replacement", std::string(4096, 'y')}},
                    kLimit,
                    kTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// JoinArrayFirst leaves out `text`, `array` and `delimiter` together and expects `array` to be
// named, as join skips `text` and reads the delimiter second. PadPastLimit asks for 16777217
// bytes, one over the limit, although the text supplies two of them. PadWideCharacterPastLimit has
// a width of 16777216 / 3 + 1 = 5592406, far below the limit as a number, but that many copies of
// a three-byte character take 16777218 bytes.
INSTANTIATE_TEST_SUITE_P(
    StringOperations, TextNodeFailures,
    ::testing::Values(
        FailureCase{"OperationMissing", kString, {{"text", "a"}}, kMissing, "missing required input: operation"},
        // `text` is read before the operation is recognised.
        FailureCase{
            "TextBeforeUnknownOperation", kString, {{"operation", "split"}}, kMissing, "missing required input: text"},
        FailureCase{"UnknownOperation",
                    kString,
                    {{"text", "a"}, {"operation", "Split"}},
                    kInvalid,
                    "invalid input 'operation': expected " + kStringOps + ", got Split"},
        FailureCase{"TextNotString",
                    kString,
                    {{"text", Array{}}, {"operation", "length"}},
                    kInvalid,
                    "invalid input 'text': expected string, got array"},
        FailureCase{"DelimiterMissing",
                    kString,
                    {{"text", "a"}, {"operation", "split"}},
                    kMissing,
                    "missing required input: delimiter"},
        FailureCase{"JoinArrayFirst", kString, {{"operation", "join"}}, kMissing, "missing required input: array"},
        FailureCase{"JoinArrayNotArray",
                    kString,
                    {{"operation", "join"}, {"array", "x"}, {"delimiter", ","}},
                    kInvalid,
                    "invalid input 'array': expected array, got string"},
        FailureCase{"JoinDelimiterAfterArray",
                    kString,
                    {{"operation", "join"}, {"array", Array{}}},
                    kMissing,
                    "missing required input: delimiter"},
        FailureCase{"PatternNull",
                    kString,
                    {{"text", "a"}, {"operation", "contains"}, {"pattern", Value()}},
                    kInvalid,
                    "invalid input 'pattern': expected string, got null"},
        FailureCase{"StartFloat",
                    kString,
                    {{"text", "a"}, {"operation", "substring"}, {"start", 1.0}},
                    kInvalid,
                    "invalid input 'start': expected integer, got float"},
        FailureCase{"IndexMissing",
                    kString,
                    {{"text", "a"}, {"operation", "char_at"}},
                    kMissing,
                    "missing required input: index"},
        FailureCase{"WidthNotInteger",
                    kString,
                    {{"text", "a"}, {"operation", "pad_left"}, {"width", "3"}},
                    kInvalid,
                    "invalid input 'width': expected integer, got string"},
        // A negative width reads as a huge one.
        FailureCase{
            "PadNegativeWidth", kString, {{"text", "a"}, {"operation", "pad_left"}, {"width", -1}}, kLimit, kTooLarge},
        FailureCase{"PadPastLimit",
                    kString,
                    {{"text", "ab"}, {"operation", "pad_right"}, {"width", std::int64_t{kMaxGrownTextBytes} + 1}},
                    kLimit,
                    kTooLarge},
        // The limit counts bytes: a 3-byte pad character reaches it three times sooner.
        FailureCase{"PadWideCharacterPastLimit",
                    kString,
                    {{"text", ""},
                     {"operation", "pad_left"},
                     {"width", std::int64_t{kMaxGrownTextBytes} / 3 + 1},
                     {"pad_char", "€"}},
                    kLimit,
                    kTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the growth limit's edges ------------------------------------------------

TEST_F(TextNodesTest, GrowthUpToTheLimitIsAllowed) {
  // Signed, because counts and widths are passed to the nodes as 64-bit signed integers, while
  // kMaxGrownTextBytes is compared with sizes further down.
  constexpr auto kMax = static_cast<std::int64_t>(kMaxGrownTextBytes);
  // 8388608 copies of two bytes make exactly 16777216, so this run shows that the limit itself is
  // still allowed.
  Outcome repeated = run_node(kText, {{"text", "ab"}, {"operation", "repeat"}, {"count", kMax / 2}});
  ASSERT_TRUE(repeated.result) << repeated.error->to_string();
  EXPECT_EQ(repeated.result->as_string()->size(), kMaxGrownTextBytes);

  // One more copy gives 16777218 bytes. With a two-byte text this is the smallest result of repeat
  // that lies above the limit.
  Outcome one_more = run_node(kText, {{"text", "ab"}, {"operation", "repeat"}, {"count", kMax / 2 + 1}});
  ASSERT_TRUE(one_more.error);
  EXPECT_EQ(one_more.error->to_string(), kTooLarge);

  // Pads to the limit exactly: 16777214 zeros followed by the two bytes of the text.
  Outcome padded = run_node(kString, {{"text", "ab"}, {"operation", "pad_left"}, {"width", kMax}, {"pad_char", "0"}});
  ASSERT_TRUE(padded.result) << padded.error->to_string();
  // A view into the string held by `padded`, which stays alive to the end of the test.
  const std::string_view text = padded.result->as_string()->view();
  EXPECT_EQ(text.size(), kMaxGrownTextBytes);
  // Shows that the padding went in front and that the text was not cut to make room for it.
  EXPECT_TRUE(text.ends_with("00ab"));
}

// The limit applies to growth, not to size. A result that is no longer than the input text may
// exceed it, so a large text that is already in a workflow can still pass through these
// operations.
TEST_F(TextNodesTest, ResultsNoLongerThanTheirInputPassAboveTheLimit) {
  // 16777226 bytes, ten over the limit, so each result below would be refused if size alone
  // decided.
  const std::string big(kMaxGrownTextBytes + 10, 'a');
  Outcome once = run_node(kText, {{"text", big}, {"operation", "repeat"}, {"count", 1}});
  ASSERT_TRUE(once.result) << once.error->to_string();
  EXPECT_EQ(once.result->as_string()->size(), big.size());

  // Replacing shrinks nothing here, but grows nothing either.
  Outcome replaced = run_node(kText, {{"text", big}, {"operation", "replace"}, {"pattern", "a"}, {"replacement", "b"}});
  ASSERT_TRUE(replaced.result) << replaced.error->to_string();
  // Compares the whole content, which also shows that the replacement reached the last byte of a
  // text this long.
  EXPECT_EQ(replaced.result->as_string()->view(), std::string(big.size(), 'b'));

  // The same text and operation as the first run with a count of 2 gives 33554452 bytes. This is
  // growth, so the limit applies again.
  Outcome twice = run_node(kText, {{"text", big}, {"operation", "repeat"}, {"count", 2}});
  ASSERT_TRUE(twice.error);
  EXPECT_EQ(twice.error->kind(), NodeError::Kind::ResourceLimit);
}

// ---- inputs over connections -------------------------------------------------

TEST_F(TextNodesTest, InputsArriveOverConnectionsAndFromTheWorkflow) {
  // split (text from the workflow inputs) -> join -> uppercase
  WorkflowBuilder builder;
  // `text` is neither configured nor connected for this node, so it has to come from the workflow
  // input of the same name.
  builder.add_node(kString, "split", {{"operation", "split"}, {"delimiter", ","}});
  // Gets its array from split over a connection. The workflow's `text` does not matter here,
  // because join does not read it.
  builder.add_node(kString, "join", {{"operation", "join"}, {"delimiter", "+"}});
  // Gets `text` over the connection from join, although the workflow has an input of that name
  // too. The commas have turned into plus signs in the expected result, which shows that the
  // connected value is the one used.
  builder.add_node(kText, "upper", {{"operation", "uppercase"}});
  // The arguments run from source to target: node, output, node, input. Split's result is an array
  // and goes in as `array`.
  builder.add_connection("split", "result", "join", "array");
  builder.add_connection("join", "result", "upper", "text");
  auto result = run(builder, {{"text", "straße,ß,x"}});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // Checks the middle of the chain as well, so a failure at the end can be traced to the step that
  // caused it.
  EXPECT_EQ(*result->results.at("split").get("result"), strings({"straße", "ß", "x"}));
  // Join yields "straße+ß+x"; uppercasing turns each "ß" into "SS".
  EXPECT_EQ(*result->results.at("upper").get("result"), Value("STRASSE+SS+X"));
}

// ---- registration ------------------------------------------------------------

TEST_F(TextNodesTest, RegistersTheGroupWithCompleteMetadata) {
  // Together with the size check below, finding each of these distinct names proves that the
  // registry holds exactly this group and nothing else.
  const std::vector<std::string> names = {
      "JSONTransformNode",   "TextTransformNode",   "DataMapperNode",       "SchemaValidatorNode",
      "FormatConverterNode", "ArrayOperationsNode", "StringOperationsNode", "MathOperationsNode",
  };
  EXPECT_EQ(registry_->size(), names.size());
  for (const std::string& name : names) {
    const NodeMetadata* meta = registry_->get_metadata(name);
    // Must be an ASSERT, since the pointer is dereferenced in the lines that follow and again, for
    // the two text nodes, in the second loop.
    ASSERT_NE(meta, nullptr) << name;
    EXPECT_EQ(meta->category, "transform") << name;
    EXPECT_EQ(meta->version, "0.1.0") << name;
    EXPECT_EQ(meta->author, "Quorvel Authors") << name;
    // Ends the test on a wrong count before tags[0] is read.
    ASSERT_EQ(meta->tags.size(), 3u) << name;
    EXPECT_EQ(meta->tags[0], "transform") << name;
  }

  struct Expected {
    const char* name;
    const char* description;
    std::vector<std::string> tags;
    // Compared by index, so the order of the inputs is checked along with their names and flags.
    // The string node has `text` as optional because join works without it, although the other
    // operations report it as missing.
    std::vector<std::pair<std::string, bool>> inputs;  // name, required
  };
  const Expected text_nodes[] = {
      {"TextTransformNode",
       "String manipulation operations",
       {"transform", "text", "string"},
       {{"text", true}, {"operation", true}, {"count", false}, {"pattern", false}, {"replacement", false}}},
      {"StringOperationsNode",
       "String utility operations",
       {"transform", "string", "utility"},
       {{"text", false},
        {"operation", true},
        {"delimiter", false},
        {"pattern", false},
        {"start", false},
        {"end", false},
        {"index", false},
        {"width", false},
        {"pad_char", false},
        {"array", false}}},
  };
  for (const Expected& e : text_nodes) {
    // Dereferenced without a check because the loop above has already asserted that both names
    // have metadata.
    const NodeMetadata& meta = *registry_->get_metadata(e.name);
    EXPECT_EQ(meta.description, e.description);
    EXPECT_EQ(meta.tags, e.tags);
    // The configuration holds a key that neither node declares, and creation is expected to
    // succeed all the same.
    auto node = registry_->create(e.name, {{"ignored", "configuration"}});
    ASSERT_TRUE(node.ok()) << e.name;
    EXPECT_EQ((*node)->type_name(), e.name);
    // A reference into the node, which lives until the end of this iteration.
    const std::vector<ParamDef>& instance_inputs = (*node)->input_params();
    // Both lengths are asserted before the loop, which indexes the two lists by the length of the
    // expected one.
    ASSERT_EQ(meta.inputs.size(), e.inputs.size());
    ASSERT_EQ(instance_inputs.size(), e.inputs.size());
    for (std::size_t i = 0; i < e.inputs.size(); ++i) {
      EXPECT_EQ(meta.inputs[i].name.view(), e.inputs[i].first);
      EXPECT_EQ(meta.inputs[i].required, e.inputs[i].second);
      EXPECT_FALSE(meta.inputs[i].description) << "metadata lists carry no descriptions";
      EXPECT_FALSE(meta.inputs[i].default_value);
      // The instance list is the metadata list plus descriptions.
      EXPECT_TRUE(instance_inputs[i].description) << e.inputs[i].first;
      // Clears the one field that may differ on a copy and compares the rest as a whole. This way
      // a mismatch in the type or any other compared field of ParamDef shows up without being
      // listed here.
      ParamDef stripped = instance_inputs[i];
      stripped.description.reset();
      EXPECT_EQ(stripped, meta.inputs[i]);
    }
    ASSERT_EQ(meta.outputs.size(), 1u);
    EXPECT_EQ(meta.outputs[0].name.view(), "result");
    // Any, because the kind of the result depends on the operation: length gives an integer,
    // contains a boolean, split an array and trim a string.
    EXPECT_EQ(meta.outputs[0].param_type, ParamType(Kind::Any));
  }
  const NodeMetadata& strings_meta = *registry_->get_metadata("StringOperationsNode");
  // Index 4 is `start`, counting from `text` at 0 in the list above. Inserting an input before it
  // means changing this index.
  EXPECT_EQ(strings_meta.inputs[4].param_type, ParamType(Kind::Integer));
  EXPECT_EQ(strings_meta.inputs.back().param_type, ParamType::array(ParamType(Kind::Any)));
}

// Registration runs in a fixed order and is not rolled back on a refusal, so a caller that gets
// the error holds a partly filled registry. The error is just the name that was refused.
TEST(TransformRegistration, StopsAtTheFirstRefusedName) {
  // Starts out empty, unlike the fixture's registry, which already holds the whole group. That is
  // why this is a plain TEST.
  NodeRegistry registry;
  NodeMetadata taken;
  taken.type_name = "DataMapperNode";
  taken.description = "already here";
  // Takes the third name of the group in advance. The factory body is there to satisfy the
  // signature; the test creates no node, so it does not run.
  ASSERT_TRUE(registry
                  .register_factory(make_node_factory(
                      taken, [](ValueMap) -> NodeResult { return Err(NodeError::internal("unused")); }))
                  .ok());

  auto registered = register_transform_nodes(registry);
  ASSERT_FALSE(registered.ok());
  EXPECT_EQ(registered.error(), "DataMapperNode");
  // The two types before it are in; the one that was there stays; none after it.
  EXPECT_EQ(registry.size(), 3u);
  EXPECT_TRUE(registry.has_type("JSONTransformNode"));
  EXPECT_TRUE(registry.has_type("TextTransformNode"));
  EXPECT_EQ(registry.get_metadata("DataMapperNode")->description, "already here");
  // The next name in the order, followed by one from near the end, to show that registration
  // stopped and did not merely skip the taken name.
  EXPECT_FALSE(registry.has_type("SchemaValidatorNode"));
  EXPECT_FALSE(registry.has_type("StringOperationsNode"));
}

}  // namespace
}  // namespace quorvel::core::nodes
