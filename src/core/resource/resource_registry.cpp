/*
 * Keeps keyed resources in a list under an asynchronous lock and closes them at shutdown.
 * shutdown_all() takes the whole list out under the write lock, then works through it from the
 * back: it spawns run_close() for one entry and waits a limited time for the outcome on a channel.
 * The close task reports through that channel, and the waiting side tells it to give up through a
 * cancellation token. The check for a dropped runtime is separate and only counts and logs what is
 * left.
 */
#include "core/resource/resource_registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <stdexcept>
#include <variant>

#include "common/async/cancellation_token.hpp"
#include "common/async/channel.hpp"
#include "common/async/on_strand.hpp"
#include "common/async/timeout.hpp"
#include "common/log.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
namespace async = common::async;
namespace log = common::log;

using CloseResult = Result<void, ResourceError>;

bool cancelled(const asio::cancellation_state& state) noexcept {
  return state.cancelled() != asio::cancellation_type::none;
}

// A close that throws counts as a failed close.
asio::awaitable<CloseResult> guarded_close(std::shared_ptr<Resource> resource) {
  try {
    // Awaited inside the try so that a throw during the close becomes an ordinary result. The ||
    // in run_close() waits for one side to succeed, so an escaping exception would not end the
    // race and the close would look like a timeout.
    co_return co_await resource->close();
  } catch (const std::exception& e) {
    co_return Err(ResourceError(std::string("close threw: ") + e.what()));
  } catch (...) {
    co_return Err(ResourceError("close threw an unknown exception"));
  }
}

// Runs one close in a task of its own, so that a close that does not honour
// cancellation can be left behind instead of holding up the shutdown.
asio::awaitable<void> run_close(std::shared_ptr<Resource> resource, async::CancellationToken abandon,
                                async::Sender<CloseResult> result) {
  using namespace asio::experimental::awaitable_operators;
  // On a strand: the race cancels the loser, which on a runtime of several
  // workers must not run beside the winner's completion.
  auto raced = co_await async::on_strand(guarded_close(std::move(resource)) || abandon.cancelled());
  // Index 0 means the close finished first. If the token won, the waiting side has already given
  // up and nothing is sent. At most one result goes into the channel, so its single slot is
  // enough.
  if (raced.index() == 0) (void)result.try_send(std::move(std::get<0>(raced)));
}

log::Fields resource_fields(const std::string& key, const Resource& resource) {
  return {{"resource_key", key}, {"resource_type", std::string(resource.resource_type())}};
}

}  // namespace

std::string ResourceRegistryError::to_string() const {
  switch (kind()) {
    case Kind::CapacityExceeded:
      return "resource registry capacity exceeded (max " + std::to_string(max_entries()) + " resources)";
    case Kind::Cancelled: break;
  }
  return "resource registration cancelled";
}

ResourceRegistry::ResourceRegistry(std::size_t max_entries, common::async::Clock& clock)
    : max_entries_(max_entries), clock_(&clock) {}

asio::awaitable<Result<std::shared_ptr<Resource>, ResourceRegistryError>> ResourceRegistry::register_resource(
    std::string key, std::shared_ptr<Resource> resource) {
  // Held from the search to the append, so two registrations of the same new key cannot both add
  // an entry.
  auto guard = co_await lock_.write();
  if (!guard) co_return Err(ResourceRegistryError::cancelled());
  for (Entry& entry : entries_) {
    if (entry.key == key) {
      // Replaced in place: the key keeps its shutdown position.
      std::shared_ptr<Resource> previous = std::exchange(entry.resource, std::move(resource));
      entry.key = std::move(key);
      co_return previous;
    }
  }
  // Checked only after the search for the key, so a full registry still accepts a replacement:
  // with a limit of 2 and keys a and b, registering a again succeeds and c is refused.
  if (entries_.size() >= max_entries_) co_return Err(ResourceRegistryError::capacity_exceeded(max_entries_));
  entries_.push_back(Entry{std::move(key), std::move(resource)});
  co_return std::shared_ptr<Resource>();
}

