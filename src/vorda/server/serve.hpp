// serve: turns a configured platform into a running HTTP server and back.
// In one fixed sequence it logs what it is about to serve, installs the
// process-wide metrics registry (first wins), wires the scheduler and the
// event subscriptions, runs the startup hooks, starts the background
// services, builds the router, binds "host:port", serves until `shutdown`
// completes, drains the requests in flight within
// graceful_shutdown_timeout_secs, stops the services and runs the shutdown
// hooks.
//
//   asio::co_spawn(io, serve(std::move(vorda), on_sigterm()), on_done);
//
// Outcome: success once drained (or once the budget ran out: the requests
// still in flight are then abandoned); VordaError::Bind "failed to bind to
// <host:port>: <error>" when no resolved address can be bound ("could not
// resolve to any address" when none resolves); the Internal error of a
// service that fails to start; the router's own VordaError. A failure to
// start a service or build the router first stops the services already
// started, without running the shutdown hooks; after a bind failure the
// services are stopped and the shutdown hooks run. The event subscriptions
// end when serve gives its outcome.
//
// Log events (level, target, message): INFO quorvel_vorda::vorda "Vorda
// starting", "registered handler", "custom router mounted",
// "vorda.lifespan.startup", "vorda.lifespan.shutdown"; DEBUG
// quorvel_vorda::vorda for a metrics registry already installed; INFO
// quorvel_vorda::server "Vorda server started" (address), "shutdown signal
// received, beginning graceful shutdown", "Vorda server stopped"; WARN
// "graceful shutdown exceeded its timeout; stopped waiting for in-flight
// requests" (timeout_secs); DEBUG for a zero budget, and for a shutdown
// future that ended by throwing (the server then serves on until serve is
// cancelled).
//
// Thread safety: awaited on the asio io_context that is to run the server
// (any number of threads may run it); the platform is consumed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/platform/vorda.hpp"

namespace quorvel::vorda::server {

// `shutdown` completes, at most once, when the server is to stop; it runs
// as a task of its own.
boost::asio::awaitable<Result<void, VordaError>> serve(Vorda vorda, boost::asio::awaitable<void> shutdown);

}  // namespace quorvel::vorda::server
