/*
 * Turns the borrowed Python arguments of one call into the owned values of a CallArgs, in two
 * passes. The first walks the row in order, checks each argument and converts most of them on the
 * spot, setting the id, data and item list aside. The second issues the deprecation warning,
 * converts what was set aside and refuses an empty spec list. The first failure ends the call with
 * false, and the CallArgs may then be partly filled.
 */
#include "zantoria/express/express_params.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "convert/convert.hpp"
#include "frame/binding_helpers.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express/express_bulk.hpp"
#include "zantoria/express/write_scope_class.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::express::AggregateQuery;
using ::quorvel::zantoria::express::FilterCondition;

bool str_arg(PyObject* o, const char* param, std::string& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  // Copied because the view owns nothing, while the CallArgs may outlive the Python string.
  out.assign(text);
  return true;
}

// Missing or None is no filter.
bool optional_filters(PyObject* o, const char* param, CallArgs& out) {
  if (!frame::given(o)) return true;
  std::vector<FilterCondition> conditions;
  if (!filters_from_py(o, param, conditions)) return false;
  out.filters = std::move(conditions);
  return true;
}

// What a parameter's own check reads now; `later` keeps what is converted
// after the others (the id, a dict's contents, a list's dicts).
struct Deferred {
  // Borrowed pointers with no reference taken, for use only while args_from_py runs; null means
  // nothing was set aside.
  PyObject* id = nullptr;
  PyObject* data = nullptr;
  PyObject* items = nullptr;
  const char* items_param = nullptr;
  bool flat_items = false;  // a bulk create's or a bulk upsert's
};

bool read_arg(Arg arg, PyObject* given, const ExpressRow& row, CallArgs& out, Deferred& later) {
  const char* param = param_of(arg).name;
  switch (arg) {
    case Arg::model: return str_arg(given, param, out.model);
    case Arg::id: later.id = given; return true;
    // Only the type is checked here; the contents wait for dict_to_record in args_from_py.
    case Arg::data: later.data = given; return frame::arg_dict(given, param);
    case Arg::tenant: {
      std::string tenant;
      if (!str_arg(given, param, tenant)) return false;
      out.write.tenant_id = std::move(tenant);
      return true;
    }
    case Arg::validate: return frame::arg_bool(given, param, out.write.validate);
    case Arg::scope: return extract_write_scope(given, param, out.write);
    // When omitted, the field keeps its default of false; an explicit None still goes to arg_flag.
    case Arg::include_deleted: return given == nullptr || frame::arg_flag(given, param, out.include_deleted);
    case Arg::items:
    case Arg::records:
      later.items = given;
      later.items_param = param;
      later.flat_items = arg == Arg::items || arg == Arg::records;
      return frame::arg_list(given, param);
    case Arg::conflict:
      // Missing or None leaves `conflict` as nullopt, which stays distinct from a sequence that
      // was given.
      if (frame::given(given)) {
        std::vector<std::string> columns;
        if (!str_sequence_from_py(given, param, columns)) return false;
        out.conflict = std::move(columns);
      }
      return true;
    case Arg::update_filter:
    case Arg::filters: return optional_filters(given, param, out);
    // Unlike the optional filters, None is not skipped here but handed to filters_from_py, so
    // success always leaves `filters` set for bulk_delete.
    case Arg::delete_filter: {
      std::vector<FilterCondition> conditions;
      if (!filters_from_py(given, param, conditions)) return false;
      out.filters = std::move(conditions);
      return true;
    }
    case Arg::updates:
      // The signature lets `updates` be omitted, so a missing value and None are both refused
      // here, with the operation's name in the message.
      if (!frame::given(given)) {
        frame::raise(PyExc_TypeError, std::string(row.op) + " requires an updates dict");
        return false;
      }
      return frame::arg_dict(given, param) && py_dict_to_value_map(given, out.data);
    case Arg::order_by: return zantoria_area::opt_str(given, param, out.list.order_by);
    case Arg::order_dir: return zantoria_area::opt_str(given, param, out.list.order_dir);
    case Arg::limit: return zantoria_area::opt_i64(given, param, out.list.limit);
    case Arg::offset: return zantoria_area::opt_i64(given, param, out.list.offset);
    case Arg::group_by:
      // Keeps the kind right in either parameter order: group_by then sum_field sets CountBy and
      // then SumBy, while sum_field then group_by sets SumBy and leaves it alone.
      if (out.aggregate.kind != AggregateQuery::Kind::SumBy) out.aggregate.kind = AggregateQuery::Kind::CountBy;
      // Makes the single element that the next line writes into.
      out.aggregate.group_columns.resize(1);
      return str_arg(given, param, out.aggregate.group_columns[0]);
    case Arg::sum_field:
      out.aggregate.kind = AggregateQuery::Kind::SumBy;
      return str_arg(given, param, out.aggregate.sum_field);
    case Arg::specs:
      out.aggregate.kind = AggregateQuery::Kind::Aggregate;
      return specs_from_py(given, param, out.aggregate.specs);
    case Arg::group_columns: return str_sequence_from_py(given, param, out.aggregate.group_columns);
  }
  return true;
}

}  // namespace

// `given` must hold one entry for each parameter of the row, null where the argument was omitted.
bool args_from_py(PyObject* const* given, const ExpressRow& row, CallArgs& out) {
  Deferred later;
  bool specs = false;
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    if (!read_arg(row.args[i], given[i], row, out, later)) return false;
    // Remembers that the row takes specs, so that rows without them are not refused below for an
    // empty list.
    specs = specs || row.args[i] == Arg::specs;
  }
  if (row.replacement != nullptr && !warn_deprecated_tenant_method(row.name, row.replacement)) return false;
  if (later.id != nullptr && !py_to_value(later.id, out.id)) return false;
  if (later.data != nullptr && !dict_to_record(later.data, "data", out.data)) return false;
  if (later.items != nullptr) {
    // For op "bulk_create" and parameter "items" this gives "bulk_create items must be dicts".
    const std::string not_a_dict = std::string(row.op) + " " + later.items_param + " must be dicts";
    if (!items_to_records(later.items, not_a_dict.c_str(), later.flat_items, out.items, &out.item_objects)) {
      return false;
    }
  }
  if (specs && out.aggregate.specs.empty()) {
    frame::raise(PyExc_ValueError, std::string(row.op) + " requires at least one AggregateSpec");
    return false;
  }
  return true;
}

// `method` gets the class prefix here, while `replacement` is inserted just as the row spells it.
bool warn_deprecated_tenant_method(const char* method, const char* replacement) {
  return warn_deprecated(std::string("ZantoriaExpress.") + method + " is deprecated \xE2\x80\x94 use " + replacement +
                         " with a WriteScope: replace the trailing `tenant_id` argument with "
                         "`WriteScope(tenant_id=...)`. Warns now, removed in 5.0.0. The two are already ONE "
                         "implementation, so the migration is a rename plus a scope object, never a behaviour "
                         "change (issue #2575).");
}

}  // namespace quorvel::python
