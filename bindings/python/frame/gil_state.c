/* Whether some thread holds the interpreter lock, read without taking it.
   The interpreter offers no call for this; its runtime state is read as the
   interpreter's own eval loop reads it (an atomic load of the lock's flag),
   which the internal headers of the one minor version this module is built
   for describe exactly. */
#define Py_BUILD_CORE 1
#include <Python.h>
#include "internal/pycore_runtime.h"

int quorvel_interpreter_lock_taken(void) { return _Py_atomic_load_relaxed(&_PyRuntime.ceval.gil.locked) == 1; }
