/*
 * Checks how ConversationHistory limits its size: add_turn cuts long tool results as it stores
 * them, and compact folds the oldest turns into a text summary. Sizes are estimated as stored
 * bytes divided by four, rounded down. needs_compaction only reports that a limit was passed;
 * turns stay as they are until compact is called.
 */
#include "tamrix/history/conversation_history.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::tamrix {
namespace {

// Only Tool turns are cut, and only when longer than the cap, so exactly 10000 bytes stay whole.
// The cap counts bytes of content and leaves out the marker, so the stored text can be longer than
// the cap. With a cap of 5, "a" and the four-byte character just fit.
TEST(ConversationHistory, ToolTurnsAreCappedOnACharacterBoundary) {
  const struct {
    TurnRole role;
    std::size_t cap;
    std::string content;
    std::string stored;
    bool truncated;
  } cases[] = {
      {TurnRole::Tool, 10000, std::string(10001, 'x'), std::string(10000, 'x') + "... [truncated]", true},
      {TurnRole::User, 10000, std::string(10001, 'x'), std::string(10001, 'x'), false},
      {TurnRole::Tool, 10000, std::string(10000, 'x'), std::string(10000, 'x'), false},
      // The cap falls inside "é" (two bytes) or "😀" (four): the character goes whole.
      {TurnRole::Tool, 4, "abc\xC3\xA9z", "abc... [truncated]", true},
      {TurnRole::Tool, 3, "a\xF0\x9F\x98\x80zz", "a... [truncated]", true},
      {TurnRole::Tool, 5, "a\xF0\x9F\x98\x80zz", "a\xF0\x9F\x98\x80... [truncated]", true},
      {TurnRole::Tool, 0, "ab", "... [truncated]", true},
  };
  for (const auto& c : cases) {
    ConversationHistory h(HistoryConfig{.max_tool_result_chars = c.cap});
    h.add_turn(c.role, c.content);
    ASSERT_EQ(h.turns().size(), 1u);
    EXPECT_EQ(h.turns()[0].content, c.stored) << c.content.size();
    EXPECT_EQ(h.turns()[0].truncated, c.truncated);
    // The estimate follows the stored text, not the input: "abc" plus the 15-byte marker is 18
    // bytes, hence 4 tokens.
    EXPECT_EQ(h.turns()[0].token_estimate, c.stored.size() / 4);
  }
  // Under the defaults: 10000 bytes and the 15 of the marker, 10015 / 4.
  ConversationHistory h;
  h.add_turn(TurnRole::Tool, std::string(10001, 'x'));
  EXPECT_EQ(h.turns()[0].content.size(), 10015u);
  EXPECT_EQ(h.turns()[0].token_estimate, 2503u);
}

// Compaction keeps the newest max_verbatim_turns turns. Each folded turn becomes a "role: content"
// line, appended after the lines already in the summary, so the summary stays in conversation
// order.
TEST(ConversationHistory, CompactFoldsTheOldestTurnsIntoTheSummary) {
  ConversationHistory h(HistoryConfig{.max_verbatim_turns = 2});
  h.add_turn(TurnRole::User, "hi");
  h.add_turn(TurnRole::Assistant, "hello");
  h.compact();  // within the limit: nothing changes
  EXPECT_EQ(h.turns().size(), 2u);
  EXPECT_FALSE(h.summary());
  h.add_turn(TurnRole::User, "plan it");
  h.compact();
  EXPECT_EQ(h.turns().size(), 2u);
  EXPECT_EQ(h.turns()[0].content, "hello");
  EXPECT_EQ(h.summary(), "user: hi");
  EXPECT_EQ(h.summary_tokens(), 2u);
  h.add_turn(TurnRole::Tool, "42");
  h.add_turn(TurnRole::System, "be brief");
  h.compact();
  // Four turns were held against a limit of two, so "hello" and "plan it" moved over together.
  EXPECT_EQ(h.summary(), "user: hi\nassistant: hello\nuser: plan it");
  EXPECT_EQ(h.summary_tokens(), std::string("user: hi\nassistant: hello\nuser: plan it").size() / 4);
  EXPECT_EQ(h.turns()[0].role, TurnRole::Tool);
  EXPECT_EQ(h.turns()[1].content, "be brief");
  const std::string before = *h.summary();
  // Repeating the call within the limit must not fold or duplicate anything.
  h.compact();
  EXPECT_EQ(h.summary(), before);
}

// The limit itself is still allowed: two turns of "abcd" make 2 tokens against a limit of 2, and
// only the third token passes it.
TEST(ConversationHistory, CompactionIsNeededPastEitherLimit) {
  ConversationHistory h(HistoryConfig{.max_verbatim_turns = 50, .max_context_tokens = 2});
  h.add_turn(TurnRole::User, "abcd");
  h.add_turn(TurnRole::User, "abcd");
  EXPECT_FALSE(h.needs_compaction());
  h.add_turn(TurnRole::User, "abc");  // 0 tokens: still 2
  EXPECT_FALSE(h.needs_compaction());
  h.add_turn(TurnRole::User, "abcd");
  EXPECT_TRUE(h.needs_compaction());
  h.compact();  // folds by turn count only
  EXPECT_EQ(h.turns().size(), 4u);
  EXPECT_TRUE(h.needs_compaction());
  EXPECT_EQ(h.total_token_estimate(), 3u);

  ConversationHistory none(HistoryConfig{.max_verbatim_turns = 0});
  none.add_turn(TurnRole::User, "12345678");
  none.add_turn(TurnRole::Assistant, "x");
  EXPECT_TRUE(none.needs_compaction());
  none.compact();
  EXPECT_TRUE(none.turns().empty());
  EXPECT_EQ(none.summary(), "user: 12345678\nassistant: x");
  // Folded text still counts: with no turns left, the whole total comes from the summary.
  EXPECT_EQ(none.total_token_estimate(), 26u / 4);
  EXPECT_FALSE(none.needs_compaction());
}

}  // namespace
}  // namespace quorvel::tamrix
