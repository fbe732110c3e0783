/*
 * Replaces the message of one update error, the QueryBuild error of an empty patch, with the
 * no-updatable-fields message and passes every other outcome through; the coroutine form does the
 * same once the awaited update has finished.
 */
#include "zantoria/express/express_operations.hpp"

#include <string>

#include "zantoria/express/write_statements.hpp"

namespace quorvel::python {

using ::quorvel::zantoria::ZantoriaError;

Result<core::ValueMap, ZantoriaError> one_patch_refusal_text(Result<core::ValueMap, ZantoriaError> out) {
  if (!out) {
    const auto* build = out.error().get<ZantoriaError::QueryBuild>();
    // Matched by message text, so any other QueryBuild error keeps its own.
    if (build != nullptr && build->message == ::quorvel::zantoria::express::kEmptyPatchMessage) {
      return Err(ZantoriaError::query_build(std::string(::quorvel::zantoria::express::kNoUpdatableFieldsMessage)));
    }
  }
  return out;
}

boost::asio::awaitable<Result<core::ValueMap, ZantoriaError>> one_empty_patch_text(
    boost::asio::awaitable<Result<core::ValueMap, ZantoriaError>> op) {
  co_return one_patch_refusal_text(co_await std::move(op));
}

}  // namespace quorvel::python
