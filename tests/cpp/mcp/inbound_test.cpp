// The server's inbound routing: replies to each kind of text, responses
// routed to the pending table and logged, progress tokens, and the request
// metrics with their labels.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "common/metrics/registry.hpp"
#include "core/value/json.hpp"
#include "mcp/observability/request_metrics.hpp"
#include "mcp/server/inbound.hpp"
#include "mcp/support/test_server_handler.hpp"

namespace {

namespace json = quorvel::core::json;
namespace log = quorvel::common::log;
using quorvel::Result;
using quorvel::core::Value;
using quorvel::mcp::JsonRpcRequest;
using quorvel::mcp::McpServerCore;
using quorvel::mcp::McpToolInfo;
using quorvel::mcp::RequestContext;
using quorvel::mcp::ServerSession;
using quorvel::mcp::testing::run_task;
using quorvel::mcp::testing::TestServerHandler;

// Each call builds a new core and session, so a test starts with no server requests pending. The
// only tool hands its arguments back unchanged.
std::shared_ptr<ServerSession> echo_session() {
  auto handler = std::make_unique<TestServerHandler>();
  handler->add_tool(McpToolInfo{"echo", "", Value()}, [](const Value& a) { return Result<Value, std::string>(a); });
  return std::make_shared<ServerSession>(std::make_shared<McpServerCore>(std::move(handler)));
}

// Turns "no answer" into a marker that is not valid JSON, so it cannot be confused with a real
// reply.
std::string reply(ServerSession& session, const std::string& text) {
  auto out = run_task(quorvel::mcp::handle_inbound(RequestContext{}, session, text));
  return out ? *out : "<none>";
}

TEST(Inbound, RepliesToEachKindOfText) {
  auto session = echo_session();
  // The id is null even where the refused text carried one, as in the rows below with id 1.
  const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  struct Case {
    const char* text;
    std::string expected;
  };
  // A reply repeats the id in its own type: 1 stays a number and "a-1" a string. An array is
  // refused as a whole even if its one element is a valid request, and so is a request with an
  // additional member or a `result` beside its `method`. Text with a result or error but no method
  // counts as a response and stays unanswered even when malformed.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping","id":1})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping","id":"a-1"})", R"({"jsonrpc":"2.0","id":"a-1","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "<none>"},
      // A failing notification is not answered either.
      {R"({"jsonrpc":"2.0","method":"foo/bar"})", "<none>"},
      {R"({"jsonrpc":"2.0","method":"foo/bar","id":2})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: foo/bar"}})"},
      {"not json", parse_error},
      {R"([{"jsonrpc":"2.0","method":"ping","id":1}])", parse_error},
      {R"({"jsonrpc":"2.0","method":"ping","id":1,"result":{}})", parse_error},
      {R"({"jsonrpc":"2.0","method":"ping","id":1,"extra":1})", parse_error},
      // Response-shaped: never answered.
      {R"({"jsonrpc":"2.0","id":"x","result":{}})", "<none>"},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"m"}})", "<none>"},
      {R"({"jsonrpc":"2.0","result":1})", "<none>"},
      {R"({"jsonrpc":"2.0","id":"x","result":1,"other":2})", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply(*session, c.text), c.expected) << c.text;
}

TEST(Inbound, ResponsesGoToThePendingTableAndUnmatchedOnesAreLogged) {
  // Installed ahead of the replies, since the assertions below depend on the records those
  // produce.
  auto sink = log::CaptureSink::install();
  auto session = echo_session();
  reply(*session, R"({"jsonrpc":"2.0","id":"nobody","result":{}})");
  // The id is the number 5, and the log below gives MissingId for it, not UnknownId: a numeric id
  // is treated as if there were none.
  reply(*session, R"({"jsonrpc":"2.0","id":5,"result":{}})");
  reply(*session, R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"}})");
  reply(*session, R"({"jsonrpc":"2.0","id":"x","result":1,"other":2})");
  const auto unmatched = sink->find("inbound JSON-RPC response matched no pending server request");
  // Three of the four replies land here; the one with the additional member `other` fails to parse
  // and is logged under the other message. This stops the test on a wrong count, because the lines
  // below index into the list.
  ASSERT_EQ(unmatched.size(), 3U);
  EXPECT_EQ(unmatched[0].target, "quorvel_mcp::server::core");
  EXPECT_EQ(unmatched[0].level, log::Level::Debug);
  // The reason is read by position, so it has to stay the second field of the log record.
  EXPECT_EQ(unmatched[0].fields[1].value, "UnknownId");
  EXPECT_EQ(unmatched[1].fields[1].value, "MissingId");
  EXPECT_EQ(unmatched[2].fields[1].value, "MissingId");
  EXPECT_EQ(sink->find("inbound response-shaped message failed to parse").size(), 1U);

  // An entry that waits is handed the error before a result beside it, the
  // result, or -32600 when neither came.
  auto& pending = session->pending_requests();
  // The entry has to be registered before its reply is handled, or the response would count as
  // unmatched.
  auto a = pending.expect("a");
  auto b = pending.expect("b");
  reply(*session, R"({"jsonrpc":"2.0","id":"a","result":7,"error":{"code":-1,"message":"no"}})");
  reply(*session, R"({"jsonrpc":"2.0","id":"b","result":7})");
  // Answering an entry removes it from the table, whether it was given an error or a result.
  EXPECT_EQ(pending.size(), 0U);
  auto got_a = a.try_recv();
  // There are two layers: the outer one says whether an answer has arrived, the inner one whether
  // it is a result or an error. The outer is tested first so that an empty one is not
  // dereferenced.
  ASSERT_TRUE(got_a && !*got_a);
  EXPECT_EQ(got_a->error().message, "no");
  auto got_b = b.try_recv();
  ASSERT_TRUE(got_b && *got_b);
  EXPECT_EQ(**got_b, Value(7));
  auto c = pending.expect("c");
  // Built by hand and given straight to resolve(), which bypasses text parsing. The outcome is
  // still Resolved, as the waiting side does get an answer, namely the -32600 error.
  quorvel::mcp::JsonRpcResponse bare;
  bare.id = quorvel::mcp::JsonRpcId::string("c");
  EXPECT_EQ(pending.resolve(bare), quorvel::mcp::ResolveOutcome::Resolved);
  auto got_c = c.try_recv();
  ASSERT_TRUE(got_c && !*got_c);
  EXPECT_EQ(got_c->error().code, -32600);
  EXPECT_EQ(got_c->error().message, "response carried neither result nor error");
}

