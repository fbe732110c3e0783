#include "zantoria/express/express_queries.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zantoria/area_support.hpp"
#include "zantoria/express/express_args.hpp"
#include "zantoria/express/express_call.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::ZantoriaExpress;
using ::quorvel::zantoria::express::AggregateQuery;
using ::quorvel::zantoria::express::FilterCondition;
using ::quorvel::zantoria::express::ListQuery;
using ::quorvel::zantoria::express::ReadOptions;
using ::quorvel::zantoria::express::ScopeOptions;
using Filters = std::optional<std::vector<FilterCondition>>;
using Tenant = std::optional<std::string>;

using Call = frame::MethodCall<PyZantoriaExpress, 8>;
using zantoria_area::opt_i64;
using zantoria_area::opt_str;

// The optional arguments: missing or None is absent.
bool opt_filters(PyObject* o, Filters& out) {
  if (!frame::given(o)) return true;
  std::vector<FilterCondition> conditions;
  if (!filters_from_py(o, "filters", conditions)) return false;
  out = std::move(conditions);
  return true;
}

// The tenant of a twin, as given: its blankness is the operation's rule.
bool tenant_arg(PyObject* o, Tenant& out) {
  std::string_view text;
  if (!frame::arg_str(o, "tenant_id", text)) return false;
  out.emplace(text);
  return true;
}

// What list and count read first: model_name, then a twin's tenant; `at`
// is the position of the arguments after them.
struct Lead {
  std::string_view model;
  Tenant tenant;
  std::size_t at = 1;
};

bool begin_lead(Call& call, const frame::Signature& sig, bool with_tenant, PyObject* self, PyObject* const* args,
                Py_ssize_t nargs, PyObject* kwnames, Lead& lead) {
  lead.at = with_tenant ? 2 : 1;
  return call.begin(sig, self, args, nargs, kwnames) && frame::arg_str(call[0], "model_name", lead.model) &&
         (!with_tenant || tenant_arg(call[1], lead.tenant));
}

bool opt_include_deleted(PyObject* o, bool& out) {
  return o == nullptr || frame::arg_flag(o, "include_deleted", out);
}

bool str_arg(PyObject* o, const char* param, std::string& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out.assign(text);
  return true;
}

// count_by(model_name, group_by, ...)
bool read_count_by(PyObject* const* given, AggregateQuery& q) {
  q.kind = AggregateQuery::Kind::CountBy;
  q.group_columns.resize(1);
  return str_arg(given[0], "group_by", q.group_columns[0]);
}

// sum_by(model_name, field, group_by, ...)
bool read_sum_by(PyObject* const* given, AggregateQuery& q) {
  q.kind = AggregateQuery::Kind::SumBy;
  q.group_columns.resize(1);
  return str_arg(given[0], "field", q.sum_field) && str_arg(given[1], "group_by", q.group_columns[0]);
}

// aggregate(model_name, specs, group_by, ...)
bool read_aggregate(PyObject* const* given, AggregateQuery& q) {
  q.kind = AggregateQuery::Kind::Aggregate;
  return specs_from_py(given[0], "specs", q.specs) && str_sequence_from_py(given[1], "group_by", q.group_columns);
}

PyObject* count_to_py(std::int64_t n) { return PyLong_FromLongLong(n); }

}  // namespace

bool optional_filters_arg(PyObject* filters, Filters& out) { return opt_filters(filters, out); }

bool list_query_args(PyObject* filters, PyObject* order_by, PyObject* order_dir, PyObject* limit, PyObject* offset,
                     ListQuery& out) {
  return opt_filters(filters, out.filters) && opt_str(order_by, "order_by", out.order_by) &&
         opt_str(order_dir, "order_dir", out.order_dir) && opt_i64(limit, "limit", out.limit) &&
         opt_i64(offset, "offset", out.offset);
}

