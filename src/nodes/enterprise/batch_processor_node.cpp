// BatchProcessorNode: items processed in consecutive batches, each item a
// task of its own on the runtime that executes the node, at most
// `concurrency` of them at work at once (a fair semaphore), outcomes
// recorded in item order whatever order the tasks end in, and the three
// error strategies (continue, stop, retry with doubling pauses).
//
// The semaphore's permits and the tasks alive at once are bounded by the
// batch's item count, so a huge `concurrency` or `batch_size` costs nothing
// extra. On a stop the tasks of the batch still running are left to end on
// their own; their outcomes are not collected.
#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/notifier.hpp"
#include "common/async/semaphore.hpp"
#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::enterprise {

namespace batch_detail {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;
using ItemOutcome = Result<Value, std::string>;

EntTypeSpec spec() {
  return {"BatchProcessorNode",
          "Process items in configurable batches with concurrency control and error strategies",
          {"enterprise", "batch", "processing", "concurrency"},
          {
              {"items", ParamType::array(K::Any), "Items to process", true},
              {"batch_size", K::Integer, "Number of items per batch (default: 100)"},
              {"concurrency", K::Integer, "Max concurrent batches (default: 4)"},
              {"on_error", K::String, "Error strategy: continue, stop, or retry"},
              {"retry_attempts", K::Integer, "Retry attempts per failed item (default: 3)"},
          },
          {
              {"processed", K::Integer, "Number of successfully processed items"},
              {"failed", K::Integer, "Number of failed items"},
              {"results", ParamType::array(K::Any), "Results from processing"},
              {"errors", ParamType::array(K::Object), "Error details for failed items"},
              {"duration_ms", K::Integer, "Total processing time in milliseconds"},
              {"throughput_ops_per_sec", K::Float, "Items processed per second"},
          }};
}

// Per-node settings, used by execute for each value its inputs do not give. The factory refuses a
// batch_size or concurrency below 1; a negative retry_attempts is accepted there and raised to 0
// in execute.
struct BatchConfig {
  std::int64_t batch_size = 100;
  std::int64_t concurrency = 4;
  std::string on_error = "continue";
  std::int64_t retry_attempts = 3;
};

// One batch's outcome slots, shared with its tasks: a task fills its slot
// and wakes the collector, which reads the slots in item order.
struct BatchSlots {
  // Guards both slots and awaited. They must be read and changed together, or a fill could miss
  // that the collector has just begun to wait for it.
  std::mutex mutex;
  // An empty optional means the item has not ended yet. The size is fixed at construction, one
  // slot per item of the batch.
  std::vector<std::optional<ItemOutcome>> slots;
  // The slot the collector waits for: only its filling wakes the collector,
  // so a batch costs a few wake-ups rather than one per item.
  std::size_t awaited = 0;
  // A fill may notify after the collector has released the mutex but before it waits, so this
  // relies on a notification being kept until someone waits for it.
  common::async::Notifier filled;
  explicit BatchSlots(std::size_t n) : slots(n) {}
};

// Runs one item under a permit and returns its outcome. The parameters are taken by value because
// the coroutine can outlive the scope that spawned it. The permit is a local, so a retrying item
// keeps it through its pauses and other items cannot use it meanwhile.
asio::awaitable<ItemOutcome> run_batch_item(Value item, std::string strategy, std::int64_t retries,
                                            std::shared_ptr<common::async::Semaphore> semaphore) {
  // A free permit is taken without the waiting path's coroutine frame.
  auto permit = semaphore->try_acquire(1);
  if (!permit) permit = co_await semaphore->acquire(1);
  if (!permit) co_return Err(std::string("semaphore closed"));
  // Any strategy text other than "retry" means a single attempt; "stop" is acted on by the
  // collector in execute, not here.
  if (strategy != "retry") co_return process_batch_item(item);
  // retries counts the attempts after the first. With retries = 3 a null item is tried four times,
  // with pauses of 1, 2 and 4 ms between, and the last error is returned.
  for (std::int64_t attempt = 0;; ++attempt) {
    ItemOutcome outcome = process_batch_item(item);
    if (outcome || attempt >= retries) co_return outcome;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // The exponent is capped at 6, so from the seventh pause on each one lasts 64 ms, and a large
    // retry count cannot shift past the width of the integer.
    pause.expires_after(std::chrono::milliseconds(1LL << std::min<std::int64_t>(attempt, 6)));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Stores an outcome and wakes the collector if it is waiting for this slot. Both the normal end of
// a task and the completion handler for a thrown exception come through here.
void fill_slot(BatchSlots& batch, std::size_t i, ItemOutcome outcome) {
  bool wake = false;
  {
    std::lock_guard lock(batch.mutex);
    batch.slots[i] = std::move(outcome);
    // Compared under the same lock as the store: either the collector finds the slot filled, or
    // this sees the index it has set. Since awaited starts at 0, filling slot 0 notifies even
    // before the collector has looked.
    wake = i == batch.awaited;
  }
  // Notified after the lock is released, so the woken collector does not at once block on the
  // mutex.
  if (wake) batch.filled.notify_one();
}

// Holds its own share of the batch, so the slots stay valid for a task that ends after a stop has
// made execute return.
asio::awaitable<void> run_into_slot(std::shared_ptr<BatchSlots> batch, std::size_t i, Value item,
                                    std::string strategy, std::int64_t retries,
                                    std::shared_ptr<common::async::Semaphore> semaphore) {
  ItemOutcome outcome = co_await run_batch_item(std::move(item), std::move(strategy), retries, std::move(semaphore));
  fill_slot(*batch, i, std::move(outcome));
}

Value error_entry(const std::string& text) { return Value(ValueMap{{"error", Value(text)}}); }

// Needs a non-null pointer, since rethrowing a null one is undefined; the caller checks first. The
// text is copied into the returned string before the exception object can go away.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

class BatchProcessorNode final : public core::nodes::ParamListNode {
 public:
  explicit BatchProcessorNode(BatchConfig config)
      : core::nodes::ParamListNode(ent_instance_params(spec().inputs), ent_instance_params(spec().outputs)),
        config_(std::move(config)) {}

  std::string_view type_name() const override { return "BatchProcessorNode"; }

  // Spawns one batch, collects its outcomes in order, then starts the next. The state of a run
  // lives in this coroutine's frame and the shared batch, and the config is only read, so one node
  // can serve several executions.
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap in, const core::ExecutionContext&) const override {
    const Value* items_in = in.get("items");
    if (items_in == nullptr) co_return Err(NodeError::missing_input("items"));
    if (items_in->as_array() == nullptr) {
      co_return Err(NodeError::invalid_input("items", "Array", value_debug_text(*items_in)));
    }
    const core::Array items = *items_in->as_array();
    const std::int64_t* bs = security::integer_input(in, "batch_size");
    // A runtime input wins over the config and is clamped rather than refused: a batch_size input
    // of 0 or -5 runs as 1, while the same value in the config fails in the factory.
    const std::int64_t batch_size = std::max<std::int64_t>(bs != nullptr ? *bs : config_.batch_size, 1);
    const std::int64_t* cc = security::integer_input(in, "concurrency");
    const std::int64_t concurrency = std::max<std::int64_t>(cc != nullptr ? *cc : config_.concurrency, 1);
    const core::SharedText* oe = security::string_input(in, "on_error");
    const std::string strategy = oe != nullptr ? oe->str() : config_.on_error;
    const std::int64_t* ra = security::integer_input(in, "retry_attempts");
    const std::int64_t retries = std::max<std::int64_t>(ra != nullptr ? *ra : config_.retry_attempts, 0);

    const auto start = std::chrono::steady_clock::now();
    const std::size_t total = items.size();
    // Compared as unsigned 64-bit before narrowing, so a huge batch_size cannot be cut short by
    // the cast. For 250 items, 100 gives batches of 100, 100 and 50, while 1000 gives one batch of
    // 250.
    const std::size_t per_batch =
        static_cast<std::uint64_t>(batch_size) >= total ? total : static_cast<std::size_t>(batch_size);
    // Batches run one after another, so no more permits than one batch has
    // items can ever be taken.
    const std::size_t permits = std::max<std::size_t>(
        1, std::min<std::uint64_t>(static_cast<std::uint64_t>(concurrency), per_batch));
    auto semaphore = std::make_shared<common::async::Semaphore>(permits);
    const auto ex = co_await asio::this_coro::executor;

    core::Array results;
    core::Array errors;
    results.reserve(total);
    std::int64_t processed = 0;
    std::int64_t failed = 0;
    bool stop = false;
    std::size_t cursor = 0;
    while (cursor < total && !stop) {
      const std::size_t n = std::min(per_batch, total - cursor);
      auto batch = std::make_shared<BatchSlots>(n);
      for (std::size_t i = 0; i < n; ++i) {
        asio::co_spawn(ex, run_into_slot(batch, i, items[cursor + i], strategy, retries, semaphore),
                       [batch, i](std::exception_ptr e) {
                         // A task that throws leaves its slot empty, and the collector would wait
                         // for it forever; the exception is therefore recorded as that item's
                         // failure.
                         if (e) fill_slot(*batch, i, Err("task join error: " + exception_text(e)));
                       });
      }
      cursor += n;
      for (std::size_t i = 0; i < n && !stop; ++i) {
        std::optional<ItemOutcome> outcome;
        for (;;) {
          {
            // Checking the slot and setting awaited form one step under the lock. The lock must be
            // released before the co_await below, because the coroutine may resume on another
            // thread and the filling task needs the mutex.
            std::lock_guard lock(batch->mutex);
            if (batch->slots[i]) {
              outcome = std::move(batch->slots[i]);
              break;
            }
            batch->awaited = i;
          }
          co_await batch->filled.notified();
        }
        // Successes and failures go to separate arrays, so positions in results match the input
        // only while nothing has failed: [1, null, 3] gives two results and one error.
        if (*outcome) {
          results.push_back(std::move(*outcome).value());
          ++processed;
        } else {
          errors.push_back(error_entry(outcome->error()));
          ++failed;
          // Ends both loops. If the second of four items fails under "stop", processed is 1 and
          // failed is 1; the other two are counted in neither, even if they have already ended.
          stop = strategy == "stop";
        }
      }
    }

    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::int64_t duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    double throughput = 0.0;
    // The duration is cut to whole milliseconds, so a run under 1 ms would divide by zero; it
    // reports infinity if anything succeeded, else 0. Only successes count: 250 of them in 500 ms
    // give 500 per second.
    if (duration_ms >= 1) {
      throughput = static_cast<double>(processed) / (static_cast<double>(duration_ms) / 1000.0);
    } else if (processed > 0) {
      throughput = std::numeric_limits<double>::infinity();
    }
    ValueMap out;
    out.insert("duration_ms", Value(duration_ms));
    out.insert("errors", Value(std::move(errors)));
    out.insert("failed", Value(failed));
    out.insert("processed", Value(processed));
    out.insert("results", Value(std::move(results)));
    out.insert("throughput_ops_per_sec", Value(throughput));
    co_return out;
  }

 private:
  BatchConfig config_;
};

}  // namespace batch_detail

// Null is the only input that fails, and the result depends on the item alone.
Result<core::Value, std::string> process_batch_item(const core::Value& item) {
  if (item.is_null()) return Err(std::string("cannot process null item"));
  return core::Value(
      core::ValueMap{{"item", core::json::to_document(item)}, {"status", core::Value("processed")}});
}

// A config key that is absent or of another type leaves the default in place without an error. The
// range checks run on the final values, so they apply to what the node will really use.
std::unique_ptr<core::NodeFactory> make_batch_processor_node_factory() {
  return make_library_factory(ent_metadata(batch_detail::spec()), [](core::ValueMap config) -> core::NodeResult {
    batch_detail::BatchConfig c;
    if (const core::Value* v = config.get("batch_size"); v != nullptr && v->as_integer() != nullptr) {
      c.batch_size = *v->as_integer();
    }
    if (const core::Value* v = config.get("concurrency"); v != nullptr && v->as_integer() != nullptr) {
      c.concurrency = *v->as_integer();
    }
    // The text is not checked against the known strategies; one that is neither "retry" nor "stop"
    // behaves as "continue".
    if (const core::Value* v = config.get("on_error"); v != nullptr && v->as_string() != nullptr) {
      c.on_error = v->as_string()->str();
    }
    if (const core::Value* v = config.get("retry_attempts"); v != nullptr && v->as_integer() != nullptr) {
      c.retry_attempts = *v->as_integer();
    }
    if (c.batch_size < 1) {
      return Err(core::NodeError::invalid_input("batch_size", "positive integer", std::to_string(c.batch_size)));
    }
    if (c.concurrency < 1) {
      return Err(core::NodeError::invalid_input("concurrency", "positive integer", std::to_string(c.concurrency)));
    }
    return std::shared_ptr<const core::Node>(std::make_shared<batch_detail::BatchProcessorNode>(std::move(c)));
  });
}

}  // namespace quorvel::nodes::enterprise
