// The platform's test hooks: _vorda_answer(vorda, name, body=None, on_worker=False) answers one POST
// /api/<name> of the object's core as the API channel would (on_worker: on
// a worker of the object's runtime, as the server runs a request, rather
// than on the calling thread's loop), and _vorda_take_core(vorda) takes
// the core out as a serve does, leaving the object consumed, and gives the
// number of handlers the core held. _vorda_arm_shutdown(vorda) places a
// pending shutdown sender in the object, as a serve waiting on it would,
// and gives a ticket; _vorda_shutdown_fired(ticket) is whether the signal
// has come. _vorda_poison_lock(obj) leaves the lock of a VordaScheduler or
// a BackgroundServiceRegistry as a holder that failed inside it would.
// _vorda_set_lifespan_shutdown(vorda, callback, timeout_secs) stores a
// lifespan shutdown callback and its bound, as an engine build does. The
// ASGI engine's stand-in is in asgi_engine_test_hooks.cpp.
// Built only with the module's test hooks.
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/async/oneshot.hpp"
#include "core/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "vorda/error/error_response.hpp"
#include "vorda/handler/handler.hpp"
#include "vorda/prepared_classes.hpp"
#include "vorda/registry_classes.hpp"
#include "vorda/vorda_class.hpp"

namespace quorvel::python {

namespace {

using platform::PyVorda;

// The registration lives in the operation, which may outlive the wait.
boost::asio::awaitable<vorda::Response> answer(vorda::ApiHandlerRegistration registration, vorda::Request request) {
  co_return co_await vorda::invoke_api_handler(registration, std::move(request));
}

constexpr frame::Param kAnswerParams[] = {{"vorda"}, {"name"}, {"body", false}, {"on_worker", false, "False"}};
constexpr frame::Signature kAnswerSig{"_vorda_answer()", kAnswerParams, 4};

// (status, [(header, value), ...], body text) of the request; the first
// handler registered under `name` answers it.
PyObject* vorda_answer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kAnswerSig, args, nargs, kwnames)) return nullptr;
  bool on_worker = false;
  if (a[3] != nullptr && !frame::arg_bool(a[3], a.name(3), on_worker)) return nullptr;
  frame::SharedBorrow borrow;
  auto* obj = PyVorda::extract(a[0], a.name(0), borrow);
  if (obj == nullptr) return nullptr;
  std::string_view name, body;
  if (!frame::arg_str(a[1], a.name(1), name)) return nullptr;
  if (frame::given(a[2]) && !frame::arg_str(a[2], a.name(2), body)) return nullptr;
  platform::VordaObject& object = *obj->value;
  std::optional<vorda::ApiHandlerRegistration> registration;
  if (!platform::with_inner_mut_borrow(object, [&](vorda::Vorda& core) {
        for (const auto& record : core.handlers) {
          if (record.name == name) {
            registration = vorda::ApiHandlerRegistration{record.handler, core.config.max_response_fanout};
            break;
          }
        }
      })) {
    return nullptr;
  }
  vorda::Request request;
  request.method = "POST";
  request.target = "/api/" + std::string(name);
  request.body = std::string(body);
  if (!body.empty()) request.headers.push_back({"content-type", "application/json"});
  std::optional<vorda::Response> response;
  if (registration) {
    const bridge::Policy policy = on_worker ? bridge::Policy{bridge::on(*object.runtime), bridge::Interrupted::leave}
                                            : platform::platform_calls(*object.runtime);
    response = bridge::call(policy, answer(std::move(*registration), std::move(request)));
    if (!response) return nullptr;
  } else {
    response = vorda::error_response(vorda::VordaError::handler_not_found(std::string(name)));
  }
  frame::Ref headers = frame::Ref::steal(frame::string_pairs_to_pylist(response->headers));
  if (!headers) return nullptr;
  return Py_BuildValue("(iOs#)", response->status, headers.get(), response->body.data(),
                       static_cast<Py_ssize_t>(response->body.size()));
}

constexpr frame::Param kTakeParams[] = {{"vorda"}};
constexpr frame::Signature kTakeSig{"_vorda_take_core()", kTakeParams, 1};

PyObject* vorda_take_core(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kTakeSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* obj = PyVorda::extract(a[0], a.name(0), borrow);
  if (obj == nullptr) return nullptr;
  std::optional<vorda::Vorda> core = platform::take_core(*obj->value);
  if (!core) return nullptr;
  return PyLong_FromSize_t(core->handlers.size());
}