namespace {

// list(model_name, [tenant_id,] filters, order_by, order_dir, limit, offset, include_deleted)
PyObject* list_rows(const frame::Signature& sig, const char* op, bool with_tenant, PyObject* self,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call call;
  Lead lead;
  ListQuery query;
  ReadOptions options;
  if (!begin_lead(call, sig, with_tenant, self, args, nargs, kwnames, lead)) return nullptr;
  const std::size_t at = lead.at;
  if (!list_query_args(call[at], call[at + 1], call[at + 2], call[at + 3], call[at + 4], query) ||
      !opt_include_deleted(call[at + 5], options.include_deleted)) {
    return nullptr;
  }
  options.tenant_id = std::move(lead.tenant);
  return express_call(
      call, op,
      [m = std::string(lead.model), q = std::move(query), o = std::move(options)](ZantoriaExpress& ex) mutable {
        return ex.list(std::move(m), std::move(q), std::move(o));
      },
      records_to_list);
}

// count(model_name, [tenant_id,] filters, include_deleted)
PyObject* count_rows(const frame::Signature& sig, const char* op, bool with_tenant, PyObject* self,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call call;
  Lead lead;
  Filters filters;
  bool include_deleted = false;
  if (!begin_lead(call, sig, with_tenant, self, args, nargs, kwnames, lead) ||
      !opt_filters(call[lead.at], filters) || !opt_include_deleted(call[lead.at + 1], include_deleted)) {
    return nullptr;
  }
  return express_call(
      call, op,
      [m = std::string(lead.model), t = std::move(lead.tenant), f = std::move(filters),
       include_deleted](ZantoriaExpress& ex) mutable {
        return ex.count(std::move(m), std::move(f), ReadOptions{std::move(t), include_deleted});
      },
      count_to_py);
}

// The grouped methods: model_name, then `lead` arguments of their own read
// by `read_query` (from position 1), then the twin's tenant, then filters.
PyObject* grouped_rows(const frame::Signature& sig, const char* op, bool with_tenant, std::size_t lead,
                       AggregateQuery::Kind kind, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  Call call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view model;
  AggregateQuery query;
  Tenant tenant;
  Filters filters;
  if (!frame::arg_str(call[0], "model_name", model) || !aggregate_query_from_py(kind, call.args() + 1, query)) {
    return nullptr;
  }
  if (with_tenant && !tenant_arg(call[1 + lead], tenant)) return nullptr;
  if (!opt_filters(call[1 + lead + (with_tenant ? 1 : 0)], filters)) return nullptr;
  if (!check_aggregate_specs(op, query)) return nullptr;
  return express_call(
      call, op,
      [m = std::string(model), t = std::move(tenant), q = std::move(query),
       f = std::move(filters)](ZantoriaExpress& ex) mutable {
        return ex.aggregate(std::move(m), std::move(q), std::move(f), ScopeOptions{std::move(t)});
      },
      records_to_list);
}

constexpr frame::Param kListParams[] = {{"model_name"},
                                        {"filters", false},
                                        {"order_by", false},
                                        {"order_dir", false},
                                        {"limit", false},
                                        {"offset", false},
                                        {"include_deleted", false, "False"}};
constexpr frame::Param kListTenantParams[] = {
    {"model_name"},       {"tenant_id"},    {"filters", false}, {"order_by", false},
    {"order_dir", false}, {"limit", false}, {"offset", false},  {"include_deleted", false, "False"}};
constexpr frame::Param kCountParams[] = {{"model_name"}, {"filters", false}, {"include_deleted", false, "False"}};
constexpr frame::Param kCountTenantParams[] = {
    {"model_name"}, {"tenant_id"}, {"filters", false}, {"include_deleted", false, "False"}};
constexpr frame::Param kCountByParams[] = {{"model_name"}, {"group_by"}, {"filters", false}};
constexpr frame::Param kCountByTenantParams[] = {{"model_name"}, {"group_by"}, {"tenant_id"}, {"filters", false}};
constexpr frame::Param kSumByParams[] = {{"model_name"}, {"field"}, {"group_by"}, {"filters", false}};
constexpr frame::Param kSumByTenantParams[] = {
    {"model_name"}, {"field"}, {"group_by"}, {"tenant_id"}, {"filters", false}};
constexpr frame::Param kAggregateParams[] = {{"model_name"}, {"specs"}, {"group_by"}, {"filters", false}};
constexpr frame::Param kAggregateTenantParams[] = {
    {"model_name"}, {"specs"}, {"group_by"}, {"tenant_id"}, {"filters", false}};

}  // namespace

constexpr frame::Signature kExpressListSig{"ZantoriaExpress.list()", kListParams, 7};
constexpr frame::Signature kExpressListWithTenantSig{"ZantoriaExpress.list_with_tenant()", kListTenantParams, 8};
constexpr frame::Signature kExpressCountSig{"ZantoriaExpress.count()", kCountParams, 3};
constexpr frame::Signature kExpressCountWithTenantSig{"ZantoriaExpress.count_with_tenant()", kCountTenantParams, 4};
constexpr frame::Signature kExpressCountBySig{"ZantoriaExpress.count_by()", kCountByParams, 3};
constexpr frame::Signature kExpressCountByWithTenantSig{"ZantoriaExpress.count_by_with_tenant()", kCountByTenantParams,
                                                        4};
constexpr frame::Signature kExpressSumBySig{"ZantoriaExpress.sum_by()", kSumByParams, 4};
constexpr frame::Signature kExpressSumByWithTenantSig{"ZantoriaExpress.sum_by_with_tenant()", kSumByTenantParams, 5};
constexpr frame::Signature kExpressAggregateSig{"ZantoriaExpress.aggregate()", kAggregateParams, 4};
constexpr frame::Signature kExpressAggregateWithTenantSig{"ZantoriaExpress.aggregate_with_tenant()",
                                                          kAggregateTenantParams, 5};

bool aggregate_query_from_py(AggregateQuery::Kind kind, PyObject* const* given, AggregateQuery& query) {
  switch (kind) {
    case AggregateQuery::Kind::CountBy:
      return read_count_by(given, query);
    case AggregateQuery::Kind::SumBy:
      return read_sum_by(given, query);
    case AggregateQuery::Kind::Aggregate:
      return read_aggregate(given, query);
  }
  return false;
}

