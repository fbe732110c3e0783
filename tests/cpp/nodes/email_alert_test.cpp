// EmailAlertNode against a scripted plain-text SMTP peer: a peer that drops
// the connection after the data, one that goes silent after EHLO (the
// attempt time-out shortened) and one that answers 451 to the first message
// and 250 to the second. Each attempt must hand over one whole message, the
// attempt count must follow max_retries, and only attempts that got no reply
// to the message may warn.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/async/watch.hpp"
#include "common/log.hpp"
#include "core/runtime/execution_context.hpp"
#include "net/support/fake_smtp_server.hpp"
#include "nodes/monitoring/email_alert.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using quorvel::net::testing::FakeSmtpServer;
namespace asio = boost::asio;
namespace core = quorvel::core;
namespace common = quorvel::common;

using NodeOutcome = quorvel::Result<ValueMap, NodeError>;

// Runs the node's coroutine to its end on the calling thread and gives back its outcome. The
// token, receiver and context are locals that outlive the run, because run_blocking returns only
// when the coroutine has finished.
NodeOutcome run_once(const core::Node& node, ValueMap inputs) {
  common::async::CancellationToken token;
  auto rx = common::async::make_watch(core::RunState::Running).second;
  core::ExecutionContext ctx{"run", "n", token, nullptr, nullptr, std::nullopt, nullptr, rx, false,
                             common::async::system_clock()};
  // run_blocking: the send's worker thread wakes the context, which goes
  // when this returns (see run_blocking.hpp).
  asio::io_context io;
  return common::async::run_blocking(io, node.execute(std::move(inputs), ctx));
}

// Gives the value of the first field with that name. The marker "<absent>" keeps a field that is
// missing apart from one that is present but empty.
std::string field(const common::log::Event& e, std::string_view name) {
  for (const auto& f : e.fields) {
    if (f.key == name) return f.value;
  }
  return "<absent>";
}

TEST(EmailAlertReliability, EachAttemptSendsOneWholeMessageAndRetriesFollowTheOutcome) {
  // A run that never succeeds makes max_retries + 1 attempts: 3 for 2, and 2 for 1. The 451 row
  // stops at its second attempt although 3 retries would allow four. A 554 is tried again like any
  // other refusal. message_id holds the text after the reply code, for a refusal too, and stays
  // empty when no reply to the message came.
  const struct {
    const char* name;
    FakeSmtpServer::Mode mode;
    std::vector<std::string> replies;
    std::int64_t max_retries;
    bool sent;
    int attempts;
    int messages;
    int warnings;
    const char* message_id;
  } cases[] = {
      {"closes after the data", FakeSmtpServer::Mode::CloseAfterData, {"250 unused"}, 2, false, 3, 3, 3, ""},
      {"silent after EHLO", FakeSmtpServer::Mode::SilentAfterEhlo, {"250 unused"}, 1, false, 2, 0, 2, ""},
      {"451 then 250", FakeSmtpServer::Mode::Normal, {"451 4.3.0 try again later", "250 2.0.0 Ok: queued as Q2"},
       3, true, 2, 2, 0, "2.0.0 Ok: queued as Q2"},
      {"554 every time", FakeSmtpServer::Mode::Normal, {"554 5.7.1 no"}, 1, false, 2, 2, 0, "5.7.1 no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each row starts the connection and message counts at zero.
    FakeSmtpServer server(c.replies, c.mode);
    // The row with the silent peer has to wait out this time-out twice, once per attempt, so it
    // sets how long the test takes.
    auto factory = quorvel::nodes::monitoring::make_email_alert_factory(400ms);
    auto node = factory->create(ValueMap{{"max_retries", Value(c.max_retries)}});
    ASSERT_TRUE(node) << node.error().to_string();
    // Installed before the run and again for each row, so the warnings counted below belong to
    // this row alone.
    auto sink = common::log::CaptureSink::install();
    auto out = run_once(**node, ValueMap{{"smtp_host", Value("127.0.0.1")},
                                         {"smtp_port", Value(static_cast<std::int64_t>(server.port()))},
                                         {"from_address", Value("Ops <ops@example.test>")},
                                         {"to_address", Value("oncall@example.test")},
                                         {"subject", Value("disk full")},
                                         {"body", Value("line one\nline two")},
                                         {"use_tls", Value(false)}});
    // A mail that could not be delivered is a normal result with sent set to false, not a node
    // error, so this must hold for the failing rows too.
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(*out->get("sent")->as_bool(), c.sent);
    EXPECT_EQ(out->get("message_id")->as_string()->str(), c.message_id);
    // Each attempt opens its own connection, which makes the connection count the attempt count.
    EXPECT_EQ(server.connections(), c.attempts);
    const auto messages = server.messages();
    ASSERT_EQ(static_cast<int>(messages.size()), c.messages);
    for (const auto& m : messages) {
      // Any header made anew for each attempt would break this.
      EXPECT_EQ(m, messages.front()) << "every attempt sends the same bytes";
      EXPECT_NE(m.find("Subject: disk full\r\n"), std::string::npos);
      EXPECT_NE(m.find("From: Ops <ops@example.test>\r\n"), std::string::npos);
      // The bare "\n" of the body goes out as CRLF, after the blank line that ends the headers,
      // and the message closes with a CRLF of its own.
      EXPECT_TRUE(m.ends_with("\r\n\r\nline one\r\nline two\r\n")) << m;
    }
    const auto warnings = sink->find("email alert delivery failed");
    ASSERT_EQ(static_cast<int>(warnings.size()), c.warnings);
    for (int n = 0; n < c.warnings; ++n) {
      EXPECT_EQ(warnings[n].target, "quorvel_nodes::alerts::email");
      // Attempts are numbered from 0, and comparing with the index also pins their order.
      EXPECT_EQ(field(warnings[n], "attempt"), std::to_string(n));
      EXPECT_NE(field(warnings[n], "error"), "<absent>");
    }
    for (const auto& session : server.sessions()) {
      // Stops the test before front() is called on an empty list.
      ASSERT_FALSE(session.empty());
      EXPECT_EQ(session.front(), "EHLO [127.0.0.1]");
    }
  }
}

}  // namespace
