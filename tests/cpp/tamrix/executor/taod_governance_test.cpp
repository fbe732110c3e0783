// An approval gate in front of the loop: a governance engine whose verdict
// for the model's LLM call is held ends the run with the held reason
// before the model is ever asked.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tamrix/agent/governance_fixtures.hpp"
#include "tamrix/agent/governance_interceptor.hpp"
#include "tamrix/executor/taod_fixtures.hpp"
#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::executor {
namespace {

using namespace testing;
using llm::testing::run;
using namespace ovex::envelope;

// Starts the same held call through both entry points, run_loop and start_stream, and wants the
// same error text from each.
TEST(TaodGovernance, AHeldModelCallEndsTheRunUnasked) {
  auto engine = tamrix::testing::one_head_engine();
  // The rule's text joins the effect kind and the model name, so it must match the model set by
  // config().
  ConstraintEnvelope envelope;
  // Model calls wait for approval; everything else is free.
  envelope.dimensions.operational = OperationalConstraints{{}, {}, {}, std::nullopt, {"llm_call:mock-model"}};
  governance::RoleEnvelope role;
  role.role_address = *governance::Address::parse("D1-R1");
  role.set_by = role.role_address;
  role.version = 1;
  envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  // The envelope is moved into the role here, so its dimensions and id have to be set before this
  // line.
  role.envelope = std::move(envelope);
  ASSERT_TRUE(engine->set_role_envelope(role));
  // Asking the engine directly first proves that the rule gives Held and not another verdict. It
  // also supplies the reason with which the expected error ends.
  auto held = engine->verify_action("D1-R1", "llm_call:mock-model", {});
  ASSERT_TRUE(held);
  ASSERT_EQ(held->zone, governance::GradientZone::Held);

  auto gate = std::make_shared<agent::GovernanceInterceptor>("D1-R1", engine);
  for (bool streaming : {false, true}) {
    // A fresh mock each round starts the call count at 0. Its reply is ready, so a model call that
    // slipped past the gate would succeed and show in the count.
    auto mock = scripted({text("should not be asked")});
    TaodRunner runner = TaodRunner(config(), mock.client, nullptr, std::make_shared<SessionMemory>())
                            .with_outbound_interceptor(gate);
    const std::string expected =
        "hook blocked execution: outbound llm_call to 'mock-model' blocked by governance: " + held->reason;
    if (!streaming) {
      auto result = run(runner.run_loop("pay the invoice"));
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), expected);
    } else {
      asio::io_context io;
      auto events = std::move(runner).start_stream("pay the invoice", io.get_executor());
      std::optional<std::string> error;
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            // Reads until the stream gives no further event. `error` stays empty if no Error event
            // arrives, and then the comparison below fails too.
            while (auto e = co_await events.recv()) {
              if (auto* failed = std::get_if<CallerEvent::Error>(&e->event)) error = failed->error.to_string();
            }
          },
          asio::detached);
      // The reading coroutine holds references to `events` and `error`, so it has to finish here,
      // before they go out of scope.
      io.run();
      EXPECT_EQ(error, expected);
    }
    EXPECT_EQ(mock.provider->call_count(), 0u) << streaming;
  }
}

}  // namespace
}  // namespace quorvel::tamrix::executor
