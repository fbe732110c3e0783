/*
 * Pins what a VordaError shows to the outside: the position of its kind, its display text, its
 * code and its HTTP status. One table holds a row for each kind in enum order, and a loop compares
 * each row's index and fields with the error it built. A second test looks at the statuses a
 * handler chooses itself, including numbers that cannot be sent as a status.
 */
#include "vorda/error/vorda_error.hpp"

#include <gtest/gtest.h>

namespace quorvel::vorda {
namespace {

using K = VordaError::Kind;

// The expected side of one table row. The string views point at literals, so they stay valid for
// the whole test.
struct Row {
  VordaError error;
  K kind;
  std::string_view text;
  std::string_view code;
  int status;
};

// The platform's error table, in kind order: the kind's index, its display
// text, its code and the HTTP status it answers with.
TEST(VordaError, EveryKindKeepsItsPlaceTextCodeAndStatus) {
  // Row order is part of the check: the row at index i must have the kind numbered i, so a new
  // kind needs its row at the same place as in the enum.
  const Row rows[] = {
      {VordaError::handler_not_found("h"), K::HandlerNotFound, "handler not found: h", "HANDLER_NOT_FOUND", 404},
      {VordaError::invalid_input("i"), K::InvalidInput, "invalid input: i", "INVALID_INPUT", 400},
      {VordaError::missing_param("m"), K::MissingParam, "missing required parameter: m", "MISSING_PARAM", 400},
      {VordaError::duplicate_handler("d"), K::DuplicateHandler, "duplicate handler name: d", "DUPLICATE_HANDLER", 409},
      {VordaError::execution(core::RuntimeExecutionError::cancelled()), K::Execution,
       "execution error: workflow execution was cancelled", "EXECUTION_ERROR", 500},
      {VordaError::serialization("s"), K::Serialization, "serialization error: s", "SERIALIZATION_ERROR", 400},
      {VordaError::bind("b"), K::Bind, "server bind error: b", "BIND_ERROR", 500},
      {VordaError::mcp("x"), K::Mcp, "MCP protocol error: x", "MCP_ERROR", 400},
      {VordaError::plugin("p"), K::Plugin, "plugin error: p", "PLUGIN_ERROR", 500},
      {VordaError::config("c"), K::Config, "configuration error: c", "CONFIG_ERROR", 500},
      {VordaError::route_conflict("r"), K::RouteConflict, "route conflict: r", "ROUTE_CONFLICT", 409},
      {VordaError::unauthorized("u"), K::Unauthorized, "authentication required: u", "AUTH_REQUIRED", 401},
      {VordaError::forbidden("f"), K::Forbidden, "insufficient privileges: f", "FORBIDDEN", 403},
      {VordaError::depth_exceeded("SSE MCP tools/call response", 256), K::DepthExceeded,
       "nesting depth exceeded (256) while walking SSE MCP tools/call response", "DEPTH_EXCEEDED", 400},
      {VordaError::fanout_exceeded("MCP/HTTP arguments", 1024, false), K::FanoutExceeded,
       "fanout exceeded (1024 object keys) while walking MCP/HTTP arguments", "FANOUT_EXCEEDED", 400},
      {VordaError::typed_status("b", 418), K::TypedStatus, "handler-raised typed status 418", "TYPED_STATUS", 418},
      {VordaError::typed_status_with_headers({{"x", "1"}}, "b", 201), K::TypedStatusWithHeaders,
       "handler-raised typed status 201 with headers", "TYPED_STATUS", 201},
      {VordaError::internal("n"), K::Internal, "internal error: n", "INTERNAL_ERROR", 500},
  };
  // Ties the table to the kind names, so a kind that gets a name but no row fails before the loop
  // runs.
  ASSERT_EQ(std::size(rows), std::size(VordaError::kKindNames));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(static_cast<std::size_t>(r.error.kind()), i) << r.text;
    EXPECT_EQ(r.error.kind(), r.kind) << r.text;
    EXPECT_EQ(r.error.to_string(), r.text);
    EXPECT_EQ(r.error.code(), r.code) << r.text;
    EXPECT_EQ(r.error.status(), r.status) << r.text;
    // For these rows server_side() agrees with status 500. The two typed rows carry 418 and 201
    // and therefore count as not server side.
    EXPECT_EQ(r.error.server_side(), r.status == 500) << r.text;
  }
}

// Numbers from 100 to 999 pass through unchanged, and those outside become 500. The cases sit on
// both edges: 99 and 1000 are replaced, 100 and 999 are kept.
TEST(VordaError, TypedStatusesOutsideTheRangeAnswer500) {
  const std::pair<std::uint16_t, int> cases[] = {{1000, 500}, {99, 500}, {100, 100}, {999, 999}, {418, 418}};
  for (const auto& [carried, status] : cases) {
    EXPECT_EQ(VordaError::typed_status("", carried).status(), status) << carried;
    EXPECT_EQ(VordaError::typed_status_with_headers({}, "", carried).status(), status) << carried;
  }
  // The status answered here is 500, yet server_side() stays false: it does not simply follow the
  // status that goes out, so the equality seen in the table holds only for statuses within the
  // range.
  EXPECT_FALSE(VordaError::typed_status("", 1000).server_side());
}

}  // namespace
}  // namespace quorvel::vorda
