#include "bridge/process_runtimes.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "core/runtime/runtime_config.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace {

struct RuntimeRow {
  ProcessRuntime id;
  std::size_t workers;  // 0: one per available CPU
  std::string_view thread_name;
  std::string_view what;  // in "failed to create the shared <what> async runtime"
};

constexpr RuntimeRow kRuntimes[] = {
    {ProcessRuntime::Core, 2, "quorvel-core-runtime", "core"},
    {ProcessRuntime::Infra, 2, "quorvel-infra", "\"infra\""},
    {ProcessRuntime::Durable, 2, "quorvel-durable", "durability"},
    {ProcessRuntime::TaskQueue, 2, "quorvel-taskq", "task-queue"},
    {ProcessRuntime::Lock, 2, "quorvel-lock", "distributed-lock"},
    {ProcessRuntime::Scheduler, 0, "quorvel-scheduler", "scheduler"},
    // The bus operations never wait on anything (delivery only queues for
    // the dispatch thread), so two workers serve any number of publishers.
    {ProcessRuntime::Events, 2, "quorvel-bus-rt", "event-bus"},
    {ProcessRuntime::Nats, 0, "quorvel-nats-rt", "NATS event-bus"},
    {ProcessRuntime::DurableMetering, 2, "quorvel-metering", "\"durable-metering\""},
    // A ledger walk keeps its worker for the whole walk: one worker per CPU
    // lets concurrent walks run side by side.
    {ProcessRuntime::Ovex, 0, "quorvel-ovex", "OVEX"},
    // The tenant registry's operations wait on nothing but its lock, held
    // for one map operation, so two workers serve every registry.
    {ProcessRuntime::Enterprise, 2, "quorvel-enterprise", "enterprise"},
    // Every Runtime shares these workers: a wide level of any run spreads
    // over them, and callback nodes make their Python calls on this
    // runtime's callback threads.
    {ProcessRuntime::Engine, 0, "quorvel-runtime-worker", "engine"},
    // A database call holds a worker while its coroutine runs (the
    // statements themselves run on the pools' threads): one worker per CPU
    // lets the calls of every database object run side by side.
    {ProcessRuntime::Database, 0, "quorvel-db", "database"},
    // A server's requests wait here while their Python calls run on the
    // callback threads, so no worker ever holds the interpreter lock; one
    // worker per CPU serves every platform object of the process.
    {ProcessRuntime::Platform, 0, "quorvel-vorda-rt", "service-platform"},
    // An LLM request waits on the network without holding its worker, so
    // a few workers serve every client, agent and tool batch.
    {ProcessRuntime::Tamrix, 4, "quorvel-tamrix", "agent-framework"},
    // A distiller's call waits on the model and the store without holding
    // its worker, so a few workers serve every distiller.
    {ProcessRuntime::Distill, 4, "quorvel-distill", "distillation"},
    // A loop waits on its LLM and tools without holding its worker, and a
    // stream's forwarder awaits room instead of blocking, so a few workers
    // serve every runner and stream.
    {ProcessRuntime::Taod, 4, "quorvel-taod", "TAOD"},
    // A stdio child's pipes belong to this runtime's I/O, so every client of
    // a transport runs here; one worker per CPU, as the client's default.
    {ProcessRuntime::McpClient, 0, "quorvel-mcp-client", "MCP client"},
    {ProcessRuntime::McpOAuth2, 0, "quorvel-mcp-oauth2", "OAuth2Client"},
    // A generation waits on its model runtime, a batch's tasks on their
    // permits and a hot swap on its drain timer, none holding a worker; a
    // checksum reads on the blocking pool. A few workers serve every engine
    // and adapter manager.
    {ProcessRuntime::Serving, 4, "quorvel-serving", "adapter-serving"},
};
constexpr std::size_t kRuntimeCount = std::size(kRuntimes);

// A row's place in the table is its enumerator's value, so a lookup is an
// index and every runtime has its own slot.
constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < kRuntimeCount; ++i) {
    if (static_cast<std::size_t>(kRuntimes[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_enum_order(), "kRuntimes must list every ProcessRuntime once, in declaration order");

std::array<std::atomic<AsyncRuntime*>, kRuntimeCount> g_slots{};

// Installs the row's runtime in `slot` once. A slot holding a runtime made
// before a fork gets a fresh one; the parent's holder is never released, so
// it stays, unused. The worker count is worked out only when a runtime is
// made: counting the CPUs reads files, which every call would pay.
Result<AsyncRuntime*, std::string> install_once(std::atomic<AsyncRuntime*>& slot, const RuntimeRow& row) {
  for (;;) {
    AsyncRuntime* expected = slot.load(std::memory_order_acquire);
    if (expected != nullptr && !expected->forked_away()) return expected;
    const std::size_t workers = row.workers != 0 ? row.workers : core::available_cpus();
    auto made = make_shared_runtime(workers, row.thread_name);
    if (!made) return Err(std::move(made.error()));
    std::shared_ptr<AsyncRuntime> rt = std::move(*made);
    if (slot.compare_exchange_strong(expected, rt.get(), std::memory_order_acq_rel)) {
      static_cast<void>(new std::shared_ptr<AsyncRuntime>(std::move(rt)));  // the winner is never released
    }
    // A losing runtime is released here, through defer_drop.
  }
}

}  // namespace

Result<AsyncRuntime*, std::string> process_runtime(ProcessRuntime which, std::string_view label) {
  const auto index = static_cast<std::size_t>(which);
  auto rt = install_once(g_slots[index], kRuntimes[index]);
  if (!rt) {
    return Err("failed to create the shared " + std::string(label) + " async runtime: " + rt.error());
  }
  return *rt;
}

Result<AsyncRuntime*, std::string> process_runtime(ProcessRuntime which) {
  return process_runtime(which, kRuntimes[static_cast<std::size_t>(which)].what);
}

std::optional<GuardedRuntime> process_runtime_guard(ProcessRuntime which, std::string_view failure_prefix) {
  auto rt = install_once(g_slots[static_cast<std::size_t>(which)], kRuntimes[static_cast<std::size_t>(which)]);
  if (!rt) {
    frame::raise(PyExc_RuntimeError, std::string(failure_prefix) + rt.error());
    return std::nullopt;
  }
  return GuardedRuntime::unowned(**rt);
}

}  // namespace quorvel::python
