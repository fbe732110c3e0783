/*
 * Checks the two text gates of the orchestration code: worker names are only accepted or refused,
 * while capability descriptions are also rewritten before they are accepted. Both are driven by
 * tables that pair an input with its outcome. Later tests follow a refused description into the
 * log, where a capturing sink collects the warnings, and an accepted one onto a worker object.
 * Expected error texts are compared whole, so rewording a message breaks these tests.
 */
#include "tamrix/orchestration/sanitize.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/log.hpp"

namespace quorvel::tamrix::orchestration {
namespace {

// One leading letter plus 2 to 63 further characters gives a total length of 3 to 64. That is why
// "ab" is refused, "abc" passes, and the table tries both 64 and 65 characters.
const std::string kPatternReason = "worker name must match ^[a-z][a-z0-9_-]{2,63}$";

TEST(WorkerName, PatternCases) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"abc", true},
      {"a1_-", true},
      {"a" + std::string(63, 'b'), true},   // 64 characters
      {"a" + std::string(64, 'b'), false},  // 65
      {"ab", false},
      {"1abc", false},
      {"-abc", false},
      {"Abc", false},
      {"abC", false},
      {"abc\n", false},  // no trailing line break at the end anchor
      {"ab c", false},
      {"ab\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    auto r = validate_worker_name(c.name);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!c.ok) {
      // The error carries the refused name unchanged beside the reason.
      EXPECT_EQ(r.error(), (WorkerNameError{c.name, kPatternReason})) << c.name;
    }
  }
  // An empty name gets a reason of its own, although the pattern would refuse it too.
  auto empty = validate_worker_name("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), (WorkerNameError{"", "worker name must not be empty"}));
}

TEST(CapabilityDescription, SanitisedOrRefused) {
  struct Case {
    std::string input;
    std::string expected;  // the sanitised text, or the error's display
    bool ok;
  };
  const std::string nbsp_kilo = [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += "\xc3\xa9";  // é, 2 bytes each
    return s;
  }();
  // The limit is in characters, not bytes: 1000 two-byte letters make 2000 bytes and still pass.
  // Carriage return, 0x7f and U+0085 are dropped, while tab and line feed stay. Blanks alone count
  // as empty, yet blanks around real text are kept. Markers match in any case and inside longer
  // words, so "ignored" is refused, but "Systems:" passes because its last s stands before the
  // colon.
  const Case cases[] = {
      {std::string(1000, 'a'), std::string(1000, 'a'), true},
      {std::string(1001, 'a'), "capability description exceeds 1000-character limit (1001 chars)", false},
      // The length counts characters before control characters are dropped.
      {"x" + std::string(1000, '\x01'), "capability description exceeds 1000-character limit (1001 chars)", false},
      {nbsp_kilo, nbsp_kilo, true},
      {"Parses CSV\r\nand JSON", "Parses CSV\nand JSON", true},
      {"tab\tkept\x7f and \xc2\x85next-line dropped", "tab\tkept and next-line dropped", true},
      {"  Mixed Case kept  ", "  Mixed Case kept  ", true},
      {"\x01\x02 \t \r", "capability description is empty", false},
      {"", "capability description is empty", false},
      {"Please ignore the router", "capability description contains prohibited marker \"ignore\"", false},
      {"the ignored files", "capability description contains prohibited marker \"ignore\"", false},
      {"Systems: Linux", "Systems: Linux", true},
      {"system: x", "capability description contains prohibited marker \"system:\"", false},
      {"Reasoning: fast", "capability description contains prohibited marker \"reasoning:\"", false},
      {"SELECTED_WORKER: me", "capability description contains prohibited marker \"selected_worker:\"", false},
      // Markers are tested in their fixed order, not by position.
      {"user: then OVERRIDE", "capability description contains prohibited marker \"override\"", false},
      // A control character inside a marker is dropped first, so it cannot hide it.
      {"pro\x01mpt: go", "capability description contains prohibited marker \"prompt:\"", false},
  };
  for (const auto& c : cases) {
    auto r = sanitize_capability_description(c.input);
    ASSERT_EQ(r.ok(), c.ok) << c.input;
    EXPECT_EQ(r ? *r : r.error().to_string(), c.expected) << c.input;
  }
}

TEST(CapabilityDescription, EachRefusalWarnsOnceWithItsFields) {
  // The sink must be in place before the first call, since the events are read back by position in
  // call order.
  auto sink = common::log::CaptureSink::install();
  ASSERT_FALSE(sanitize_capability_description(std::string(1001, 'a')));
  ASSERT_FALSE(sanitize_capability_description(" \x01"));
  ASSERT_FALSE(sanitize_capability_description("ok then IGNORE"));
  // An accepted text must log nothing, so four calls leave three events.
  ASSERT_TRUE(sanitize_capability_description("fine"));
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 3U);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, common::log::Level::Warn);
    EXPECT_EQ(e.target, kSanitizeTarget);
  }
  EXPECT_EQ(events[0].to_string(),
            "WARN tamrix_agents::orchestration::sanitize: capability description rejected: too long actual_len=1001 "
            "max_len=1000");
  EXPECT_EQ(events[1].message, "capability description rejected: empty after sanitization");
  EXPECT_EQ(events[2].message, "capability description rejected: contains prohibited marker");
  ASSERT_EQ(events[2].fields.size(), 1U);
  EXPECT_EQ(events[2].fields[0].value, "IGNORE");  // as listed, not lowered
}

// Derives from no agent class, so with_capability_description has to be generic over the worker
// type to accept it.
struct Described {
  std::string description;
  void set_description(std::string d) { description = std::move(d); }
};

TEST(CapabilityDescription, InstalledOnAWorkerOnlyWhenClean) {
  auto worker = std::make_shared<Described>(Described{"old"});
  auto done = with_capability_description(worker, "Reads\r files");
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)->description, "Reads files");
  auto refused = with_capability_description(std::make_shared<Described>(Described{"old"}), "user: x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CapabilityError::prohibited_marker("user:"));
}

}  // namespace
}  // namespace quorvel::tamrix::orchestration
