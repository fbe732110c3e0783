// VordaError: the one error type of the service platform. Every failure of
// a handler call, a request conversion, a router build or a platform
// service is one of its eighteen kinds; error_response (error_response.hpp)
// turns one into the HTTP answer, with the kind's code and status.
//
// Values are plain and immutable once made; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "core/runtime/runtime_error.hpp"

namespace quorvel::vorda {

struct VordaErrorKinds {
  enum class Kind : std::uint8_t {
    HandlerNotFound,
    InvalidInput,
    MissingParam,
    DuplicateHandler,
    Execution,
    Serialization,
    Bind,
    Mcp,
    Plugin,
    Config,
    RouteConflict,
    Unauthorized,
    Forbidden,
    DepthExceeded,
    FanoutExceeded,
    TypedStatus,
    TypedStatusWithHeaders,
    Internal,
  };
  // The kinds that carry one text share this shape; the tag keeps them apart.
  template <Kind K>
  struct Text {
    std::string message;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using HandlerNotFound = Text<Kind::HandlerNotFound>;
  using InvalidInput = Text<Kind::InvalidInput>;
  using MissingParam = Text<Kind::MissingParam>;
  using DuplicateHandler = Text<Kind::DuplicateHandler>;
  struct Execution {
    core::RuntimeExecutionError error;
  };
  using Serialization = Text<Kind::Serialization>;
  using Bind = Text<Kind::Bind>;
  using Mcp = Text<Kind::Mcp>;
  using Plugin = Text<Kind::Plugin>;
  using Config = Text<Kind::Config>;
  using RouteConflict = Text<Kind::RouteConflict>;
  using Unauthorized = Text<Kind::Unauthorized>;
  using Forbidden = Text<Kind::Forbidden>;
  struct DepthExceeded {
    std::string context;
    std::uint64_t limit = 0;
    friend bool operator==(const DepthExceeded&, const DepthExceeded&) = default;
  };
  struct FanoutExceeded {
    std::string context;
    std::uint64_t limit = 0;
    bool array = false;  // false: object keys
    friend bool operator==(const FanoutExceeded&, const FanoutExceeded&) = default;
  };
  struct TypedStatus {
    std::string body;
    std::uint16_t status = 0;
    friend bool operator==(const TypedStatus&, const TypedStatus&) = default;
  };
  struct HeaderPair {
    std::string name;
    std::string value;
    friend bool operator==(const HeaderPair&, const HeaderPair&) = default;
  };
  struct TypedStatusWithHeaders {
    std::vector<HeaderPair> headers;
    std::string body;
    std::uint16_t status = 0;
    friend bool operator==(const TypedStatusWithHeaders&, const TypedStatusWithHeaders&) = default;
  };
  using Internal = Text<Kind::Internal>;

  using Detail = std::variant<HandlerNotFound, InvalidInput, MissingParam, DuplicateHandler, Execution, Serialization,
                              Bind, Mcp, Plugin, Config, RouteConflict, Unauthorized, Forbidden, DepthExceeded,
                              FanoutExceeded, TypedStatus, TypedStatusWithHeaders, Internal>;
  static constexpr std::string_view kKindNames[] = {
      "HandlerNotFound", "InvalidInput",  "MissingParam", "DuplicateHandler", "Execution",      "Serialization",
      "Bind",            "Mcp",           "Plugin",       "Config",           "RouteConflict",  "Unauthorized",
      "Forbidden",       "DepthExceeded", "FanoutExceeded", "TypedStatus",    "TypedStatusWithHeaders", "Internal"};
};

class VordaError : public common::ErrorBase<VordaErrorKinds> {
 public:
  static VordaError handler_not_found(std::string name) { return VordaError(HandlerNotFound{std::move(name)}); }
  static VordaError invalid_input(std::string message) { return VordaError(InvalidInput{std::move(message)}); }
  static VordaError missing_param(std::string name) { return VordaError(MissingParam{std::move(name)}); }
  static VordaError duplicate_handler(std::string name) { return VordaError(DuplicateHandler{std::move(name)}); }
  static VordaError execution(core::RuntimeExecutionError error) { return VordaError(Execution{std::move(error)}); }
  static VordaError serialization(std::string message) { return VordaError(Serialization{std::move(message)}); }
  static VordaError bind(std::string message) { return VordaError(Bind{std::move(message)}); }
  static VordaError mcp(std::string message) { return VordaError(Mcp{std::move(message)}); }
  static VordaError plugin(std::string message) { return VordaError(Plugin{std::move(message)}); }
  static VordaError config(std::string message) { return VordaError(Config{std::move(message)}); }
  static VordaError route_conflict(std::string message) { return VordaError(RouteConflict{std::move(message)}); }
  static VordaError unauthorized(std::string message) { return VordaError(Unauthorized{std::move(message)}); }
  static VordaError forbidden(std::string message) { return VordaError(Forbidden{std::move(message)}); }
  static VordaError depth_exceeded(std::string context, std::uint64_t limit) {
    return VordaError(DepthExceeded{std::move(context), limit});
  }
  static VordaError fanout_exceeded(std::string context, std::uint64_t limit, bool array) {
    return VordaError(FanoutExceeded{std::move(context), limit, array});
  }
  static VordaError typed_status(std::string body, std::uint16_t status) {
    return VordaError(TypedStatus{std::move(body), status});
  }
  static VordaError typed_status_with_headers(std::vector<HeaderPair> headers, std::string body, std::uint16_t status) {
    return VordaError(TypedStatusWithHeaders{std::move(headers), std::move(body), status});
  }
  static VordaError internal(std::string message) { return VordaError(Internal{std::move(message)}); }

  // The display text: "handler not found: greet", "nesting depth exceeded
  // (256) while walking handler response", "execution error: <the runtime
  // error's text>", ... Never fails.
  std::string to_string() const;
  // The machine-readable code of the kind: "HANDLER_NOT_FOUND",
  // "AUTH_REQUIRED" for Unauthorized, "TYPED_STATUS" for both typed kinds.
  std::string_view code() const noexcept;
  // The kind's HTTP status; the typed kinds give their own when it lies in
  // 100..999, else 500.
  int status() const noexcept;
  // Execution, Bind, Plugin, Config and Internal: failures of the server
  // itself, whose text stays out of the answer.
  bool server_side() const noexcept;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::vorda
