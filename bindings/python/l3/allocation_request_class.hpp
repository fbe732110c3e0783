// The Python class AllocationRequest: one child's ratio-based share of a
// parent's constraint envelope, as the envelope split reads it.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <vector>

#include "frame/frame.hpp"
#include "tamrix/envelope/envelope_split.hpp"

namespace quorvel::python {

struct AllocationRequestClass {
  using Value = tamrix::AllocationRequest;
  static constexpr const char* kName = "AllocationRequest";
  static frame::ClassSpec spec();
};
using PyAllocationRequest = frame::Class<AllocationRequestClass>;

// The `requests` argument: a sequence other than str whose items are all
// AllocationRequest objects, each record copied under a shared borrow of
// its item. Every failure (a str, a non-sequence, a wrong item, a borrow
// conflict) is raised with the note "while processing 'requests'".
bool extract_allocation_requests(PyObject* o, std::vector<tamrix::AllocationRequest>& out);

}  // namespace quorvel::python
