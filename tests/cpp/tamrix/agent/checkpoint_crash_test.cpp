/*
 * Starts a separate conversation process again and again over one checkpoint directory, kills it
 * with SIGKILL after a random wait, and lets a last run finish. The fake HTTP server lives in the
 * test process, so its request log survives the kills and can be compared with what the checkpoint
 * files recorded. newest_checkpoints both checks that the files decode and reduces the directory
 * to one checkpoint per agent. call_name turns a logged request into the text that a completed
 * action holds, which is the key for the comparison.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/value/json.hpp"
#include "net/support/fake_http_server.hpp"
#include "support/temp_dir.hpp"
#include "tamrix/checkpoint/agent_checkpoint.hpp"

extern char** environ;

namespace quorvel::tamrix {
namespace {

namespace fs = std::filesystem;

pid_t start_fixture(const std::string& dir, const std::string& url, int conversations) {
  const std::string count = std::to_string(conversations);
  const char* argv[] = {QUORVEL_CONVERSATION_FIXTURE, dir.c_str(), url.c_str(), count.c_str(), nullptr};
  // Stays -1 if the spawn sets no pid, so the caller must check for a positive value before it
  // signals: kill with -1 would reach every process it may signal.
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, QUORVEL_CONVERSATION_FIXTURE, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return pid;
}

// Every checkpoint file in `dir` decodes; gives the newest of each agent.
std::map<std::string, AgentCheckpoint> newest_checkpoints(const fs::path& dir) {
  std::map<std::string, AgentCheckpoint> newest;
  // A fixture killed before its first save may leave no directory, and directory_iterator would
  // throw on it.
  if (!fs::exists(dir)) return newest;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // A kill in the middle of a save can leave a temporary behind; it does not end in .json and
    // may be cut short, so it must not be decoded.
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto c = AgentCheckpoint::from_json(text);
    EXPECT_TRUE(c) << entry.path() << ": " << (c ? "" : c.error().to_string());
    if (!c) continue;
    auto [it, fresh] = newest.emplace(c->agent_name, *c);
    // Directory order is unspecified, so newest means the most completed actions; on a tie the
    // file seen first stays.
    if (!fresh && c->completed_actions.size() > it->second.completed_actions.size()) it->second = *c;
  }
  return newest;
}

// The name of the call a request makes: its last user message.
std::string call_name(const std::string& body) {
  auto doc = core::json::read(body);
  if (!doc || !doc->as_object()) return "?";
  const core::Value* messages = doc->as_object()->get("messages");
  // back() on an empty array would be undefined, hence the check before it.
  if (messages == nullptr || !messages->as_array() || messages->as_array()->empty()) return "?";
  const core::Value& last = messages->as_array()->back();
  const core::Value* content = last.as_object() ? last.as_object()->get("content") : nullptr;
  return content != nullptr && content->as_string() ? std::string(content->as_string()->view()) : "?";
}

// An agent killed at thirty random moments and started again each time
// from its newest checkpoint: every file decodes, and the fake saw every
// finished call once, but for at most one call in flight per kill.
TEST(CheckpointCrash, KilledAgentResumesWithoutRepeatingFinishedCalls) {
  net::testing::FakeHttpServer server;
  net::testing::Reply answer;
  answer.content_type = "application/json";
  answer.body = R"({"choices":[{"message":{"content":"fine"},"finish_reason":"stop"}],)"
                R"("usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})";
  // The delay keeps calls open for a while, so a kill has a fair chance of landing on one in
  // flight.
  answer.delay = std::chrono::milliseconds(15);
  server.route("/v1/chat/completions", answer);
  testing::TempDir tmp;
  const fs::path dir = fs::path(tmp.path()) / "checkpoints";
  const std::string url = server.url("/v1");
  constexpr int kConversations = 40;
  constexpr int kKills = 30;
  std::mt19937 rng(20261231);
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t pid = start_fixture(dir.string(), url, kConversations);
    ASSERT_GT(pid, 0);
    // Waits 20 to 169 ms. The fixed seed repeats the waits, not the exact point the child has
    // reached.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 150));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Called for the decode checks inside it; the map is not needed here.
    newest_checkpoints(dir);
  }
  // The kills landed mid-way: some calls were saved, not all.
  std::size_t saved_before = 0;
  for (const auto& [agent, c] : newest_checkpoints(dir)) saved_before += c.completed_actions.size();
  EXPECT_GT(saved_before, 0u);
  // Eight actions for each of 40 conversations make 320; reaching that here would mean the last
  // run had nothing left to resume.
  EXPECT_LT(saved_before, 8u * kConversations);
  const pid_t last = start_fixture(dir.string(), url, kConversations);
  int status = 0;
  ::waitpid(last, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::map<std::string, int> received;
  for (const auto& request : server.requests()) ++received[call_name(request.body)];
  const auto newest = newest_checkpoints(dir);
  ASSERT_EQ(newest.size(), static_cast<std::size_t>(kConversations));
  int repeats = 0;
  std::size_t recorded = 0;
  for (const auto& [agent, checkpoint] : newest) {
    ASSERT_EQ(checkpoint.completed_actions.size(), 8u) << agent;
    for (const core::Value& action : checkpoint.completed_actions) {
      const std::string name(action.as_string()->view());
      ++recorded;
      EXPECT_GE(received[name], 1) << name;
      // A call received three times adds 2. The check above uses operator[], which adds a zero
      // entry for a name the server never saw, so such a name fails there and not in the size
      // comparison below.
      repeats += received[name] - 1;
    }
  }
  // Fails if the server saw a call that no checkpoint recorded, or if one name was recorded twice.
  EXPECT_EQ(received.size(), recorded);
  EXPECT_LE(repeats, kKills);
}

}  // namespace
}  // namespace quorvel::tamrix
