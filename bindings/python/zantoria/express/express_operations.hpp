// The operations the data methods of the express objects run, one per
// express operation whatever the row (a write's plain, tenant and scoped
// forms differ only in the options their arguments filled), and the
// conversions of their answers. Shared by ZantoriaExpress, its coroutine
// methods and ZantoriaExpressSync.
//
//   express_ops::create(ex, a)   // ex.create(model, data, a.write)
//
// An operation takes what it needs out of the CallArgs. The conversions
// need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/sql/row_sink.hpp"
#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express/express_params.hpp"

namespace quorvel::python {

// An update's outcome as Python callers see it: the empty patch is refused
// with the text of a patch that names only protected columns (to them both
// leave nothing an update may write).
Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError> one_patch_refusal_text(
    Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError> out);
boost::asio::awaitable<Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError>> one_empty_patch_text(
    boost::asio::awaitable<Result<core::ValueMap, ::quorvel::zantoria::ZantoriaError>> op);

namespace express_ops {

using Express = ::quorvel::zantoria::ZantoriaExpress;

inline auto create(Express& ex, CallArgs& a) {
  return ex.create(std::move(a.model), std::move(a.data), std::move(a.write));
}
inline auto read(Express& ex, CallArgs& a) { return ex.read(std::move(a.model), std::move(a.id), a.read_options()); }
inline auto update(Express& ex, CallArgs& a) {
  return one_empty_patch_text(ex.update(std::move(a.model), std::move(a.id), std::move(a.data), std::move(a.write)));
}
inline auto delete_(Express& ex, CallArgs& a) {
  return ex.delete_(std::move(a.model), std::move(a.id), a.scope_options());
}
inline auto restore(Express& ex, CallArgs& a) {
  return ex.restore(std::move(a.model), std::move(a.id), a.scope_options());
}
inline auto upsert(Express& ex, CallArgs& a) {
  return ex.upsert(std::move(a.model), std::move(a.data), std::move(a.write));
}
inline auto list(Express& ex, CallArgs& a) {
  auto options = a.read_options();
  return ex.list(std::move(a.model), std::move(a).list_query(), std::move(options));
}
inline auto count(Express& ex, CallArgs& a) {
  return ex.count(std::move(a.model), std::move(a.filters), a.read_options());
}
inline auto aggregate(Express& ex, CallArgs& a) {
  return ex.aggregate(std::move(a.model), std::move(a.aggregate), std::move(a.filters), a.scope_options());
}
inline auto bulk_create(Express& ex, CallArgs& a) {
  return ex.bulk_create(std::move(a.model), std::move(a.items), std::move(a.write));
}
// The inserted rows go to `rows` (the answer is then empty).
inline auto bulk_create_into(Express& ex, CallArgs& a, std::shared_ptr<common::sql::RowSink> rows) {
  return ex.bulk_create(std::move(a.model), std::move(a.items), std::move(a.write), std::move(rows));
}
inline auto bulk_update(Express& ex, CallArgs& a) {
  return ex.bulk_update(std::move(a.model), std::move(a.filters), std::move(a.data), std::move(a.write));
}
// The filter of a bulk delete is required: its row always fills it.
inline auto bulk_delete(Express& ex, CallArgs& a) {
  return ex.bulk_delete(std::move(a.model),
                        std::move(a.filters).value_or(std::vector<::quorvel::zantoria::express::FilterCondition>{}),
                        a.scope_options());
}
inline auto bulk_upsert(Express& ex, CallArgs& a) {
  return ex.bulk_upsert(std::move(a.model), std::move(a.items), std::move(a.conflict), std::move(a.write));
}

}  // namespace express_ops

inline PyObject* row_or_none(const std::optional<core::ValueMap>& row) {
  return row ? record_to_dict(*row) : frame::none();
}
inline PyObject* changed_flag(bool changed) { return frame::boolean(changed); }
inline PyObject* count_to_py(std::int64_t n) { return PyLong_FromLongLong(n); }

}  // namespace quorvel::python
