/*
 * Runs batches of tool calls through ToolExecutor against a registry of coroutine handlers: one
 * echoes, one returns an error, one throws and one sleeps. The results are flattened to one line
 * of text each, which compares id, name, content and error flag together. The sequential and the
 * parallel path differ when a handler throws: the former lets the exception out, the latter turns
 * it into a result. Two further tests pin the schema forms of a tool and the cutting and wrapping
 * of its output, without an executor.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"
#include "tamrix/agent/tool_executor.hpp"
#include "tamrix/tool/tool_output.hpp"

namespace quorvel::tamrix::agent {
namespace {

using core::Value;
using core::ValueMap;
namespace log = common::log;

ToolDef tool(std::string name, ToolHandler handler) {
  ToolDef t;
  t.name = std::move(name);
  t.handler = std::make_shared<const ToolHandler>(std::move(handler));
  return t;
}

// Gives its arguments back as compact JSON text.
boost::asio::awaitable<Result<Value, AgentError>> echo(ValueMap args) { co_return Value(core::json::write(args)); }

boost::asio::awaitable<Result<Value, AgentError>> refuse(ValueMap) {
  co_return Err(AgentError::tool_error("disk full"));
}

boost::asio::awaitable<Result<Value, AgentError>> explode(ValueMap) {
  throw std::runtime_error("handler blew up");
  // Never reached, but a co_return makes this function a coroutine: the throw then happens when
  // the task runs, and not already in the call that creates it.
  co_return Value();
}

// Sleeps for args.ms milliseconds, then gives that number.
boost::asio::awaitable<Result<Value, AgentError>> slow(ValueMap args) {
  const std::int64_t ms = *args.get("ms")->as_integer();
  // The timer waits on the executor of the running coroutine, so the sleep suspends this task
  // alone and others can go on meanwhile; the overlap test needs that.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return Value(ms);
}

std::shared_ptr<const ToolRegistry> registry() {
  auto r = std::make_shared<ToolRegistry>();
  for (ToolDef t : {tool("echo", echo), tool("refuse", refuse), tool("explode", explode), tool("slow", slow)}) {
    // The key is the tool's own name, matched exactly: a call to "Echo" does not find "echo".
    r->emplace(t.name, t);
  }
  return r;
}

llm::ToolCallRequest call(std::string id, std::string name, std::string_view arguments) {
  return {std::move(id), std::move(name), core::json::read(arguments).value()};
}

// "<call_id>|<tool_name>|<content as JSON>|<is_error>".
std::vector<std::string> shown(const std::vector<llm::ToolResult>& results) {
  std::vector<std::string> out;
  for (const llm::ToolResult& r : results) {
    // Content is written as JSON, so a text result is quoted and its inner quotes are escaped,
    // while the number from slow stays bare, as in 60.
    out.push_back(r.call_id + "|" + r.tool_name + "|" + core::json::write(r.content) + "|" + (r.is_error ? "err" : "ok"));
  }
  return out;
}

class Executor : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return common::async::run_blocking(io_, std::move(task));
  }
  boost::asio::io_context io_;
  ToolExecutor executor_{registry()};
};

// One failing call does not stop the batch: results come in request order, and the repeated id "1"
// gives two results. The number 18446744073709551615 is beyond a signed 64-bit integer and comes
// back as the double 1.8446744073709552e19.
TEST_F(Executor, SequentialBatchConfinesEachFailureToItsResult) {
  auto sink = log::CaptureSink::install();
  const std::vector<llm::ToolCallRequest> batch = {
      call("1", "echo", R"({"b":-5,"a":18446744073709551615})"),
      call("2", "x", "null"),
      call("3", "refuse", "{}"),
      call("4", "Echo", "{}"),
      call("1", "echo", R"("bare")"),
  };
  EXPECT_EQ(shown(run(executor_.execute(batch))),
            (std::vector<std::string>{
                R"(1|echo|"{\"a\":1.8446744073709552e19,\"b\":-5}"|ok)",
                R"(2|x|"tool not found: x"|err)",
                R"(3|refuse|"tool execution error: disk full"|err)",
                R"(4|Echo|"tool not found: Echo"|err)",
                R"(1|echo|"{\"input\":\"bare\"}"|ok)",
            }));
  // The start event is written for unknown tools as well, and the outcomes add up to it: 2 not
  // found, 2 succeeded and 1 failed make 5.
  EXPECT_EQ(sink->find("ToolExecutor: executing tool call").size(), 5u);
  EXPECT_EQ(sink->find("ToolExecutor: tool not found").size(), 2u);
  EXPECT_EQ(sink->find("ToolExecutor: tool execution succeeded").size(), 2u);
  const auto failed = sink->find("ToolExecutor: tool execution failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].to_string(),
            "WARN quorvel_tamrix::agent::tools_integration: ToolExecutor: tool execution failed tool=refuse "
            "call_id=3 error=tool execution error: disk full");
}

// Handlers take a map, so arguments that are not an object are put under the name "input": 7
// becomes {"input":7}, and null is kept as a value. An object goes through unchanged.
TEST_F(Executor, NonObjectArgumentsArriveUnderInput) {
  const std::vector<llm::ToolCallRequest> batch = {
      call("a", "echo", "7"), call("b", "echo", "[1,true]"), call("c", "echo", "null"), call("d", "echo", R"({"k":{}})")};
  EXPECT_EQ(shown(run(executor_.execute(batch))),
            (std::vector<std::string>{R"(a|echo|"{\"input\":7}"|ok)", R"(b|echo|"{\"input\":[1,true]}"|ok)",
                                      R"(c|echo|"{\"input\":null}"|ok)", R"(d|echo|"{\"k\":{}}"|ok)"}));
}

TEST_F(Executor, EmptyBatchesGiveNothingAndSayNothing) {
  auto sink = log::CaptureSink::install();
  EXPECT_TRUE(run(executor_.execute({})).empty());
  EXPECT_TRUE(run(executor_.execute_parallel({})).empty());
  EXPECT_TRUE(sink->find("ToolExecutor: executing tool call").empty());
  EXPECT_TRUE(sink->find("ToolExecutor: executing tool call (parallel)").empty());
}

TEST_F(Executor, ParallelBatchKeepsRequestOrderAndConfinesAThrow) {
  auto sink = log::CaptureSink::install();
  // The first call sleeps longest, so results taken in order of completion would put call 3 before
  // call 1.
  std::vector<llm::ToolCallRequest> batch = {call("1", "slow", R"({"ms":60})"), call("2", "explode", "{}"),
                                             call("3", "slow", R"({"ms":1})"), call("4", "nope", "{}")};
  EXPECT_EQ(shown(run(executor_.execute_parallel(batch))),
            (std::vector<std::string>{R"(1|slow|60|ok)", R"(2|explode|"task panicked: handler blew up"|err)", R"(3|slow|1|ok)",
                                      R"(4|nope|"tool not found: nope"|err)"}));
  EXPECT_EQ(sink->find("ToolExecutor: executing tool call (parallel)").size(), 4u);
  const auto panicked = sink->find("ToolExecutor: task panicked");
  ASSERT_EQ(panicked.size(), 1u);
  EXPECT_EQ(panicked[0].to_string(),
            "WARN quorvel_tamrix::agent::tools_integration: ToolExecutor: task panicked error=handler blew up");
}

TEST_F(Executor, ParallelCallsOverlap) {
  // Twenty 50 ms sleeps end together when they run as concurrent tasks.
  std::vector<llm::ToolCallRequest> batch;
  for (int i = 0; i < 20; ++i) batch.push_back(call(std::to_string(i), "slow", R"({"ms":50})"));
  const auto start = std::chrono::steady_clock::now();
  const auto results = run(executor_.execute_parallel(batch));
  // One after another the sleeps would need 20 * 50 = 1000 ms, so a time below 900 ms shows that
  // they overlap.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  ASSERT_EQ(results.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i].call_id, std::to_string(i));
}

TEST_F(Executor, SequentialThrowReachesTheCaller) {
  // The sequential path does not catch what a handler throws, unlike execute_parallel, so a caller
  // of execute must expect exceptions.
  EXPECT_THROW(run(executor_.execute({call("1", "explode", "{}")})), std::runtime_error);
}

TEST_F(Executor, ToolWithoutHandlerIsAnError) {
  auto r = std::make_shared<ToolRegistry>();
  // A tool with a name but no handler: the lookup finds it, and the empty handler is reported as
  // an execution error rather than as "not found".
  ToolDef described;
  described.name = "d";
  r->emplace("d", described);
  ToolExecutor ex(r);
  EXPECT_EQ(shown(run(ex.execute({call("1", "d", "{}")}))),
            std::vector<std::string>{R"(1|d|"tool execution error: tool has no handler: d"|err)"});
}

TEST(ToolSchemas, OpenAiAndAnthropicForms) {
  ToolDef t;
  t.name = "weather";
  t.description = "Look up";
  // enum values, name, description, required, type
  auto param = [](std::optional<std::vector<std::string>> allowed, std::string name,
                  std::optional<std::string> description, bool required, ToolParamType type) {
    return ToolParam{std::move(allowed), std::move(name), std::move(description), required, type};
  };
  t.params = {param(std::vector<std::string>{"c", "f"}, "unit", std::nullopt, false, ToolParamType::String),
              param(std::nullopt, "city", "where", true, ToolParamType::String),
              param(std::nullopt, "days", std::nullopt, true, ToolParamType::Integer),
              param(std::vector<std::string>{}, "tags", std::nullopt, false, ToolParamType::Array)};
  // Properties are written in name order, but required keeps the order of params. An allowed list
  // that is present but empty still gives an enum here, while the Anthropic form below has no enum
  // at all. A parameter without a description leaves that key out.
  EXPECT_EQ(core::json::write(t.to_openai_schema()),
            R"({"function":{"description":"Look up","name":"weather","parameters":{"properties":{)"
            R"("city":{"description":"where","type":"string"},"days":{"type":"integer"},)"
            R"("tags":{"enum":[],"type":"array"},"unit":{"enum":["c","f"],"type":"string"}},)"
            R"("required":["city","days"],"type":"object"}},"type":"function"})");
  EXPECT_EQ(core::json::write(t.to_anthropic_schema()),
            R"({"description":"Look up","input_schema":{"properties":{)"
            R"("city":{"description":"where","type":"string"},"days":{"type":"integer"},)"
            R"("tags":{"type":"array"},"unit":{"type":"string"}},)"
            R"("required":["city","days"],"type":"object"},"name":"weather"})");
  ToolDef bare;
  bare.name = "n";
  EXPECT_EQ(core::json::write(bare.to_anthropic_schema()),
            R"({"description":"","input_schema":{"properties":{},"required":[],"type":"object"},"name":"n"})");
}

TEST(ToolOutput, CutsToTheLimitAndWrapsWithEscapedAttributes) {
  const ToolOutputConfig limit{.max_output_bytes = 5000, .wrap_delimiters = false};
  EXPECT_EQ(limit.process("t", "c", std::string(5000, 'a')), std::string(5000, 'a'));
  // A cut gives up 80 bytes of the limit for the notice, so 5000 - 80 = 4920 are kept. Exactly
  // 5000 bytes pass whole.
  EXPECT_EQ(limit.process("t", "c", std::string(5001, 'a')),
            std::string(4920, 'a') + "\n\n[truncated: showing 4920 of 5001 characters]");
  // A cut inside a three-byte character moves back to its first byte.
  const std::string euros = std::string(4919, 'a') + "\xE2\x82\xAC" + std::string(100, 'b');
  // The cut at 4920 lands after the first byte of the character at offsets 4919 to 4921, so 4919
  // bytes are kept. The notice counts bytes: 4919 + 3 + 100 = 5022.
  EXPECT_EQ(limit.process("t", "c", euros),
            std::string(4919, 'a') + "\n\n[truncated: showing 4919 of 5022 characters]");
  const ToolOutputConfig tiny{.max_output_bytes = 10, .wrap_delimiters = false};
  // A limit below that reserve keeps nothing: the length stops at zero instead of wrapping round,
  // and the notice alone remains.
  EXPECT_EQ(tiny.process("t", "c", std::string(11, 'a')), "\n\n[truncated: showing 0 of 11 characters]");
  const ToolOutputConfig wrap;
  // Only the attributes are escaped; the body goes in as it is, so its ampersand is not escaped a
  // second time.
  EXPECT_EQ(wrap.process(R"(a"<b>&)", "id\"1", R"(body "<x>" &amp;)"),
            "<tool_output source=\"a&quot;&lt;b&gt;&amp;\" tool_call_id=\"id&quot;1\">\n"
            "body \"<x>\" &amp;\n</tool_output>");
}

}  // namespace
}  // namespace quorvel::tamrix::agent
