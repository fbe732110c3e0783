/*
 * Moves a C++ function to the heap, gives it to a capsule, and makes that capsule the self of a
 * builtin function, which asyncio.to_thread wraps in a coroutine.
 */
#include "bridge/to_thread.hpp"

#include <memory>
#include <utility>

#include "frame/frame.hpp"

namespace quorvel::python::bridge {
namespace {

constexpr const char* kWorkCapsule = "quorvel.to_thread_work";

using Work = std::function<PyObject*()>;

void work_free(PyObject* capsule) { delete static_cast<Work*>(PyCapsule_GetPointer(capsule, kWorkCapsule)); }

PyObject* work_call(PyObject* capsule, PyObject*, PyObject*) noexcept {
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    auto* work = static_cast<Work*>(PyCapsule_GetPointer(capsule, kWorkCapsule));
    // On null, PyCapsule_GetPointer has already set the error, so returning nullptr passes it on.
    return work == nullptr ? nullptr : (*work)();
  });
}

PyMethodDef kWorkDef = {"to_thread_work", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&work_call)),
                        METH_VARARGS | METH_KEYWORDS, "Runs one awaitable's native call; called by asyncio.to_thread."};

}  // namespace

PyObject* to_thread(std::function<PyObject*()> work) {
  auto held = std::make_unique<Work>(std::move(work));
  frame::Ref capsule = frame::Ref::steal(PyCapsule_New(held.get(), kWorkCapsule, &work_free));
  if (!capsule) return nullptr;
  // From here the capsule's destructor deletes the work; released before the check, it would leak
  // when PyCapsule_New fails.
  held.release();
  // The function takes its own reference to the capsule, so the work outlives this scope's Ref.
  frame::Ref callable = frame::Ref::steal(PyCFunction_New(&kWorkDef, capsule.get()));
  if (!callable) return nullptr;
  frame::Ref asyncio = frame::Ref::steal(PyImport_ImportModule("asyncio"));
  if (!asyncio) return nullptr;
  frame::Ref run_in_thread = frame::Ref::steal(PyObject_GetAttrString(asyncio.get(), "to_thread"));
  if (!run_in_thread) return nullptr;
  return PyObject_CallOneArg(run_in_thread.get(), callable.get());
}

}  // namespace quorvel::python::bridge
