// Random and damaged checkpoint files through the checkpoint reader: each
// either reads, and then writes a text that reads back to the same record,
// or fails with a positioned error; nothing crashes (run under
// scripts/sanitize.sh for the memory checks).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/random_json.hpp"
#include "tamrix/checkpoint/agent_checkpoint.hpp"

namespace quorvel::tamrix {
namespace {

// Includes the largest unsigned 64-bit value, a number beyond the range of double, and a negative
// zero.
constexpr const char* kNumbers[] = {"0", "-5", "2.5", "1e400", "18446744073709551615", "-0", "1E2"};
constexpr const char* kStrings[] = {R"("")", R"("user")", R"("tool")", R"("User")", R"("2024-01-01T02:00:00+02:00")",
                                    R"("2024-05-01T10:00:00.5Z")", R"("c1")", R"("\u00e9\ud83d\ude00")"};
// Member names of the checkpoint, its turns and their tool records, so random objects often reach
// the field readers instead of being skipped as unknown.
constexpr const char* kKeys[] = {R"("checkpoint_id")", R"("agent_name")", R"("model")", R"("conversation")",
                                 R"("memory_snapshot")", R"("tool_state")", R"("created_at")", R"("metadata")",
                                 R"("parent_checkpoint_id")", R"("pending_actions")", R"("completed_actions")",
                                 R"("workflow_state")", R"("role")", R"("content")", R"("tool_calls")",
                                 R"("tool_results")", R"("timestamp")", R"("request")", R"("result")", R"("id")",
                                 R"("tool_name")", R"("arguments")", R"("call_id")", R"("is_error")"};

// Sets all twelve members and mixes object and array forms of the tool records, so that damage can
// land in either reader.
const std::string& full_checkpoint() {
  static const std::string text =
      R"({"checkpoint_id":"c1","agent_name":"a","model":"m","conversation":[{"role":"assistant","content":"x",)"
      R"("tool_calls":[{"request":{"id":"k","tool_name":"t","arguments":{"b":[1,2.5,null]}},"result":)"
      R"({"call_id":"k","tool_name":"t","content":"ok","is_error":false}},{"request":["k2","t",null]}],)"
      R"("tool_results":[["k","t",{"n":1},true]],"timestamp":"2024-05-01T10:00:00.000001500Z"}],)"
      R"("memory_snapshot":{"z":1},"tool_state":[],"created_at":"t","metadata":{},"parent_checkpoint_id":"p",)"
      R"("pending_actions":[1],"completed_actions":[{"call":"k"}],"workflow_state":{"s":true}})";
  return text;
}

// True when the text read as a checkpoint.
bool read_and_check(const std::string& text) {
  auto c = AgentCheckpoint::from_json(text);
  if (!c) {
    // Lines count from 1, so a zero would mean the error has no position.
    EXPECT_GT(c.error().line, 0u) << text;
    return false;
  }
  auto again = AgentCheckpoint::from_json(c->to_json());
  EXPECT_TRUE(again) << c->to_json();
  if (again) {
    // Compares the two written texts, not the input: reading drops unknown members and sorts
    // free-form keys, so the input itself need not come back.
    EXPECT_EQ(again->to_json(), c->to_json());
  }
  return true;
}

TEST(CheckpointFuzz, RandomAndDamagedFiles) {
  std::mt19937 rng(20261231);
  const testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, kKeys, 6, 6};
  for (int i = 0; i < 3000; ++i) {
    std::string text = testing::random_json(rng, alphabet);
    testing::damage_now_and_then(rng, text);
    read_and_check(text);
  }
  int read = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = full_checkpoint();
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Erasing or truncating can empty the text, and the modulo by its size would then divide by
    // zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        // erase stops at the end of the text, so a count past it is harmless; substr below clamps
        // in the same way.
        case 1: text.erase(at, 1 + rng() % 8); break;
        case 2: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 16)); break;
        default: text.resize(at);
      }
    }
    read += read_and_check(text) ? 1 : 0;
  }
  // Some damage (inside a text, say) leaves a readable checkpoint.
  EXPECT_GT(read, 0);
  // The undamaged text has to read, or the loop above would have exercised little but early
  // failures.
  ASSERT_TRUE(AgentCheckpoint::from_json(full_checkpoint()));
  // Nesting 100,000 levels deep must come back as an error; a reader that recursed without a limit
  // could run out of stack.
  const std::string deep = R"({"memory_snapshot":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(AgentCheckpoint::from_json(deep));
}

}  // namespace
}  // namespace quorvel::tamrix
