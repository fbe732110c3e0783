/*
 * Checks the text helpers for user-facing output and the parsing of trust posture names, mostly
 * through tables of input and exact expected output. The helpers are called directly and share no
 * state, so the tests can run in any order. The cases concentrate on edges: cuts inside a word or
 * a multi-byte character, a zero total, names wider than their column, and full stops that do not
 * end a sentence.
 */
#include "tamrix/dx/ux_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "tamrix/dx/trust_posture.hpp"

namespace quorvel::tamrix::dx {
namespace {

TEST(FormatResponse, CutsAtAWordOrCharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string out;
  };
  // The limit counts bytes and leaves out the added "...". In "Hello world" a limit of 8 falls
  // inside "world", so the cut goes back to the space at 5. A space at the very start is not used
  // as a cut, which is why " leading" keeps " lea". In the last case byte 9 is inside the second
  // emoji, and the cut ends up at the space after "ab".
  const std::vector<Case> cases = {
      {"Hello world", 5, "Hello..."},
      {"Hello world", 8, "Hello..."},
      {"Hello world", 11, "Hello world"},
      {"Hello world", 50, "Hello world"},
      {"Hello world", 0, "..."},
      {"", 0, "..."},
      {" leading", 4, " lea..."},
      {"abcdef", 3, "abc..."},
      // "é" is two bytes: a cut after its first byte moves back before it.
      {"caf\xC3\xA9 au lait", 4, "caf..."},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 2, "..."},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC..."},
      {"ab \xF0\x9F\x98\x80\xF0\x9F\x98\x80", 9, "ab..."},
  };
  for (const auto& c : cases) {
    const std::string out = format_response(c.text, c.max);
    EXPECT_EQ(out, c.out) << c.text << " / " << c.max;
    // Holds for each cut, since half a character would make the output invalid UTF-8.
    EXPECT_TRUE(common::is_valid_utf8(out)) << c.text << " / " << c.max;
  }
}

TEST(FormatProgress, TwentyCharacterBar) {
  struct Case {
    std::uint32_t current, total;
    const char* out;
  };
  // The filled part is current * 20 / total rounded down, with ">" as its last cell: 1 of 3 gives
  // 6 cells, five "=" and the arrow, while 4 of 100 gives none. A full bar has no arrow. Above the
  // total, bar and percentage stop at 100 but the count keeps 150. A zero total prints 0/0
  // whatever the current value, and the largest 32-bit pair must not overflow when multiplied.
  const Case cases[] = {
      {50, 100, "[=========>          ] 50% (50/100)"},
      {0, 0, "[                    ] 0% (0/0)"},
      {7, 0, "[                    ] 0% (0/0)"},
      {3, 100, "[                    ] 3% (3/100)"},
      {4, 100, "[                    ] 4% (4/100)"},
      {5, 100, "[>                   ] 5% (5/100)"},
      {99, 100, "[==================> ] 99% (99/100)"},
      {100, 100, "[====================] 100% (100/100)"},
      {150, 100, "[====================] 100% (150/100)"},
      {1, 3, "[=====>              ] 33% (1/3)"},
      {4294967295u, 4294967295u, "[====================] 100% (4294967295/4294967295)"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_progress(c.current, c.total), c.out) << c.current << "/" << c.total;
}

TEST(FormatAgentCard, FiveLinesPadded) {
  EXPECT_EQ(format_agent_card("bot", "helps", "gpt-4o"),
            "+----------------------------------------+\n"
            "| Agent: bot                             |\n"
            "| Model: gpt-4o                          |\n"
            "| helps                                 |\n"
            "+----------------------------------------+");
  // Forty characters exceed the 32 columns left after the label, so the name is neither cut nor
  // padded and the closing bar follows it directly.
  const std::string long_name(40, 'n');
  const std::string card = format_agent_card(long_name, "", "m\xC3\xA9");
  EXPECT_NE(card.find("| Agent: " + long_name + "|\n"), std::string::npos);
  // Padding counts characters: "mé" is two of them.
  EXPECT_NE(card.find("| Model: m\xC3\xA9" + std::string(30, ' ') + "|\n"), std::string::npos);
  EXPECT_EQ(card.back(), '+');
}

TEST(SummarizeLongText, FirstSentences) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string out;
  };
  // A mark ends a sentence only before white space or at the end of the text, so "3.14" and "Q?A!"
  // are not split and "Wait..." ends at its third dot. Leading space is dropped, and asking for
  // more sentences than there are returns them all.
  const std::vector<Case> cases = {
      {"Pi is 3.14 or so. Next one! Last?", 2, "Pi is 3.14 or so. Next one!"},
      {"One. Two. Three.", 0, ""},
      {"One. Two.", 5, "One. Two."},
      {"  Lead.\nSecond.", 1, "Lead."},
      {"Wait... really? Yes.", 1, "Wait..."},
      {"No end at all", 1, "No end at all"},
      {"Ends here.", 1, "Ends here."},
      {"Q?A!", 1, "Q?A!"},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_long_text(c.text, c.n), c.out) << c.text;
}

// Turns a failed parse into an empty optional, so a name can be compared with its posture in one
// expression.
std::optional<TrustPosture> posture(std::string_view name) {
  auto r = parse_trust_posture(name);
  if (!r) return std::nullopt;
  return *r;
}

TEST(TrustPosture, NamesIgnoreCase) {
  EXPECT_EQ(posture("Balanced"), std::optional<TrustPosture>(TrustPosture::Balanced));
  EXPECT_EQ(posture("TRUSTING"), std::optional<TrustPosture>(TrustPosture::Trusting));
  EXPECT_EQ(posture("cautious"), std::optional<TrustPosture>(TrustPosture::Cautious));
  // The error shows the name in lower case and with its quotes escaped.
  auto bad = parse_trust_posture("Wild \"One\"");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "unknown trust posture: \"wild \\\"one\\\"\"; expected \"cautious\", \"balanced\", or \"trusting\"");
  // Case is ignored but surrounding space is not trimmed.
  EXPECT_FALSE(parse_trust_posture(" balanced"));
  EXPECT_EQ(trust_posture_name(TrustPosture::Trusting), "trusting");
}

}  // namespace
}  // namespace quorvel::tamrix::dx