asio::awaitable<std::size_t> ResourceRegistry::count() const {
  auto guard = co_await lock_.read();
  if (!guard) co_return 0;
  co_return entries_.size();
}

asio::awaitable<void> ResourceRegistry::shutdown_all() {
  std::vector<Entry> entries;
  {
    auto guard = co_await lock_.write();
    // Nothing has been taken out yet, so the entries stay registered.
    if (!guard) co_return;
    // Leaves the registry empty at once. A second call made meanwhile finds nothing to close and
    // returns without waiting for this one.
    entries.swap(entries_);
  }
  // Closes run outside the lock, so registration goes on meanwhile.
  const auto executor = co_await asio::this_coro::executor;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const Entry& entry = *it;
    log::debug(kResourceTarget, "Shutting down resource", resource_fields(entry.key, *entry.resource));

    auto channel = async::make_channel<CloseResult>(1);  // capacity 1 cannot be refused
    auto [result_tx, result_rx] = std::move(*channel);
    async::CancellationToken abandon;
    // The task gets its own shared_ptr, so a close left behind still has its resource after the
    // list here is gone.
    asio::co_spawn(executor, run_close(entry.resource, abandon, std::move(result_tx)), asio::detached);

    auto waited = co_await async::timeout(result_rx.recv(), kCloseTimeout, *clock_);
    // Tested before the outcome is looked at; otherwise an interrupted wait could be logged as a
    // timeout or a failed close, and the loop would go on to the next entry.
    if (cancelled(co_await asio::this_coro::cancellation_state)) {
      abandon.cancel();
      co_return;
    }
    if (!waited) {
      abandon.cancel();
      log::Fields fields = resource_fields(entry.key, *entry.resource);
      fields.push_back({"timeout_secs", std::to_string(kCloseTimeout.count())});
      log::warn(kResourceTarget, "Resource close timed out — skipping to next resource", std::move(fields));
      // Does not wait for the abandoned close to stop, so three closes that hang cost about 3 × 30
      // = 90 seconds in all.
      continue;
    }
    // Two layers remain once the wait is known to be in time: the optional says whether a result
    // arrived, and the CloseResult inside it whether the close succeeded.
    std::optional<CloseResult>& closed = *waited;
    // No result at all means the close task was torn down with its context.
    const std::string error = !closed ? std::string("close task ended without a result")
                              : !*closed ? closed->error().to_string()
                                         : std::string();
    if (closed && *closed) continue;
    log::Fields fields = resource_fields(entry.key, *entry.resource);
    fields.push_back({"error", error});
    log::warn(kResourceTarget, "Resource close failed — continuing shutdown", std::move(fields));
  }
  // The handles go only now, after every close has been attempted.
  entries.clear();
}

std::string unreleased_resources_message(std::size_t remaining) {
  return "Runtime dropped without calling shutdown() — " + std::to_string(remaining) +
         " resource(s) may leak. Wait for Runtime::shutdown() to finish before dropping the runtime.";
}

asio::awaitable<void> report_unreleased_resources(std::shared_ptr<ResourceRegistry> registry) {
  // A cancelled wait for the lock counts as 0, so in that case nothing is logged.
  const std::size_t remaining = co_await registry->count();
  if (remaining == 0) co_return;
  log::error(kRuntimeTarget, unreleased_resources_message(remaining),
             {{"remaining_resources", std::to_string(remaining)}});
}

void check_unreleased_resources(std::shared_ptr<ResourceRegistry> registry,
                                std::optional<asio::any_io_executor> current) {
  if (!current || !registry) return;
  // The spawned coroutine holds its own shared_ptr, which keeps the registry alive until the count
  // is done, even if the runtime has gone by then.
  asio::co_spawn(*current, report_unreleased_resources(std::move(registry)), asio::detached);
}

}  // namespace quorvel::core