TEST(Inbound, ProgressTokenFromTheParamsMeta) {
  struct Case {
    const char* params;
    const char* token;  // null: none
  };
  // Tokens are compared as JSON text, so the string t keeps its quotes. An explicit null is a
  // token in its own right and differs from having none. The token counts only inside an object
  // under `_meta`; beside it, or with array params, it is not found.
  const Case cases[] = {
      {R"({"_meta":{"progressToken":7}})", "7"},
      {R"({"_meta":{"progressToken":"t"}})", "\"t\""},
      {R"({"_meta":{"progressToken":null}})", "null"},
      {R"({"_meta":"x"})", nullptr},
      {R"({"progressToken":7})", nullptr},
      {"[1]", nullptr},
  };
  for (const Case& c : cases) {
    JsonRpcRequest r{.method = "ping", .params = *json::read(c.params), .id = std::nullopt};
    auto token = quorvel::mcp::progress_token_of(r);
    EXPECT_EQ(token ? json::write(*token) : "none", c.token ? c.token : "none") << c.params;
  }
}

TEST(RequestMetrics, LabelsByMethodAndToolName) {
  struct Case {
    const char* method;
    const char* params;
    bool failed;
    const char* label;
  };
  // A tool's name becomes the label only when the call succeeded and the name is a string;
  // otherwise the method stands in. A known method keeps its label on failure too, as
  // elicitation/cancel shows. Other methods share "unknown", and the match is case-sensitive, so
  // "Ping" falls there. This keeps arbitrary method names out of the label values.
  const Case cases[] = {
      {"tools/call", R"({"name":"echo"})", false, "echo"},
      {"tools/call", R"({"name":"echo"})", true, "tools/call"},
      {"tools/call", R"({"name":5})", false, "tools/call"},
      {"tools/call", nullptr, false, "tools/call"},
      {"ping", nullptr, false, "ping"},
      {"notifications/initialized", nullptr, false, "notifications/initialized"},
      {"elicitation/cancel", nullptr, true, "elicitation/cancel"},
      {"foo/bar", nullptr, true, "unknown"},
      {"Ping", nullptr, false, "unknown"},
  };
  for (const Case& c : cases) {
    JsonRpcRequest r{.method = c.method, .params = std::nullopt, .id = std::nullopt};
    // Params are filled in only when the row has some, because a null pointer cannot be read as
    // JSON text.
    if (c.params) r.params = *json::read(c.params);
    EXPECT_EQ(quorvel::mcp::metrics_label(r, c.failed), c.label) << c.method;
  }
}

TEST(RequestMetrics, CountsTimesAndDescribesOnce) {
  namespace metrics = quorvel::common::metrics;
  auto recorder = metrics::PrometheusRecorder::create(metrics::MetricsRecorderConfig{});
  // Receives a plain pointer, so the recorder has to outlive this object.
  quorvel::mcp::DispatchMetrics recorded(recorder.get());
  recorded.record("echo", std::chrono::milliseconds(2), false);
  recorded.record("tools/call", std::chrono::milliseconds(1), true);
  recorded.record("echo", std::chrono::milliseconds(3), false);
  const std::string text = recorder->render_prometheus();
  // Two of the three records are for echo, so its count is 2; the failed one is counted under
  // tools/call.
  EXPECT_NE(text.find(R"(quorvel_mcp_requests_total{tool="echo",transport="server"} 2)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(quorvel_mcp_errors_total{tool="tools/call",transport="server"} 1)"), std::string::npos);
  // A label that never failed gets no error series at all, not one with value 0.
  EXPECT_EQ(text.find(R"(quorvel_mcp_errors_total{tool="echo")"), std::string::npos);
  EXPECT_NE(text.find(R"(quorvel_mcp_request_duration_seconds_count{tool="echo",transport="server"} 2)"),
            std::string::npos);
  EXPECT_NE(text.find("# HELP quorvel_mcp_requests_total Total MCP JSON-RPC dispatches, by tool/transport."),
            std::string::npos);
  std::size_t helps = 0;
  // Each search starts one past the last hit, otherwise it would find the same line forever. The 3
  // stands for the request, error and duration metrics, each described once however many records
  // were made.
  for (std::size_t at = text.find("# HELP"); at != std::string::npos; at = text.find("# HELP", at + 1)) ++helps;
  EXPECT_EQ(helps, 3U);
  // Without a recorder nothing happens.
  quorvel::mcp::DispatchMetrics none(nullptr);
  // Passes `failed` as true so that the error path is covered without a recorder as well.
  none.record("echo", std::chrono::milliseconds(1), true);
}

}  // namespace
