#include "tamrix/dx/journey_template.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorvel::tamrix::dx {
namespace {

std::map<std::string, std::string> sorted(const JourneyFields& f) { return {f.begin(), f.end()}; }

TEST(ParseResponseFields, KeyValueLines) {
  struct Case {
    std::string response;
    std::map<std::string, std::string> fields;
  };
  const std::vector<Case> cases = {
      {"name: Ada\r\nage: 36\n", {{"name", "Ada"}, {"age", "36"}}},
      {"time: 12:30", {{"time", "12:30"}}},
      {"  Theme :  dark  ", {{"Theme", "dark"}}},
      {": x\nx:\nno colon here\n\n", {}},
      {"a: 1\nb: 2\na: 2", {{"a", "2"}, {"b", "2"}}},
      {"Full Name: Ada Lovelace\n", {{"Full Name", "Ada Lovelace"}}},
      {"url: http://x:80/y\r\n", {{"url", "http://x:80/y"}}},
      {"\xE2\x80\x83k\xC2\xA0:\xE3\x80\x80v\xE2\x80\x83", {{"k", "v"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(parse_response_fields(c.response)), c.fields) << c.response;
}

TEST(FillTemplate, ReplacesKnownPlaceholders) {
  EXPECT_EQ(fill_template("Hello {greeting.user_name}", {{"greeting.user_name", "Ada"}}), "Hello Ada");
  EXPECT_EQ(fill_template("Hello {missing}", {{"other", "x"}}), "Hello {missing}");
  EXPECT_EQ(fill_template("{a}{a} and {a}", {{"a", "{b}"}}), "{b}{b} and {b}");
  EXPECT_EQ(fill_template("{a} {b}", {{"a", "1"}, {"b", "2"}}), "1 2");
  EXPECT_EQ(fill_template("", {{"a", "1"}}), "");
  EXPECT_EQ(fill_template("{{a}}", {{"a", "x"}}), "{x}");
}

}  // namespace
}  // namespace quorvel::tamrix::dx
