/* Whether some thread holds the interpreter lock, read without taking it.
   The interpreter offers no call for this; its runtime state is read as the
   interpreter's own eval loop reads it (an atomic load of the lock's flag),
   which the internal headers of 3.11 describe exactly. Built against another
   minor version, where the lock lives elsewhere, the answer is always "free",
   and a thread taking the lock back waits in the interpreter's own way. */
#define Py_BUILD_CORE 1
#include <Python.h>

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#include "internal/pycore_runtime.h"

int quorvel_interpreter_lock_taken(void) { return _Py_atomic_load_relaxed(&_PyRuntime.ceval.gil.locked) == 1; }
#else
int quorvel_interpreter_lock_taken(void) { return 0; }
#endif
