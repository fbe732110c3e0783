// The platform's test hooks, until a Vorda serves over a socket of its own:
// _vorda_answer(vorda, name, body=None, on_worker=False) answers one POST
// /api/<name> of the object's core as the API channel would (on_worker: on
// a worker of the object's runtime, as the server runs a request, rather
// than on the calling thread's loop), and _vorda_take_core(vorda) takes
// the core out as a serve does, leaving the object consumed, and gives the
// number of handlers the core held. Built only
// with the module's test hooks.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/register.hpp"
#include "frame/method_call.hpp"
#include "vorda/error/error_response.hpp"
#include "vorda/handler/handler.hpp"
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
  frame::Ref headers = frame::Ref::steal(PyList_New(0));
  if (!headers) return nullptr;
  for (const auto& h : response->headers) {
    frame::Ref pair = frame::Ref::steal(Py_BuildValue("(s#s#)", h.name.data(), static_cast<Py_ssize_t>(h.name.size()),
                                                      h.value.data(), static_cast<Py_ssize_t>(h.value.size())));
    if (!pair || PyList_Append(headers.get(), pair.get()) != 0) return nullptr;
  }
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

PyMethodDef kHooks[] = {
    frame::function<&vorda_answer>("_vorda_answer", kAnswerSig, ""),
    frame::function<&vorda_take_core>("_vorda_take_core", kTakeSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_vorda_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
