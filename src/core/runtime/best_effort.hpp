// Store calls a run survives failing: a failure is logged and the run goes on.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "common/result.hpp"
#include "core/log_targets.hpp"

namespace quorvel::core {

// Awaits `call`; when it fails, warns `message` on `span` with the fields
// `make_fields()` gives followed by the error's text. The fields are built
// only for a failure. Hands back the call's result either way.
template <class T, class E, class MakeFields>
boost::asio::awaitable<Result<T, E>> best_effort(const common::log::SpanContext& span, std::string_view message,
                                                 MakeFields make_fields, boost::asio::awaitable<Result<T, E>> call) {
  Result<T, E> r = co_await std::move(call);
  if (!r) {
    common::log::Fields fields = make_fields();
    fields.push_back({"error", r.error().to_string()});
    span.warn(kRuntimeTarget, message, std::move(fields));
  }
  co_return std::move(r);
}

}  // namespace quorvel::core
