// A class Python code may derive from, and a class deriving from another
// of ours: both are said in the ClassSpec's slots, so that a class
// description stays one aggregate.
//
//   {kSubclassableSlot, nullptr}  Python classes may derive from this one;
//                                 their instances get an attribute
//                                 dictionary as usual. create_type takes
//                                 the entry out before the type is made.
//   {Py_tp_base, type}            the base class instead of object (the
//                                 interpreter's own slot); its instance
//                                 layout must be a prefix of this class's.
#pragma once

namespace quorvel::python::frame {

// No slot id of the interpreter's is negative.
inline constexpr int kSubclassableSlot = -1;

}  // namespace quorvel::python::frame
