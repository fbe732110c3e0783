/*
 * Periodically asks a credential provider for a DSN and installs it as the connect URL of up to
 * three pools. The loop runs on a strand, while each provider call is posted to a separate
 * two-thread pool. The outcome comes back through a ProviderCall, which resumes the waiting
 * coroutine at most once, on its own executor. refresh_once then rotates the primary pool first
 * and goes on to the others only if that worked. The stop token interrupts both the wait for a
 * tick and the wait for an answer.
 */
#include "zantoria/connection/credential_refresh.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

#include "common/async/periodic_timer.hpp"
#include "common/log.hpp"
#include "zantoria/connection/tls_policy.hpp"
#include "zantoria/observability/log_events.hpp"

namespace quorvel::zantoria {

namespace asio = boost::asio;
namespace sql = common::sql;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Providers may block for as long as they like; two threads keep one slow
// provider from holding up another database object's refresh.
asio::thread_pool& credential_blocking_pool() {
  static auto* pool = new asio::thread_pool(2);  // never destroyed: threads may still be inside a provider
  return *pool;
}

// Folds every ending of resolve() into a value. This runs on a thread of the blocking pool, where
// an escaping exception would terminate the process, so a throw becomes an outcome too.
ProviderOutcome call_provider(CredentialProvider& provider) {
  try {
    auto answer = provider.resolve();
    if (!answer) return ProviderFailed{};
    if (!*answer) return ProviderNone{};
    return ProviderDsn{common::SecretText(std::move(**answer))};
  } catch (...) {
    return ProviderPanicked{};
  }
}

// One call in flight: whichever of the answer and the cancellation comes
// first completes the waiter; the other finds it done.
template <class Handler>
struct ProviderCall : std::enable_shared_from_this<ProviderCall<Handler>> {
  using Guard = asio::executor_work_guard<asio::associated_executor_t<Handler>>;
  // The guard is declared before the handler and so is initialised first, which matters because it
  // reads the executor from h before h is moved away. It keeps that executor supplied with work
  // while the answer is pending on another pool.
  explicit ProviderCall(Handler h)
      : guard(asio::make_work_guard(asio::get_associated_executor(h))), handler(std::move(h)) {}

  void finish(ProviderOutcome outcome) {
    std::optional<Handler> h;
    std::optional<Guard> g;
    {
      std::lock_guard lock(mu);
      if (done) return;  // the outcome (and any DSN in it) is released here, zeroed
      done = true;
      h.emplace(std::move(*handler));
      g.emplace(std::move(*guard));
      // Emptied here rather than in the destructor: after an abandoned call the provider's task
      // may keep this object alive for long, and it must not hold the coroutine or its executor
      // meanwhile.
      handler.reset();
      guard.reset();
    }
    auto ex = g->get_executor();
    // Posted, not called directly, because finish may be running on a provider thread or inside
    // the cancellation itself. The executor is copied out beforehand since the guard moves into
    // the posted function.
    asio::post(ex, [h = std::move(*h), outcome = std::move(outcome), g = std::move(*g)]() mutable {
      std::move(h)(std::move(outcome));
    });
  }

  std::mutex mu;
  bool done = false;
  std::optional<Guard> guard;
  std::optional<Handler> handler;
};

const std::string_view kTarget = log_events::kConnectionTarget;

void warn(std::string_view message) { common::log::warn(kTarget, message); }

}  // namespace

std::chrono::nanoseconds credential_refresh_period(const std::optional<std::chrono::nanoseconds>& configured) {
  if (configured && *configured > std::chrono::nanoseconds::zero()) return *configured;
  return kDefaultCredentialRefresh;
}

asio::awaitable<ProviderOutcome> resolve_off_runtime(std::shared_ptr<CredentialProvider> provider) {
  auto init = [](auto handler, std::shared_ptr<CredentialProvider> p) {
    using H = decltype(handler);
    // Read before the handler is moved into the call, after which it can no longer be asked for
    // its slot.
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto call = std::make_shared<ProviderCall<H>>(std::move(handler));
    if (slot.is_connected()) {
      // The slot holds only a weak reference, because the call owns the handler the slot belongs
      // to. Once the call is gone a late cancellation does nothing.
      slot.assign([weak = std::weak_ptr<ProviderCall<H>>(call)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto c = weak.lock()) c->finish(ProviderAbandoned{});
      });
    }
    // The posted function shares ownership of both the call and the provider, so they outlive an
    // await that was abandoned while resolve() is still blocked.
    asio::post(credential_blocking_pool(), [call, p = std::move(p)] { call->finish(call_provider(*p)); });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(ProviderOutcome)>(
      init, asio::use_awaitable, std::move(provider));
}

