// The process-wide asynchronous runtimes of the binding areas, in one table.
//
// Binding objects keep no worker threads of their own: every Runtime (and
// the one configure_from_env builds), the in-memory stores, locks, queues,
// schedulers, pooled SQL stores, event buses and database objects run their
// work on the runtime of their area: made on first use by whichever call
// needs it first, installed once and kept until the process ends. When two
// threads make one at the same time, the loser's runtime is dropped and both
// get the installed one. In a child of fork() the parent's runtime is left
// alone (its threads do not exist there) and a fresh one is made.
//
// Thread safety: may be called from any thread, with or without the
// interpreter lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/async_runtime.hpp"
#include "common/result.hpp"

namespace quorvel::python {

// One entry per runtime; its row in process_runtimes.cpp gives the worker
// count, the name of its threads and how its failure is worded.
enum class ProcessRuntime {
  Core,       // the in-memory stores and registries of core_types
  Infra,      // saga store, in-process task queue, watchdog, auto-configuration
  Durable,    // the pooled SQL stores of durable/
  TaskQueue,  // SqlxTaskQueue
  Lock,       // the distributed locks
  Scheduler,  // WorkflowScheduler administration
  Events,     // InMemoryEventBus and EventBridge operations
  Nats,       // NatsEventBus: its connections, publishes and delivery tasks
  DurableMetering,  // DurableMeteringEngine's de-duplication inserts
  Ovex,             // the trust bindings' ledger walks and exports, the delegation objects' waits
  Enterprise,       // the enterprise objects' waits (tenant registry)
  Engine,           // every Runtime's runs: their wide levels, their callback nodes' Python calls
  Database,         // the database objects: their calls, pools' watchers, monitors and leak scans
  Platform,         // every Vorda: its server, its requests' waits for their Python handlers
  Tamrix,           // the agent framework's objects: LLM client calls, agent runs, tool batches
  Distill,          // GovernedDistiller: its passes, confirms, retrievals and content reads
  Taod,             // TaodRunner and DelegateEngine: their loops and streams' forwarders
  McpClient,        // the MCP client transports and clients: stdio children's pipes, HTTP exchanges
  McpOAuth2,        // OAuth2Client: its token, refresh and revocation exchanges
  Serving,          // InferenceEngine and DefaultAdapterManager: generations, loads, swaps, checksums
};

// The runtime, made on first use. Err: "failed to create the shared <what>
// async runtime: <system error>" (<what> as "core", "\"infra\"",
// "durability", "task-queue", "distributed-lock", "scheduler", "event-bus",
// "NATS event-bus", "\"durable-metering\"", "OVEX", "enterprise",
// "engine", "database", "service-platform", "agent-framework",
// "distillation", "TAOD", "MCP client", "OAuth2Client", "adapter-serving"). A failed
// attempt installs nothing, so the next call tries again.
Result<AsyncRuntime*, std::string> process_runtime(ProcessRuntime which);
// The same runtime for another area that shares it, its failure naming
// `label` in place of the row's own: "failed to create the shared
// <label> async runtime: <system error>".
Result<AsyncRuntime*, std::string> process_runtime(ProcessRuntime which, std::string_view label);
// The runtime as the GuardedRuntime of an object that keeps one: a handle
// owning nothing, since the runtime is never released, so letting the last
// copy go shuts nothing down. What the object started there ends by its
// own signal (a core object's destructor sends it). In a child of fork()
// the handle still names the parent's runtime, so the object's calls raise
// forked_runtime_message. Needs the interpreter lock. nullopt with
// RuntimeError `failure_prefix` + the system error set: the objects' own
// wording from when each made a runtime of its own.
std::optional<GuardedRuntime> process_runtime_guard(
    ProcessRuntime which, std::string_view failure_prefix = "failed to create the async runtime: ");

}  // namespace quorvel::python
