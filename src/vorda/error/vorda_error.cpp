/*
 * Gives each error its text, code and HTTP status from one table indexed by the kind's number.
 * to_string starts with the row's text and appends the payload by visiting the variant, while code
 * and status read the row directly. The typed kinds are the exception, as their status comes from
 * the payload.
 */
#include "vorda/error/vorda_error.hpp"

#include <array>

namespace quorvel::vorda {

namespace {

using Kind = VordaError::Kind;

struct KindRow {
  std::string_view before;  // the display text before the payload
  std::string_view code;
  // 0 in the two typed rows, where status() answers from the payload before it looks at the row.
  int status;
};

// In Kind order. The walker and typed kinds compose their texts below.
constexpr std::array<KindRow, 18> kRows{{
    {"handler not found: ", "HANDLER_NOT_FOUND", 404},
    {"invalid input: ", "INVALID_INPUT", 400},
    {"missing required parameter: ", "MISSING_PARAM", 400},
    {"duplicate handler name: ", "DUPLICATE_HANDLER", 409},
    {"execution error: ", "EXECUTION_ERROR", 500},
    {"serialization error: ", "SERIALIZATION_ERROR", 400},
    {"server bind error: ", "BIND_ERROR", 500},
    {"MCP protocol error: ", "MCP_ERROR", 400},
    {"plugin error: ", "PLUGIN_ERROR", 500},
    {"configuration error: ", "CONFIG_ERROR", 500},
    {"route conflict: ", "ROUTE_CONFLICT", 409},
    {"authentication required: ", "AUTH_REQUIRED", 401},
    {"insufficient privileges: ", "FORBIDDEN", 403},
    {"nesting depth exceeded (", "DEPTH_EXCEEDED", 400},
    {"fanout exceeded (", "FANOUT_EXCEEDED", 400},
    {"handler-raised typed status ", "TYPED_STATUS", 0},
    {"handler-raised typed status ", "TYPED_STATUS", 0},
    {"internal error: ", "INTERNAL_ERROR", 500},
}};

// The enum's number is the index, so a kind inserted in the enum needs its row at the same
// position, or later kinds take a neighbour's code and status. A number past the last row gives
// null, which each caller handles.
const KindRow* row(Kind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kRows.size() ? &kRows[i] : nullptr;
}

// 404 stays 404, while 99 and 1000 both become 500.
int typed(std::uint16_t status) { return status >= 100 && status <= 999 ? status : 500; }

}  // namespace

std::string VordaError::to_string() const {
  const KindRow* r = row(kind());
  if (r == nullptr) return {};
  std::string out(r->before);
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, Execution>) {
          out += d.error.to_string();
        } else if constexpr (std::is_same_v<D, DepthExceeded>) {
          out += std::to_string(d.limit);
          out += ") while walking ";
          out += d.context;
        } else if constexpr (std::is_same_v<D, FanoutExceeded>) {
          // The row's text opened the parenthesis and this branch closes it: limit 8192 with
          // `array` set reads "fanout exceeded (8192 array elements) while walking ", then the
          // context.
          out += std::to_string(d.limit);
          out += d.array ? " array elements" : " object keys";
          out += ") while walking ";
          out += d.context;
        } else if constexpr (std::is_same_v<D, TypedStatus>) {
          // Prints the status as the handler gave it, so 42 appears here as 42 although status()
          // reports 500.
          out += std::to_string(d.status);
        } else if constexpr (std::is_same_v<D, TypedStatusWithHeaders>) {
          out += std::to_string(d.status);
          out += " with headers";
        } else {
          // Every remaining kind is a Text; a new payload type without a `message` member fails to
          // compile here until it gets its own branch.
          out += d.message;
        }
      },
      detail());
  return out;
}

std::string_view VordaError::code() const noexcept {
  const KindRow* r = row(kind());
  return r == nullptr ? std::string_view("INTERNAL_ERROR") : r->code;
}

int VordaError::status() const noexcept {
  if (const auto* t = get<TypedStatus>()) return typed(t->status);
  if (const auto* t = get<TypedStatusWithHeaders>()) return typed(t->status);
  const KindRow* r = row(kind());
  return r == nullptr ? 500 : r->status;
}

bool VordaError::server_side() const noexcept {
  switch (kind()) {
    case Kind::Execution:
    case Kind::Bind:
    case Kind::Plugin:
    case Kind::Config:
    case Kind::Internal:
      return true;
    // A kind not listed above counts as the client's error, so error_response sends its text to
    // the client and logs nothing.
    default:
      return false;
  }
}

}  // namespace quorvel::vorda