namespace {

// Builds the driver text for `dsn` and points `pool` at it.
Result<void, ZantoriaError> rotate(sql::Pool& pool, std::string_view dsn, MysqlSslPolicy policy,
                                   DatabaseDialect dialect) {
  // A refused DSN returns from here, before the pool has been touched.
  QV_TRY_ASSIGN(common::SecretText ready, validate_credential_dsn(dsn, policy));
  common::SecretText url(driver_url(ready.get(), dialect));
  // The driver text is its own copy, so the validated one is zeroed now instead of at the end of
  // the function.
  ready.wipe();
  if (auto set = pool.set_connect_url(url.get()); !set) {
    // The driver's text may quote the URL; only a fixed reason goes out.
    return Err(ZantoriaError::config(
        "credential provider returned an unusable connection DSN \u2014 it could not be parsed as a connection URL "
        "(value redacted)"));
  }
  return {};
}

struct Answer {
  ProviderOutcome outcome;
};

asio::awaitable<Answer> answer_of(std::shared_ptr<CredentialProvider> provider) {
  // Awaited into a local first: g++ 12 mishandles a co_await inside a
  // braced initialiser.
  ProviderOutcome outcome = co_await resolve_off_runtime(std::move(provider));
  co_return Answer{std::move(outcome)};
}

// The primary acts as the test for the whole round: when it refuses the DSN, the other pools are
// not tried and keep what they have, so they do not move ahead of it.
void refresh_once(CredentialRefreshInputs& in, common::SecretText dsn) {
  auto primary = rotate(*in.primary, dsn.get(), in.policy, in.dialect);
  if (!primary) {
    warn("zantoria.credentials.refresh_failed: " + primary.error().to_string() + "; retaining previous credentials");
    return;
  }
  if (in.lightweight) (void)rotate(*in.lightweight, dsn.get(), in.policy, in.dialect);
  if (in.replica && in.replica_url) {
    bool spliced = false;
    // The replica receives a text merged from its own URL and the DSN, never the DSN itself. Its
    // dialect likewise comes from its own URL, since it need not be the primary's.
    if (auto merged = replica_url_with_dsn_credentials(*in.replica_url, dsn.get())) {
      auto replica_dialect = DatabaseDialect::from_url(*in.replica_url);
      // True only when the merge, the dialect lookup and the rotation have all succeeded, so the
      // one warning below covers each way of failing.
      spliced = replica_dialect && rotate(*in.replica, merged->get(), in.policy, *replica_dialect).ok();
    }
    if (!spliced) {
      warn(
          "zantoria.credentials.refresh_failed: replica credential splice failed (redacted); retaining previous "
          "replica credentials");
    }
  }
  common::log::debug(kTarget, "zantoria.credentials.refreshed: pool credentials rotated");
}

}  // namespace

// The inputs and the token are taken by value so that they live in the coroutine's frame; the
// spawning function returns while the loop is still running.
asio::awaitable<void> credential_refresh_loop(CredentialRefreshInputs in, common::async::CancellationToken stop) {
  auto made = common::async::PeriodicTimer::make(*in.clock, credential_refresh_period(in.period));
  if (!made) co_return;
  common::async::PeriodicTimer timer = std::move(*made);
  co_await timer.tick();  // the start tick
  while (!stop.is_cancelled()) {
    auto ticked = co_await (timer.tick() || stop.cancelled());
    // Index 0 means the tick won the race. The token is asked again because a tick and a stop can
    // become ready together, and the stop has to win.
    if (ticked.index() != 0 || !std::get<0>(ticked) || stop.is_cancelled()) co_return;
    // Checked after the tick and before the provider is asked, so a closed primary pool costs no
    // further provider call.
    if (in.primary->closed()) co_return;
    // Wrapped, so the race's result does not flatten the outcome's variant
    // into its own.
    auto answered = co_await (answer_of(in.provider) || stop.cancelled());
    // The race also waits for its losing side to finish, so a quick stop depends on
    // resolve_off_runtime completing upon cancellation, not on the provider returning. A DSN that
    // arrives together with the stop is dropped here and reaches no pool.
    if (answered.index() != 0 || stop.is_cancelled()) co_return;
    ProviderOutcome outcome = std::move(std::get<0>(answered).outcome);
    // ProviderNone matches no branch, so the loop simply goes round to the next tick.
    if (auto* got = std::get_if<ProviderDsn>(&outcome)) {
      // Runs without suspending, so a stop that comes during a rotation takes effect only after
      // the round is complete.
      refresh_once(in, std::move(got->dsn));
    } else if (std::holds_alternative<ProviderFailed>(outcome)) {
      warn("zantoria.credentials.refresh_failed: provider returned an error (redacted); retaining previous credentials");
    } else if (std::holds_alternative<ProviderPanicked>(outcome)) {
      warn("zantoria.credentials.refresh_failed: provider panicked (redacted); retaining previous credentials");
    } else if (std::holds_alternative<ProviderAbandoned>(outcome)) {
      co_return;
    }
  }
}

void spawn_credential_refresh(const asio::any_io_executor& executor, CredentialRefreshInputs inputs,
                              common::async::CancellationToken stop) {
  // The loop races two operations at a time; the strand keeps their handlers from running
  // concurrently when several threads serve the executor.
  asio::co_spawn(asio::make_strand(executor), credential_refresh_loop(std::move(inputs), std::move(stop)),
                 asio::detached);
}

}  // namespace quorvel::zantoria
