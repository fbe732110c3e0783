// The read-many methods of ZantoriaExpress: list, count, count_by, sum_by
// and aggregate, each with its _with_tenant twin, as entries for the
// class's method table (frame::method<&express_list>("list", kExpressListSig, kExpressListDoc)).
//
// Each converts its arguments in parameter order before any database work
// (limit and offset as 64-bit integers: -1 is a value, a float a TypeError),
// runs the one express operation through the call frame, and gives rows as
// dicts (the grouped ones with their keys in byte order) or a count as int.
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "frame/frame.hpp"
#include "zantoria/express/aggregate.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::python {

// The optional arguments of list and count, each missing or None for
// absent: `filters` a sequence of FilterCondition, then (list only)
// order_by, order_dir (str), limit and offset (int). False: a Python
// exception is set with the note naming the argument.
bool optional_filters_arg(PyObject* filters, std::optional<std::vector<::quorvel::zantoria::express::FilterCondition>>& out);
bool list_query_args(PyObject* filters, PyObject* order_by, PyObject* order_dir, PyObject* limit, PyObject* offset,
                     ::quorvel::zantoria::express::ListQuery& out);
// The grouped methods' arguments after model_name, shared by every class
// that offers them (`given` points at the first): group_by (count_by);
// field, group_by (sum_by); specs, group_by (aggregate).
bool aggregate_query_from_py(::quorvel::zantoria::express::AggregateQuery::Kind kind, PyObject* const* given,
                             ::quorvel::zantoria::express::AggregateQuery& query);
// ValueError "<op> requires at least one AggregateSpec" for an aggregate
// query without specs; true otherwise.
bool check_aggregate_specs(const char* op, const ::quorvel::zantoria::express::AggregateQuery& query);

PyObject* express_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_list_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_count_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_count_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_count_by_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_sum_by(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_sum_by_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_aggregate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* express_aggregate_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Their docstrings and Signatures; the table writes the text signature from the Signature.
extern const char kExpressListDoc[];
extern const frame::Signature kExpressListSig;
extern const char kExpressListWithTenantDoc[];
extern const frame::Signature kExpressListWithTenantSig;
extern const char kExpressCountDoc[];
extern const frame::Signature kExpressCountSig;
extern const char kExpressCountWithTenantDoc[];
extern const frame::Signature kExpressCountWithTenantSig;
extern const char kExpressCountByDoc[];
extern const frame::Signature kExpressCountBySig;
extern const char kExpressCountByWithTenantDoc[];
extern const frame::Signature kExpressCountByWithTenantSig;
extern const char kExpressSumByDoc[];
extern const frame::Signature kExpressSumBySig;
extern const char kExpressSumByWithTenantDoc[];
extern const frame::Signature kExpressSumByWithTenantSig;
extern const char kExpressAggregateDoc[];
extern const frame::Signature kExpressAggregateSig;
extern const char kExpressAggregateWithTenantDoc[];
extern const frame::Signature kExpressAggregateWithTenantSig;

}  // namespace quorvel::python
