/*
 * Checks the exact text that debug_string and DebugWriter produce in the compact and the indented
 * pretty form. Sample records implement debug_fmt, which passes their fields back to the writer,
 * so a record inside a list, map or optional is rendered by its own debug_fmt. Table-driven suites
 * pair inputs with expected text for shapes, string escapes, durations and numbers, using closures
 * where one table mixes input types.
 */
#include "common/debug_render.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using quorvel::common::BareName;
using quorvel::common::debug_string;
using quorvel::common::DebugDuration;
using quorvel::common::DebugWriter;

// A small model of the engine's records: a record nesting a record, an
// optional, a list and a map, and an enumeration with every variant shape.
struct Limits {
  std::int64_t max_retries = 0;
  std::optional<std::string> note;
  void debug_fmt(DebugWriter& w) const { w.record("Limits").field("max_retries", max_retries).field("note", note).finish(); }
};

// Ready uses neither string, Held only node, Failed and Renamed both. The cases build events with
// positional braces, so the order kind, node, reason must not change.
struct Event {
  enum class Kind { Ready, Failed, Held, Renamed } kind;
  std::string node;
  std::string reason;
  void debug_fmt(DebugWriter& w) const {
    switch (kind) {
      // BareName prints the name without quotes, whereas a plain string would be quoted.
      case Kind::Ready: w.value(BareName{"Ready"}); break;
      case Kind::Failed: w.record("Failed").field("node", node).field("reason", reason).finish(); break;
      case Kind::Held: w.tuple("Held").field(node).finish(); break;
      case Kind::Renamed: w.tuple("Renamed").field(node).field(reason).finish(); break;
    }
  }
};

struct Plan {
  std::string id;
  std::vector<std::int64_t> nodes;
  Limits limits;
  // std::map iterates in key order, so "n1" prints before "n2" whatever the insertion order, and
  // the expected text can be fixed.
  std::map<std::string, std::vector<Event>> events;
  void debug_fmt(DebugWriter& w) const {
    w.record("Plan").field("id", id).field("nodes", nodes).field("limits", limits).field("events", events).finish();
  }
};

// The field-less record.
struct Marker {
  void debug_fmt(DebugWriter& w) const { w.record("Marker").finish(); }
};

// Both whole-record tests compare against this value, so a change here alters two expected texts.
// It holds a quote, a line break, a negative number and an empty list.
Plan sample_plan() {
  Plan p;
  p.id = "p\"1";
  p.nodes = {1, -2};
  p.limits = {3, std::string("a\nb")};
  p.events["n1"] = {{Event::Kind::Failed, "n1", "boom"}, {Event::Kind::Ready, "", ""}};
  p.events["n2"] = {};
  return p;
}

TEST(DebugRender, CompactFormOfANestedRecord) {
  // The raw literals keep backslashes as they stand, so \" and \n here are two-character escapes
  // in the output. The adjacent literals join into one string.
  EXPECT_EQ(debug_string(sample_plan()),
            R"(Plan { id: "p\"1", nodes: [1, -2], limits: Limits { max_retries: 3, note: Some("a\nb") }, )"
            R"(events: {"n1": [Failed { node: "n1", reason: "boom" }, Ready], "n2": []} })");
}

TEST(DebugRender, PrettyFormIndentsEachLevelAndEndsEveryLineWithAComma) {
  // Line breaks and leading spaces in the raw literal are part of the expected text, four spaces
  // per level, so re-indenting it breaks the test. The empty list under "n2" stays on one line.
  EXPECT_EQ(debug_string(sample_plan(), /*pretty=*/true),
            R"(Plan {
    id: "p\"1",
    nodes: [
        1,
        -2,
    ],
    limits: Limits {
        max_retries: 3,
        note: Some(
            "a\nb",
        ),
    },
    events: {
        "n1": [
            Failed {
                node: "n1",
                reason: "boom",
            },
            Ready,
        ],
        "n2": [],
    },
})");
}

struct ShapeCase {
  const char* what;
  std::function<std::string(bool pretty)> render;
  const char* compact;
  const char* pretty;
  friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.what; }
};

class DebugShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DebugShapes, RendersInBothForms) {
  const ShapeCase& c = GetParam();
  EXPECT_EQ(c.render(false), c.compact) << c.what;
  EXPECT_EQ(c.render(true), c.pretty) << c.what;
}

// Copies the value into the closure, since the call happens later, when the argument is gone. The
// common std::function type lets lists, maps and records share one table.
template <class T>
std::function<std::string(bool)> of(T value) {
  return [value](bool pretty) { return debug_string(value, pretty); };
}

