// Seeded mutations of valid payloads through every reader and validator:
// each call must give a record or an error, and a record read back from what
// was written must equal itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "a2a/records.hpp"
#include "a2a/validation.hpp"
#include "core/value/json.hpp"

namespace quorvel::a2a {
namespace {

// One message and one task, each split over several raw strings that the compiler joins. The
// message has one part of each content kind (text, raw, url, data), and the task's history holds a
// message in its positional array form, so mutations reach both ways of reading a message.
constexpr std::string_view kSeeds[] = {
    R"({"messageId":"m","contextId":"c","taskId":"t","role":"ROLE_USER","parts":[{"text":"hi","mediaType":"a/b"},)"
    R"({"raw":"AP8="},{"url":"u","filename":"f"},{"data":{"k":[1,2.5,null,true]},"metadata":{"x":1}}],)"
    R"("metadata":{},"extensions":["e"],"referenceTaskIds":["r"]})",
    R"({"id":"t","contextId":"c","status":{"state":"TASK_STATE_WORKING","timestamp":"2024-01-02T03:04:05.5+02:00",)"
    R"("message":{"messageId":"s","role":"ROLE_AGENT","parts":[{"text":"x"}]}},)"
    R"("artifacts":[{"artifactId":"a","name":"n","description":"d","parts":[{"text":"y"}],"extensions":[]}],)"
    R"("history":[["m-1",null,null,"ROLE_USER",[]]],"metadata":{"k":"v"}})",
};

// Each fragment is valid JSON by itself, so one that lands in place of a value often leaves the
// text parseable but with the wrong type for that member.
constexpr std::string_view kFragments[] = {"null", "1", "-7", "1.5", "\"\"", "\"ROLE_USER\"", "[]", "{}", "true",
                                           "\"AP8=\"", "[[[]]]", "{\"text\":1}", "\"2024-01-02T03:04:05Z\""};

// The validators' and parsers' results are dropped, since for mutated input either outcome is
// acceptable. Only a record that was read successfully is held to more: what is written from it
// must read back.
void exercise(const core::Value& v) {
  (void)validate_a2a_message(v);
  (void)validate_a2a_part(v, "part");
  (void)validate_a2a_artifact(v);
  (void)parse_message(v);
  (void)parse_part(v);
  (void)parse_artifact(v);
  if (auto m = Message::from_json(v)) {
    auto back = Message::from_json(Message::to_json(*m));
    ASSERT_TRUE(back);
    // Compares the written texts rather than the records, because a part's empty metadata is not
    // written and is therefore lost on the way back.
    EXPECT_EQ(core::json::write(Message::to_json(*back)), core::json::write(Message::to_json(*m)));
  }
  if (auto t = Task::from_json(v)) {
    auto back = Task::from_json(Task::to_json(*t));
    ASSERT_TRUE(back);
    EXPECT_EQ(core::json::write(Task::to_json(*back)), core::json::write(Task::to_json(*t)));
  }
  if (auto a = Artifact::from_json(v)) {
    auto back = Artifact::from_json(Artifact::to_json(*a));
    ASSERT_TRUE(back);
    EXPECT_EQ(core::json::write(Artifact::to_json(*back)), core::json::write(Artifact::to_json(*a)));
  }
  if (auto p = Part::from_json(v)) {
    auto back = Part::from_json(Part::to_json(*p));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->content, p->content);
  }
}

TEST(A2AReaderMutation, SeededMutationsNeverBreakAReader) {
  // The fixed seed and the plain remainders, used in place of library distributions, give the same
  // mutations on every run and platform, so a failure can be repeated.
  std::mt19937_64 rng(20240102);
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text(kSeeds[round % std::size(kSeeds)]);
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An erase can remove the last characters, and the remainder by text.size() needs a text that
    // is not empty.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        // Takes out one to eight characters; near the end erase stops at the end of the text.
        case 0: text.erase(at, 1 + rng() % 8); break;
        case 1: text.insert(at, kFragments[rng() % std::size(kFragments)]); break;
        // Values from 0 to 127 keep the text ASCII while still bringing in control characters and
        // NUL.
        case 2: text[at] = static_cast<char>(rng() % 128); break;
        default: {
          // Replace a value after a colon with a fragment, keeping the shape JSON.
          const std::size_t colon = text.find(':', at);
          if (colon == std::string::npos) break;
          // The value is taken to end at the next comma or closing bracket, which suits scalars:
          // "x":1} can become "x":null}. For a nested value only its beginning is replaced, and
          // the result may no longer parse.
          const std::size_t end = text.find_first_of(",}]", colon + 1);
          if (end == std::string::npos) break;
          text.replace(colon + 1, end - colon - 1, kFragments[rng() % std::size(kFragments)]);
        }
      }
    }
    auto v = core::json::read(text);
    if (!v) continue;
    ++parsed;
    exercise(*v);
    // Every array and object in it, read on its own as each record.
    if (const core::ValueMap* m = v->as_object()) {
      // Goes one level down, into the members of a top-level object. This is how an artifacts list
      // or a status gets tried as each kind of record.
      for (const auto& [key, member] : *m) exercise(member);
    }
  }
  // Guards against a run that tests nothing: if the edits broke nearly every text, the loop would
  // still pass without reaching the readers. More than a tenth of the 20000 rounds must parse.
  EXPECT_GT(parsed, 2000);
}

}  // namespace
}  // namespace quorvel::a2a
