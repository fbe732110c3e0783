// The parameters of the express objects' data methods as one typed list:
// a method's signature is a row of these parameters, and one routine
// converts the arguments of any row into the owned values of a CallArgs,
// so that the operation can outlive the Python call that made it (a
// Ctrl-C'd wait, an awaitable run later).
//
//   constexpr ExpressRow kCreate = express_row<Arg::model, Arg::data>("ZantoriaExpress.create()", "create");
//   frame::MethodCall<PyZantoriaExpress, kMaxArgs> call;
//   CallArgs a;
//   if (!begin_call(call, kCreate, self, args, nargs, kwnames, a)) return nullptr;
//   ... ex.create(std::move(a.model), std::move(a.data), std::move(a.write)) ...
//
// The arguments are read in signature order, each by its parameter's own
// check (the same for every method that takes it); the id, a data dict's
// contents and a list's dicts are converted last, after the deprecation
// warning of a row that names its replacement, so a warning filter that
// raises stops the call before any value is converted. A row with
// AggregateSpecs refuses an empty sequence last ("<op> requires at least
// one AggregateSpec").
//
// Need the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/value/value.hpp"
#include "convert/row_dicts.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "zantoria/express/aggregate.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/list.hpp"

namespace quorvel::python {

// Every parameter a data method may have, with the Python parameter it is
// (name, and for an optional one its default).
enum class Arg : std::uint8_t {
  model,            // model_name: str
  id,               // id: any value
  data,             // data: dict
  tenant,           // tenant_id: str
  validate,         // validate: bool
  scope,            // scope: WriteScope
  include_deleted,  // include_deleted=False: bool (a NumPy bool too), never None
  items,            // items: list of dicts
  records,          // records: list of dicts
  conflict,         // conflict_columns=None: sequence of str
  update_filter,    // filter=None: sequence of FilterCondition
  delete_filter,    // filter: sequence of FilterCondition
  updates,          // updates=None: dict, refused when missing ("<op> requires an updates dict")
  filters,          // filters=None: sequence of FilterCondition
  order_by,         // order_by=None: str
  order_dir,        // order_dir=None: str
  limit,            // limit=None: int (64 bits; -1 is a value, a float a TypeError)
  offset,           // offset=None: int
  group_by,         // group_by: str (count_by, sum_by)
  sum_field,        // field: str (sum_by)
  specs,            // specs: sequence of AggregateSpec (aggregate)
  group_columns,    // group_by: sequence of str (aggregate)
};

constexpr frame::Param param_of(Arg arg) {
  switch (arg) {
    case Arg::model: return {"model_name"};
    case Arg::id: return {"id"};
    case Arg::data: return {"data"};
    case Arg::tenant: return {"tenant_id"};
    case Arg::validate: return {"validate"};
    case Arg::scope: return {"scope"};
    case Arg::include_deleted: return {"include_deleted", false, "False"};
    case Arg::items: return {"items"};
    case Arg::records: return {"records"};
    case Arg::conflict: return {"conflict_columns", false};
    case Arg::update_filter: return {"filter", false};
    case Arg::delete_filter: return {"filter"};
    case Arg::updates: return {"updates", false};
    case Arg::filters: return {"filters", false};
    case Arg::order_by: return {"order_by", false};
    case Arg::order_dir: return {"order_dir", false};
    case Arg::limit: return {"limit", false};
    case Arg::offset: return {"offset", false};
    case Arg::group_by: return {"group_by"};
    case Arg::sum_field: return {"field"};
    case Arg::specs: return {"specs"};
    case Arg::group_columns: return {"group_by"};
  }
  return {"?"};
}

// The most parameters a row has (list_with_tenant).
inline constexpr std::size_t kMaxArgs = 8;

// One method: its Python name, the operation its errors name ("create
// failed: ..."; the name itself but for the coroutine methods), its
// signature and parameters, and for a deprecated tenant form the scoped
// method its warning names.
struct ExpressRow {
  const char* name;
  const char* op;
  frame::Signature sig;
  std::span<const Arg> args;
  const char* replacement = nullptr;

  // The same row with its parameters from the `n`-th on keyword-only.
  constexpr ExpressRow keyword_only_from(std::size_t n) const {
    ExpressRow row = *this;
    row.sig.max_positional = n;
    return row;
  }
};

template <Arg... A>
struct ArgList {
  static_assert(sizeof...(A) <= kMaxArgs);
  static constexpr Arg args[] = {A...};
  static constexpr frame::Param params[] = {param_of(A)...};
};

// The row of a method with parameters A..., every one also by position.
template <Arg... A>
constexpr ExpressRow express_row(const char* full_name, const char* name, const char* op = nullptr,
                                 const char* replacement = nullptr) {
  return {name, op != nullptr ? op : name, frame::Signature{full_name, ArgList<A...>::params, sizeof...(A)},
          ArgList<A...>::args, replacement};
}

// The converted arguments of one call. The tenant of a tenant form and a
// WriteScope's tenant and classification land in `write`, whose tenant the
// reads and scoped calls take too.
struct CallArgs {
  std::string model;
  core::Value id;
  core::ValueMap data;  // data, or a bulk update's updates
  // A bulk create's items (flat when they can be), a bulk upsert's records.
  ::quorvel::zantoria::express::BulkRecords items;
  // Their value objects when they are flat, held for as long as the batch.
  std::shared_ptr<const HeldObjects> item_objects;
  std::optional<std::vector<std::string>> conflict;
  std::optional<std::vector<::quorvel::zantoria::express::FilterCondition>> filters;
  ::quorvel::zantoria::express::ListQuery list;  // its filters are `filters`
  ::quorvel::zantoria::express::AggregateQuery aggregate;
  ::quorvel::zantoria::express::WriteOptions write;
  bool include_deleted = false;

  ::quorvel::zantoria::express::ReadOptions read_options() const { return {write.tenant_id, include_deleted}; }
  ::quorvel::zantoria::express::ScopeOptions scope_options() const { return {write.tenant_id}; }
  // The listing with its filters.
  ::quorvel::zantoria::express::ListQuery list_query() && {
    list.filters = std::move(filters);
    return std::move(list);
  }
};

// The arguments of `row`, given[i] for its i-th parameter (nullptr when
// omitted), converted into `out` as described above.
bool args_from_py(PyObject* const* given, const ExpressRow& row, CallArgs& out);

// Parse against the row's signature, borrow the object, then args_from_py.
template <class Call>
bool begin_call(Call& call, const ExpressRow& row, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, CallArgs& out) {
  return call.begin(row.sig, self, args, nargs, kwnames) && args_from_py(call.args(), row, out);
}

// The deprecation warning of a tenant-form write: DeprecationWarning naming
// `method` and its scoped `replacement`. False when issuing it raised.
bool warn_deprecated_tenant_method(const char* method, const char* replacement);

}  // namespace quorvel::python
