// The retrieval provenance area: the class DerivesFromEdge (module
// "quorvel.rag_provenance") and the provenance module functions, in their
// fixed order.
//
// Each function returns false with the Python error set at the first
// failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool register_rag_provenance(PyObject* module);

namespace rag_provenance {
// DerivesFromEdge (edges.cpp).
bool add_derives_from_edge_class(PyObject* module);
}  // namespace rag_provenance

}  // namespace quorvel::python
