// The read-many methods of ZantoriaExpress: rows of the express parameters
// over list, count and the grouped aggregate.
#include "zantoria/express/express_queries.hpp"

#include "zantoria/express/express_call.hpp"
#include "zantoria/express/express_operations.hpp"
#include "zantoria/express/express_params.hpp"

namespace quorvel::python {
namespace {

using A = Arg;

constexpr ExpressRow kList =
    express_row<A::model, A::filters, A::order_by, A::order_dir, A::limit, A::offset, A::include_deleted>(
        "ZantoriaExpress.list()", "list");
constexpr ExpressRow kListWithTenant =
    express_row<A::model, A::tenant, A::filters, A::order_by, A::order_dir, A::limit, A::offset, A::include_deleted>(
        "ZantoriaExpress.list_with_tenant()", "list_with_tenant");
constexpr ExpressRow kCount = express_row<A::model, A::filters, A::include_deleted>("ZantoriaExpress.count()", "count");
constexpr ExpressRow kCountWithTenant = express_row<A::model, A::tenant, A::filters, A::include_deleted>(
    "ZantoriaExpress.count_with_tenant()", "count_with_tenant");
constexpr ExpressRow kCountBy =
    express_row<A::model, A::group_by, A::filters>("ZantoriaExpress.count_by()", "count_by");
constexpr ExpressRow kCountByWithTenant = express_row<A::model, A::group_by, A::tenant, A::filters>(
    "ZantoriaExpress.count_by_with_tenant()", "count_by_with_tenant");
constexpr ExpressRow kSumBy =
    express_row<A::model, A::sum_field, A::group_by, A::filters>("ZantoriaExpress.sum_by()", "sum_by");
constexpr ExpressRow kSumByWithTenant = express_row<A::model, A::sum_field, A::group_by, A::tenant, A::filters>(
    "ZantoriaExpress.sum_by_with_tenant()", "sum_by_with_tenant");
constexpr ExpressRow kAggregate =
    express_row<A::model, A::specs, A::group_columns, A::filters>("ZantoriaExpress.aggregate()", "aggregate");
constexpr ExpressRow kAggregateWithTenant = express_row<A::model, A::specs, A::group_columns, A::tenant, A::filters>(
    "ZantoriaExpress.aggregate_with_tenant()", "aggregate_with_tenant");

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

constexpr char kListDoc[] = "The rows of the model that match the filters.\n\n" QV_LIST_ARGS_DOC;
constexpr char kListWithTenantDoc[] = "list confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_LIST_ARGS_DOC;
constexpr char kCountDoc[] = "The number (int) of rows of the model that match the filters.\n\n" QV_FILTERS_DOC
                             "include_deleted: bool; soft-deleted rows are left out unless it is True.\n";
constexpr char kCountWithTenantDoc[] = "count confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_FILTERS_DOC
                                       "include_deleted: bool; soft-deleted rows are left out unless it is True.\n";
constexpr char kCountByDoc[] =
    "One dict per value of the column group_by, with that column and \"count\".\n\n" QV_FILTERS_DOC QV_GROUPED_DOC;
constexpr char kCountByWithTenantDoc[] =
    "count_by confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_FILTERS_DOC QV_GROUPED_DOC;
constexpr char kSumByDoc[] =
    "One dict per value of the column group_by, with that column and \"sum\", the sum of field\n"
    "(an int over an integer column, a float over a float one, None over only NULLs).\n\n" QV_FILTERS_DOC
        QV_GROUPED_DOC;
constexpr char kSumByWithTenantDoc[] =
    "sum_by confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_FILTERS_DOC QV_GROUPED_DOC;
constexpr char kAggregateDoc[] =
    "Aggregates per combination of the group columns.\n\n"
    "specs: a non-empty sequence of AggregateSpec (ValueError when empty); each adds its alias or\n"
    "\"<op>_<field>\" (\"count_star\" for count over \"*\").\n"
    "group_by: a sequence of column names (not a str); empty gives exactly one row over all rows.\n" QV_FILTERS_DOC
        QV_GROUPED_DOC;
constexpr char kAggregateWithTenantDoc[] =
    "aggregate confined to one tenant's rows.\n\n" QV_TENANT_DOC QV_FILTERS_DOC QV_GROUPED_DOC;

#undef QV_FILTERS_DOC
#undef QV_TENANT_DOC
#undef QV_LIST_ARGS_DOC
#undef QV_GROUPED_DOC

}  // namespace

std::span<const PyMethodDef> express_query_methods() {
  namespace ops = express_ops;
  static const PyMethodDef methods[] = {
      express_entry<kList, &ops::list, &records_to_list>(kListDoc),
      express_entry<kListWithTenant, &ops::list, &records_to_list>(kListWithTenantDoc),
      express_entry<kCount, &ops::count, &count_to_py>(kCountDoc),
      express_entry<kCountWithTenant, &ops::count, &count_to_py>(kCountWithTenantDoc),
      express_entry<kCountBy, &ops::aggregate, &records_to_list>(kCountByDoc),
      express_entry<kCountByWithTenant, &ops::aggregate, &records_to_list>(kCountByWithTenantDoc),
      express_entry<kSumBy, &ops::aggregate, &records_to_list>(kSumByDoc),
      express_entry<kSumByWithTenant, &ops::aggregate, &records_to_list>(kSumByWithTenantDoc),
      express_entry<kAggregate, &ops::aggregate, &records_to_list>(kAggregateDoc),
      express_entry<kAggregateWithTenant, &ops::aggregate, &records_to_list>(kAggregateWithTenantDoc),
  };
  return methods;
}

}  // namespace quorvel::python