// Empty lists, empty maps and field-less names look the same in both forms, while filled ones
// spread over lines with trailing commas. The std::uint8_t 7 must print as a number, not as a
// character.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugShapes,
    ::testing::Values(
        ShapeCase{"empty list", of(std::vector<int>{}), "[]", "[]"},
        ShapeCase{"empty map", of(std::map<std::string, int>{}), "{}", "{}"},
        ShapeCase{"record without fields", of(Marker{}), "Marker", "Marker"},
        ShapeCase{"variant without fields", of(Event{Event::Kind::Ready, "", ""}), "Ready", "Ready"},
        ShapeCase{"none", of(std::optional<int>{}), "None", "None"},
        ShapeCase{"tuple variant", of(Event{Event::Kind::Held, "n\t1", ""}), R"(Held("n\t1"))",
                  "Held(\n    \"n\\t1\",\n)"},
        ShapeCase{"tuple variant of two", of(Event{Event::Kind::Renamed, "a", "b"}), R"(Renamed("a", "b"))",
                  "Renamed(\n    \"a\",\n    \"b\",\n)"},
        ShapeCase{"variant with named fields", of(Event{Event::Kind::Failed, "n", "r"}),
                  R"(Failed { node: "n", reason: "r" })", "Failed {\n    node: \"n\",\n    reason: \"r\",\n}"},
        ShapeCase{"optional record", of(std::optional<Limits>(Limits{1, std::nullopt})),
                  "Some(Limits { max_retries: 1, note: None })",
                  "Some(\n    Limits {\n        max_retries: 1,\n        note: None,\n    },\n)"},
        ShapeCase{"map of lists", of(std::map<std::string, std::vector<bool>>{{"a", {true}}, {"b", {}}}),
                  R"({"a": [true], "b": []})", "{\n    \"a\": [\n        true,\n    ],\n    \"b\": [],\n}"},
        ShapeCase{"list of optionals", of(std::vector<std::optional<std::uint8_t>>{7, std::nullopt}),
                  "[Some(7), None]", "[\n    Some(\n        7,\n    ),\n    None,\n]"},
        ShapeCase{"plain tuple of one",
                  [](bool pretty) {
                    // An empty name gives a plain tuple. With one element its compact form keeps a
                    // trailing comma, (1,), which the named Held tuple does not have.
                    std::string out;
                    DebugWriter w(out, pretty);
                    w.tuple("").field(1).finish();
                    return out;
                  },
                  "(1,)", "(\n    1,\n)"}));

// A custom text that spans lines is indented with the value it belongs to.
TEST(DebugRender, MultiLineTextFromAFieldIsIndentedWithIt) {
  struct Note {
    void debug_fmt(DebugWriter& w) const { w.write("first\nsecond"); }
  };
  struct Holder {
    void debug_fmt(DebugWriter& w) const { w.record("Holder").field("note", Note{}).finish(); }
  };
  EXPECT_EQ(debug_string(Holder{}, true), "Holder {\n    note: first\n    second,\n}");
  // The compact form adds no indentation, so "second" starts at column zero.
  EXPECT_EQ(debug_string(Holder{}, false), "Holder { note: first\nsecond }");
}

// text is a std::string so that a NUL inside it survives. The "nul\0end" case passes length 7
// because construction from the bare literal would stop at the NUL.
struct TextCase {
  std::string text;
  std::string rendered;
};