bool check_aggregate_specs(const char* op, const AggregateQuery& query) {
  if (query.kind != AggregateQuery::Kind::Aggregate || !query.specs.empty()) return true;
  frame::raise(PyExc_ValueError, std::string(op) + " requires at least one AggregateSpec");
  return false;
}

PyObject* express_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return list_rows(kExpressListSig, "list", false, self, args, nargs, kwnames);
}
PyObject* express_list_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return list_rows(kExpressListWithTenantSig, "list_with_tenant", true, self, args, nargs, kwnames);
}
PyObject* express_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return count_rows(kExpressCountSig, "count", false, self, args, nargs, kwnames);
}
PyObject* express_count_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return count_rows(kExpressCountWithTenantSig, "count_with_tenant", true, self, args, nargs, kwnames);
}
PyObject* express_count_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return grouped_rows(kExpressCountBySig, "count_by", false, 1, AggregateQuery::Kind::CountBy, self, args, nargs,
                      kwnames);
}
PyObject* express_count_by_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return grouped_rows(kExpressCountByWithTenantSig, "count_by_with_tenant", true, 1, AggregateQuery::Kind::CountBy,
                      self, args, nargs, kwnames);
}
PyObject* express_sum_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return grouped_rows(kExpressSumBySig, "sum_by", false, 2, AggregateQuery::Kind::SumBy, self, args, nargs, kwnames);
}
PyObject* express_sum_by_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return grouped_rows(kExpressSumByWithTenantSig, "sum_by_with_tenant", true, 2, AggregateQuery::Kind::SumBy, self,
                      args, nargs, kwnames);
}
PyObject* express_aggregate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return grouped_rows(kExpressAggregateSig, "aggregate", false, 2, AggregateQuery::Kind::Aggregate, self, args, nargs,
                      kwnames);
}
PyObject* express_aggregate_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  return grouped_rows(kExpressAggregateWithTenantSig, "aggregate_with_tenant", true, 2, AggregateQuery::Kind::Aggregate,
                      self, args, nargs, kwnames);
}

// ---------------------------------------------------------------------------
// Docstrings

#define QV_FILTERS_DOC "filters: None or a sequence of FilterCondition, joined by AND.\n"
#define QV_TENANT_DOC                                                                                   \
  "tenant_id: the tenant (str) whose rows alone are read; required and non-blank on a multi-tenant\n" \
  "model (TenantRequiredError otherwise), ignored on any other.\n"
#define QV_LIST_ARGS_DOC                                                                              \
  QV_FILTERS_DOC                                                                                      \
  "order_by: None or a column of the model; order_dir \"desc\" in any case sorts descending,\n"      \
  "anything else ascending. limit, offset: None or an int (a negative one is refused).\n"            \
  "include_deleted: bool; soft-deleted rows are left out unless it is True.\n"                       \
  "Returns a list of dicts, one per row.\n"
#define QV_GROUPED_DOC                                                                                 \
  "Soft-deleted rows are always left out; rows whose group value is NULL form one group keyed None.\n" \
  "Each result dict has its keys in ascending byte order.\n"

const char kExpressListDoc[] = "The rows of the model that match the filters.\n\n" QV_LIST_ARGS_DOC;
const char kExpressListWithTenantDoc[] = "list confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_LIST_ARGS_DOC;
const char kExpressCountDoc[] = "The number (int) of rows of the model that match the filters.\n\n" QV_FILTERS_DOC
                                "include_deleted: bool; soft-deleted rows are left out unless it is True.\n";
const char kExpressCountWithTenantDoc[] = "count confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_FILTERS_DOC
                                          "include_deleted: bool; soft-deleted rows are left out unless it is True.\n";
const char kExpressCountByDoc[] =
    "One dict per value of the column group_by, with that column and \"count\".\n\n" QV_FILTERS_DOC QV_GROUPED_DOC;
const char kExpressCountByWithTenantDoc[] =
    "count_by confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_FILTERS_DOC QV_GROUPED_DOC;
const char kExpressSumByDoc[] =
    "One dict per value of the column group_by, with that column and \"sum\", the sum of field\n"
    "(an int over an integer column, a float over a float one, None over only NULLs).\n\n" QV_FILTERS_DOC
        QV_GROUPED_DOC;
const char kExpressSumByWithTenantDoc[] =
    "sum_by confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_FILTERS_DOC QV_GROUPED_DOC;
const char kExpressAggregateDoc[] =
    "Aggregates per combination of the group columns.\n\n"
    "specs: a non-empty sequence of AggregateSpec (ValueError when empty); each adds its alias or\n"
    "\"<op>_<field>\" (\"count_star\" for count over \"*\").\n"
    "group_by: a sequence of column names (not a str); empty gives exactly one row over all rows.\n" QV_FILTERS_DOC
        QV_GROUPED_DOC;
const char kExpressAggregateWithTenantDoc[] =
    "aggregate confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_FILTERS_DOC QV_GROUPED_DOC;

#undef QV_FILTERS_DOC
#undef QV_TENANT_DOC
#undef QV_LIST_ARGS_DOC
#undef QV_GROUPED_DOC

}  // namespace quorvel::python
