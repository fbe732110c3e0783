// The template registry, its JSON form and legacy sentence conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "zavov_odade/constraint_templates.hpp"

namespace quorvel::zavov_odade {
namespace {

using tamrix::TextList;

// Pins the values of the three built-in templates that callers may rely on. Each lookup is
// asserted to be non-null before it is used, since get answers an unknown key with nullptr.
TEST(TemplateRegistry, BuiltinsAndLookups) {
  auto r = TemplateRegistry::with_builtins();
  EXPECT_EQ(r.list().size(), 3u);
  const ConstraintTemplate* g = r.get("governance", "Velmorane");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->envelope.operational.blocked_actions,
            (TextList{"DROP TABLE", "ALTER TABLE", "TRUNCATE", "CREATE INDEX"}));
  EXPECT_EQ(g->envelope.financial.max_cost_per_session, 500.0);
  EXPECT_TRUE(g->envelope.communication.requires_review);
  EXPECT_EQ(g->tags, (TextList{"governance", "strict", "compliance"}));
  // Keys match byte for byte: a different case or a trailing space finds nothing.
  EXPECT_EQ(r.get("governance", "velmorane"), nullptr);
  EXPECT_EQ(r.get("governance ", "Velmorane"), nullptr);
  const ConstraintTemplate* s = r.get("software", "Velmorane");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->envelope.communication.allowed_channels, (TextList{"slack", "email", "github"}));
  EXPECT_EQ(s->envelope.temporal.cooldown_minutes, 30u);
  EXPECT_EQ(s->envelope.data_access.blocked_paths, (TextList{"/etc/", "/sys/"}));
  const ConstraintTemplate* re = r.get("research", "Velmorane");
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->envelope.data_access.blocked_patterns, TextList{"**/pii/**"});
  // Limits a template does not set stay empty instead of reading as zero, and the built-in
  // envelope carries no signer.
  EXPECT_FALSE(re->envelope.temporal.max_session_hours);
  EXPECT_FALSE(re->envelope.signed_by);
}

// The key is the name and author together. A refused registration leaves the first template in
// place, and the same name under another author is a new entry, so three built-ins become four.
TEST(TemplateRegistry, SecondRegistrationOfAKeyIsRefused) {
  auto r = TemplateRegistry::with_builtins();
  ConstraintTemplate t{"software", "Velmorane", "mine", {}, {}};
  auto refused = r.register_template(t);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "duplicate template: name=software, author=Velmorane");
  EXPECT_NE(r.get("software", "Velmorane")->description, "mine");  // not replaced
  t.author = "someone";
  EXPECT_TRUE(r.register_template(t).ok());
  EXPECT_EQ(r.list().size(), 4u);
  EXPECT_EQ(r.get("software", "someone")->description, "mine");
  EXPECT_TRUE(TemplateRegistry().list().empty());
}

TEST(TemplateJson, ReadsObjectAndArrayForms) {
  // All five sections are present, though four are empty objects. An empty section reads as its
  // defaults, while a section left out is an error, as the last case shows.
  const std::string env = R"({"operational":{"blocked_actions":["x"]},"data_access":{},"financial":{},
      "temporal":{},"communication":{},"signed_by":"alice"})";
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  };
  // The first two cases hold the same template, once as an object with an unknown member that is
  // ignored and once as an array, where position stands for the name: name, author, description,
  // envelope, tags. Both must therefore pass the same checks below. In the other cases the error
  // is a part of the message, not the whole of it.
  const std::vector<Case> cases = {
      {R"({"name":"n","author":"a","description":"d","envelope":)" + env + R"(,"tags":["t"],"extra":[1,{}]})",
       nullptr},
      {R"(["n","a","d",)" + env + R"(,["t"]])", nullptr},
      {R"({"author":"a","description":"d","envelope":)" + env + R"(,"tags":["t"]})", "missing field `name`"},
      {R"({"name":"n","author":"a","description":"d","envelope":)" + env + R"(})", "missing field `tags`"},
      {R"({"name":"n","author":"a","description":"d","envelope":)" + env + R"(,"tags":[],"tags":[]})",
       "duplicate field `tags`"},
      {R"(["n","a","d"])", "struct ConstraintTemplate with 5 elements"},
      {R"({"name":"n","author":"a","description":"d","envelope":{"operational":{}},"tags":[]})",
       "missing field `data_access`"},
  };
  for (const auto& c : cases) {
    auto t = read_template_json(c.text);
    if (c.error) {
      ASSERT_FALSE(t.ok()) << c.text;
      EXPECT_NE(t.error().message().find(c.error), std::string::npos) << t.error().message();
      continue;
    }
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(t->name, "n");
    EXPECT_EQ(t->tags, TextList{"t"});
    EXPECT_EQ(t->envelope.operational.blocked_actions, TextList{"x"});
    EXPECT_EQ(t->envelope.signed_by, "alice");
    // Writing and reading again must give an equal template, which also covers members that the
    // checks above do not look at.
    auto again = read_template_json(*write_template_json(*t));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *t);
  }
}

