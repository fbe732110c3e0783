#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "common/async/run_blocking.hpp"
#include "tamrix/agent/base_agent.hpp"

namespace quorvel::tamrix {
namespace {

// Answers "echo: <input>", fails on "fail", and notes how many shares of the
// context were held while it ran.
class EchoAgent final : public BaseAgent {
 public:
  explicit EchoAgent(std::shared_ptr<AgentMemory>* watched) : watched_(watched) {}
  std::string name() const override { return "echo"; }
  std::string description() const override { return "repeats"; }
  Task<AgentResult> run(std::string input) override {
    ++runs;
    shares_seen = watched_->use_count();
    if (input == "fail") co_return Err(AgentError::tool_error("no"));
    AgentResult r;
    r.response = "echo: " + input;
    r.iterations = 1;
    co_return r;
  }
  int runs = 0;
  long shares_seen = 0;

 private:
  std::shared_ptr<AgentMemory>* watched_;
};

TEST(BaseAgent, ProvidedRunWithContextIsRunAndReleasesTheShare) {
  boost::asio::io_context io;
  auto context = std::shared_ptr<AgentMemory>(std::make_shared<SessionMemory>());
  EchoAgent agent(&context);
  auto plain = common::async::run_blocking(io, agent.run("hi"));
  auto with = common::async::run_blocking(io, agent.run_with_context("hi", context));
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, *plain);
  EXPECT_EQ(agent.shares_seen, 2);
  EXPECT_EQ(context.use_count(), 1);
  auto failed = common::async::run_blocking(io, agent.run_with_context("fail", context));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "tool execution error: no");
  EXPECT_EQ(context.use_count(), 1);
  EXPECT_EQ(agent.runs, 3);
  {
    // Dropped before it is awaited: no run, and the share goes with it.
    auto pending = agent.run_with_context("never", context);
    EXPECT_EQ(context.use_count(), 2);
  }
  EXPECT_EQ(context.use_count(), 1);
  EXPECT_EQ(agent.runs, 3);
}

}  // namespace
}  // namespace quorvel::tamrix
