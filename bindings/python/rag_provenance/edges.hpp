// DerivesFromEdge as a Python value, and the one mapping of the edge
// operations' errors to Python exceptions.
#pragma once

#include <Python.h>

#include <string_view>

#include "frame/frame.hpp"
#include "zantoria/provenance/edges.hpp"

namespace quorvel::python::rag_provenance {

struct DerivesFromEdgeClass {
  using Value = ::quorvel::zantoria::provenance::DerivesFromEdge;
  static constexpr const char* kName = "DerivesFromEdge";
  static frame::ClassSpec spec();
};
using PyDerivesFromEdge = frame::Class<DerivesFromEdgeClass>;

// Raises "<op>: <edge error text>" and returns nullptr: ValueError for a
// refused anchor ("derives_from `<field>`: <refusal>"), RuntimeError for a
// store failure ("derives_from store error: <error text>").
PyObject* provenance_err_to_py(std::string_view op, const ::quorvel::zantoria::provenance::EdgeWriteError& error);
// A query's failure, always a store failure.
PyObject* provenance_err_to_py(std::string_view op, const ::quorvel::zantoria::ZantoriaError& error);

}  // namespace quorvel::python::rag_provenance