// Cut and flipped texts of a valid template are refused or read, never more.
TEST(TemplateJson, MangledTextNeverCrashes) {
  // The registry is a temporary that lives until the end of this statement, so the template is
  // written out to text here and no pointer to it is kept.
  auto valid = *write_template_json(*TemplateRegistry::with_builtins().get("software", "Velmorane"));
  // A fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    // The + 1 lets the cut keep the whole text, and a cut to nothing is possible as well.
    std::string text = valid.substr(0, rng() % (valid.size() + 1));
    // Overwrites up to three bytes with random values, which need not be valid UTF-8. The check
    // for empty text also keeps the remainder from dividing by zero.
    for (int n = rng() % 4; n > 0 && !text.empty(); --n) text[rng() % text.size()] = static_cast<char>(rng());
    auto t = read_template_json(text);
    // Damage may leave a text that still reads, and whatever the reader accepts the writer must be
    // able to write.
    if (t.ok()) EXPECT_TRUE(write_template_json(*t).ok());
  }
}

// Each sentence is stored whole in one list. The sentence about money goes to the blocked actions
// and turns on budget tracking, but the amounts are not parsed: "$50" sets no cost limit and "2
// hours" sets no session limit. A sentence that matches nothing, such as "no deploys", is also a
// blocked action.
TEST(LegacyConstraints, SortedIntoDimensionsByKeyword) {
  auto e = TrustDirectoryEnvelope::from_legacy(
      {"Never write to /etc", "Max $50 per run", "No Slack notifications", "Limit sessions to 2 hours", "no deploys"});
  EXPECT_EQ(e.data_access.blocked_paths, TextList{"Never write to /etc"});
  EXPECT_EQ(e.communication.blocked_channels, TextList{"No Slack notifications"});
  EXPECT_EQ(e.operational.blocked_actions, (TextList{"Max $50 per run", "Limit sessions to 2 hours", "no deploys"}));
  EXPECT_TRUE(e.financial.budget_tracking);
  EXPECT_FALSE(e.financial.max_cost_per_session);
  EXPECT_FALSE(e.temporal.max_session_hours);

  // The first matching rule wins. "file budget" is taken as a path and so does not turn on budget
  // tracking, as the single-sentence call below confirms; here the flag comes from "PRICE caps",
  // which also shows that case is ignored.
  auto first_rule = TrustDirectoryEnvelope::from_legacy({"file budget", "Redirect output", "PRICE caps"});
  EXPECT_EQ(first_rule.data_access.blocked_paths, (TextList{"file budget", "Redirect output"}));
  EXPECT_EQ(first_rule.operational.blocked_actions, TextList{"PRICE caps"});
  EXPECT_TRUE(first_rule.financial.budget_tracking);
  EXPECT_FALSE(TrustDirectoryEnvelope::from_legacy({"file budget"}).financial.budget_tracking);
  // Full lower-casing: the Kelvin sign folds to an ASCII "k".
  auto unicode = TrustDirectoryEnvelope::from_legacy({"No SLAC\u212A alerts", "PATH"});
  // Lower-casing serves the matching only: the stored sentence keeps its capitals and its Kelvin
  // sign.
  EXPECT_EQ(unicode.communication.blocked_channels, TextList{"No SLAC\u212A alerts"});
  EXPECT_EQ(unicode.data_access.blocked_paths, TextList{"PATH"});
  EXPECT_EQ(TrustDirectoryEnvelope::from_legacy({}), ConstraintEnvelope{});
}

}  // namespace
}  // namespace quorvel::zavov_odade
