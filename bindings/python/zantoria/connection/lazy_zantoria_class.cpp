#include "zantoria/connection/lazy_zantoria_class.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "bridge/process_runtimes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/runtime_call.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using ::quorvel::zantoria::LazyZantoria;

constexpr frame::Param kNewParams[] = {{"database_url"}};
constexpr frame::Signature kNewSig{"LazyZantoria.__new__()", kNewParams, 1};

PyObject* lazy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url;
  if (!frame::arg_str(a[0], a.name(0), url)) return nullptr;
  auto runtime = process_runtime_guard(ProcessRuntime::Database);
  if (!runtime) return nullptr;
  // The defaults a Zantoria made from a URL alone connects with, the MySQL
  // TLS policy of the environment included.
  auto inner =
      std::make_shared<LazyZantoria>(::quorvel::zantoria::ZantoriaExpress::config_for(std::string(url), false));
  return PyLazyZantoria::create_in(type, LazyZantoriaState{std::move(*runtime), std::move(inner)});
}

boost::asio::awaitable<Result<void, ::quorvel::zantoria::ZantoriaError>> initialize(
    std::shared_ptr<LazyZantoria> lazy) {
  auto got = lazy->get();
  auto db = co_await std::move(got);
  if (!db) co_return Err(std::move(db).error());
  co_return Result<void, ::quorvel::zantoria::ZantoriaError>{};
}

constexpr frame::Signature kGetSig{"LazyZantoria.get()", {}, 0};

PyObject* lazy_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLazyZantoria> call;
  if (!call.begin(kGetSig, self, args, nargs, kwnames)) return nullptr;
  LazyZantoriaState& state = call.value();
  if (state.inner->is_initialized()) return frame::none();
  std::shared_ptr<AsyncRuntime> runtime = state.runtime.handle();
  if (!runtime) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  // On the database runtime whatever the calling thread is: the pool
  // watchers a connection starts belong there.
  auto done = bridge::call(database_connects(*runtime), initialize(state.inner));
  if (!done) return nullptr;
  if (!*done) {
    frame::raise(PyExc_RuntimeError, "failed to initialize Zantoria: " + done->error().to_string());
    return nullptr;
  }
  return frame::none();
}

PyObject* lazy_is_initialized(PyObject* self) {
  return frame::read_shared<PyLazyZantoria>(
      self, [](const LazyZantoriaState& s) { return frame::boolean(s.inner->is_initialized()); });
}

PyObject* lazy_repr(PyObject* self) {
  return frame::read_shared<PyLazyZantoria>(self, [](const LazyZantoriaState& s) {
    return frame::str(s.inner->is_initialized() ? "LazyZantoria(initialized=True)" : "LazyZantoria(initialized=False)");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&lazy_get>(
        "get", kGetSig,
        "Initialize the underlying connection pool.\n\nConnects on the first call; later calls return at once. Threads "
        "calling together make one attempt at a time and share its connection. A failed attempt is not remembered: the "
        "next call tries again.\n\nRaises:\n    RuntimeError: If the connection cannot be established."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&lazy_is_initialized>("is_initialized", "Returns whether the connection pool has been initialized."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&lazy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&lazy_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec LazyZantoriaClass::spec() {
  return {"builtins.LazyZantoria",
          frame::class_doc("LazyZantoria", kNewSig,
                           "A database handle that connects on first use.\n\nNo database connection is established "
                           "until ``get()`` is called."),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::zantoria_area