// The receiving ends of armed objects, by ticket.
std::mutex g_armed_mu;
struct Armed {
  common::async::OneShotReceiver<std::monostate> rx;
  bool fired = false;
};
std::deque<Armed> g_armed;

PyObject* vorda_arm_shutdown(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kTakeSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* obj = PyVorda::extract(a[0], a.name(0), borrow);
  if (obj == nullptr) return nullptr;
  auto [tx, rx] = common::async::make_oneshot<std::monostate>();
  {
    platform::ShutdownTrigger& trigger = *obj->value->shutdown_trigger;
    std::lock_guard lock(trigger.mu);
    trigger.sender.reset();
    trigger.sender.emplace(std::move(tx));
  }
  std::lock_guard lock(g_armed_mu);
  g_armed.push_back(Armed{std::move(rx)});
  return PyLong_FromSize_t(g_armed.size() - 1);
}

constexpr frame::Param kTicketParams[] = {{"ticket"}};
constexpr frame::Signature kFiredSig{"_vorda_shutdown_fired()", kTicketParams, 1};

PyObject* vorda_shutdown_fired(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFiredSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t ticket = 0;
  if (!frame::arg_u64(a[0], a.name(0), ticket)) return nullptr;
  std::lock_guard lock(g_armed_mu);
  if (ticket >= g_armed.size()) return frame::raise(PyExc_IndexError, "no such ticket"), nullptr;
  Armed& armed = g_armed[ticket];
  if (armed.rx.try_recv()) armed.fired = true;
  return frame::boolean(armed.fired);
}

constexpr frame::Param kPoisonParams[] = {{"obj"}};
constexpr frame::Signature kPoisonSig{"_vorda_poison_lock()", kPoisonParams, 1};

PyObject* vorda_poison_lock(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kPoisonSig, args, nargs, kwnames)) return nullptr;
  StateMutex* mu = nullptr;
  if (Py_IS_TYPE(a[0], platform::PyVordaScheduler::type())) {
    mu = &platform::PyVordaScheduler::of(a[0])->value->mu;
  } else if (Py_IS_TYPE(a[0], platform::PyBackgroundServiceRegistry::type())) {
    mu = &platform::PyBackgroundServiceRegistry::of(a[0])->value->mu;
  } else {
    frame::raise(PyExc_TypeError, "a VordaScheduler or a BackgroundServiceRegistry");
    return nullptr;
  }
  try {
    StateLock lock = lock_state_or_raise(*mu);
    if (!lock) return nullptr;
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  return frame::none();
}

constexpr frame::Param kLifespanParams[] = {{"vorda"}, {"callback"}, {"timeout_secs"}};
constexpr frame::Signature kLifespanSig{"_vorda_set_lifespan_shutdown()", kLifespanParams, 3};

PyObject* vorda_set_lifespan_shutdown(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kLifespanSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* obj = PyVorda::extract(a[0], a.name(0), borrow);
  if (obj == nullptr) return nullptr;
  std::uint64_t secs = 0;
  if (!frame::arg_u64(a[2], a.name(2), secs)) return nullptr;
  platform::VordaObject& object = *obj->value;
  {
    std::lock_guard lock(object.lifespan_shutdown.mu);
    object.lifespan_shutdown.value = frame::SharedRef(a[1]);
  }
  object.shutdown_timeout_secs = secs;
  return frame::none();
}

PyMethodDef kHooks[] = {
    frame::function<&vorda_set_lifespan_shutdown>("_vorda_set_lifespan_shutdown", kLifespanSig, ""),
    frame::function<&vorda_poison_lock>("_vorda_poison_lock", kPoisonSig, ""),
    frame::function<&vorda_arm_shutdown>("_vorda_arm_shutdown", kTakeSig, ""),
    frame::function<&vorda_shutdown_fired>("_vorda_shutdown_fired", kFiredSig, ""),
    frame::function<&vorda_answer>("_vorda_answer", kAnswerSig, ""),
    frame::function<&vorda_take_core>("_vorda_take_core", kTakeSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_vorda_test_hooks(PyObject* module) {
  return PyModule_AddFunctions(module, kHooks) == 0;
}

}  // namespace quorvel::python