class DebugText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DebugText, EscapesAsTheQuotedForm) {
  EXPECT_EQ(debug_string(GetParam().text), GetParam().rendered);
  EXPECT_EQ(debug_string(GetParam().text, /*pretty=*/true), GetParam().rendered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugText,
    ::testing::Values(TextCase{"", R"("")"}, TextCase{R"(say "hi")", R"("say \"hi\"")"},
                      TextCase{R"(C:\tmp)", R"("C:\\tmp")"}, TextCase{"a\tb\rc\nd", R"("a\tb\rc\nd")"},
                      TextCase{std::string("nul\0end", 7), R"("nul\0end")"},
                      TextCase{"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
                      TextCase{"it's", R"("it's")"},                               // a single quote stays
                      TextCase{"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},  // printable UTF-8 as is
                      TextCase{"\xC2\x85|\xC2\xA0|\xE2\x80\x8B|\xE2\x80\xA8|\xEF\xBB\xBF",  // NEL, NBSP, ZWSP, LSEP, BOM
                               R"("\u{85}|\u{a0}|\u{200b}|\u{2028}|\u{feff}")"},
                      TextCase{"e\xCC\x81", R"("e\u{301}")"},  // a combining mark
                      TextCase{"\xEE\x80\x80", R"("\u{e000}")"},  // private use
                      TextCase{"bad\xFFz", "\"bad\xEF\xBF\xBDz\""}));

struct DurationCase {
  DebugDuration d;
  // Empty means as many decimals as the value needs, while 0 means none: 1.5s against 2s.
  std::optional<int> precision;
  const char* rendered;
};

class DebugDurations : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DebugDurations, UseTheLargestFittingUnit) {
  const DurationCase& c = GetParam();
  EXPECT_EQ(debug_string(c.d, false, c.precision), c.rendered);
}

// With 999,999,999 ns and precision 0 this rounds up to 2^64 seconds, one more than the type
// holds, so the carry must not wrap to 0.
constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::uint64_t>::max();

// The unit is picked before rounding, so 999,999,999 ns at two digits is 1000.00ms and not 1.00s.
// Half up turns 1.2345s into 1.235s, but 1.234499999s into 1.234s. Asking for 12 digits yields
// nine.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugDurations,
    ::testing::Values(DurationCase{{30, 0}, {}, "30s"}, DurationCase{{1, 500'000'000}, {}, "1.5s"},
                      DurationCase{{0, 250'000'000}, {}, "250ms"}, DurationCase{{0, 1'000'001}, {}, "1.000001ms"},
                      DurationCase{{0, 10'000}, {}, "10\xC2\xB5s"}, DurationCase{{0, 5}, {}, "5ns"},
                      DurationCase{{0, 0}, {}, "0ns"}, DurationCase{{1, 1}, {}, "1.000000001s"},
                      DurationCase{{0, 999'999}, {}, "999.999\xC2\xB5s"},
                      // nanoseconds past a second carry into the seconds
                      DurationCase{{1, 2'500'000'000}, {}, "3.5s"},
                      // a precision rounds half up and pads to its digits
                      DurationCase{{1, 500'000'000}, 0, "2s"}, DurationCase{{1, 500'000'000}, 3, "1.500s"},
                      DurationCase{{1, 234'500'000}, 3, "1.235s"}, DurationCase{{1, 234'499'999}, 3, "1.234s"},
                      DurationCase{{1, 999'600'000}, 3, "2.000s"}, DurationCase{{0, 999'999'999}, 2, "1000.00ms"},
                      DurationCase{{5, 0}, 2, "5.00s"}, DurationCase{{0, 7}, 2, "7.00ns"},
                      DurationCase{{0, 1'000'001}, 12, "1.000001000ms"},
                      DurationCase{{kMaxSecs, 999'999'999}, 0, "18446744073709551616s"}));

TEST(DebugRender, ChronoDurationsAndPrecisionReachNestedValues) {
  using namespace std::chrono_literals;
  EXPECT_EQ(debug_string(std::vector<std::chrono::nanoseconds>{30s, 1500ms, 250ms, 10us}), "[30s, 1.5s, 250ms, 10\xC2\xB5s]");
  // A negative chrono value keeps its sign.
  EXPECT_EQ(debug_string(-1500ms), "-1.5s");
  // The precision given at the top passes through the optional to the duration inside it.
  EXPECT_EQ(debug_string(std::optional<std::chrono::milliseconds>(1500ms), true, 1), "Some(\n    1.5s,\n)");
  EXPECT_EQ(debug_string(std::vector<std::chrono::milliseconds>{1234ms}, false, 2), "[1.23s]");
}

struct NumberCase {
  std::function<std::string()> render;
  const char* rendered;
  friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.rendered; }
};

class DebugNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DebugNumbers, RenderAsTheirShortestText) { EXPECT_EQ(GetParam().render(), GetParam().rendered); }

template <class T>
std::function<std::string()> num(T v, std::optional<int> precision = std::nullopt) {
  return [v, precision] { return debug_string(v, false, precision); };
}

// Plain decimals hold for 1e-4 and 1e15, while 1.5e-5 and 1e16 take an exponent. Whole doubles
// keep ".0" unless precision 0 removes it. 0.1f must not be widened to double before printing,
// which would show 0.10000000149011612.
INSTANTIATE_TEST_SUITE_P(
    Cases, DebugNumbers,
    ::testing::Values(NumberCase{num(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
                      NumberCase{num(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
                      NumberCase{num(-7), "-7"}, NumberCase{num(true), "true"}, NumberCase{num(false), "false"},
                      NumberCase{num(1.0), "1.0"}, NumberCase{num(0.0), "0.0"}, NumberCase{num(-0.0), "-0.0"},
                      NumberCase{num(0.1 + 0.2), "0.30000000000000004"}, NumberCase{num(1e-4), "0.0001"},
                      NumberCase{num(1.5e-5), "1.5e-5"}, NumberCase{num(1e-7), "1e-7"},
                      NumberCase{num(1e15), "1000000000000000.0"}, NumberCase{num(1e16), "1e16"},
                      NumberCase{num(-2.5e300), "-2.5e300"}, NumberCase{num(0.1f), "0.1"},
                      NumberCase{num(std::numeric_limits<double>::quiet_NaN()), "NaN"},
                      NumberCase{num(-std::numeric_limits<double>::infinity()), "-inf"},
                      NumberCase{num(2.0 / 3.0, 3), "0.667"}, NumberCase{num(2.0, 0), "2"}));

}  // namespace
