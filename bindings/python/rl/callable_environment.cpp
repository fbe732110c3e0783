#include "rl/callable_environment.hpp"

#include "rl/rl_convert.hpp"

namespace quorvel::python::rl {
namespace {

using quorvel::rl::ResetResult;
using quorvel::rl::StepResult;

RlError env_error(std::string message) { return RlError::environment(std::move(message)); }

// The pending Python error as "<type>: <str>", cleared.
std::string pending_text() { return frame::take_error_text(true); }

// A dict entry that must be there; a failing lookup counts as missing.
PyObject* lookup(PyObject* dict, const char* key) {
  PyObject* v = PyDict_GetItemString(dict, key);  // borrowed, swallows errors
  if (v == nullptr) PyErr_Clear();
  return v;
}

bool exact_flag(PyObject* dict, const char* key) {
  PyObject* v = lookup(dict, key);
  if (v == nullptr) return false;
  if (PyBool_Check(v)) return v == Py_True;
  bool flag = false;
  if (frame::arg_flag(v, key, flag)) return flag;
  PyErr_Clear();
  return false;
}

}  // namespace

CallableEnvironment::CallableEnvironment(PyObject* reset, PyObject* step, std::uint64_t observation_n,
                                         std::uint64_t action_n)
    : observation_space_(Space::discrete(observation_n)),
      action_space_(Space::discrete(action_n)),
      reset_(reset),
      step_(step) {}

Result<ResetResult, RlError> CallableEnvironment::reset(std::optional<std::uint64_t> seed) {
  frame::GilAcquire gil;
  const long long arg = seed ? static_cast<long long>(*seed) : -1;
  frame::Ref seed_obj = frame::Ref::steal(PyLong_FromLongLong(arg));
  if (!seed_obj) return Err(env_error("reset() callback raised: " + pending_text()));
  frame::Ref answer = frame::Ref::steal(PyObject_CallOneArg(reset_.get(), seed_obj.get()));
  if (!answer) return Err(env_error("reset() callback raised: " + pending_text()));
  if (!PyTuple_Check(answer.get())) {
    return Err(env_error("reset() must return (obs, info) tuple: " + not_instance_text(answer.get(), "tuple")));
  }
  const Py_ssize_t len = PyTuple_GET_SIZE(answer.get());
  if (len != 2) return Err(env_error("reset() must return a 2-tuple (obs, info), got len=" + std::to_string(len)));
  ResetResult out;
  if (!space_value_from_py(PyTuple_GET_ITEM(answer.get(), 0), out.observation)) {
    return Err(env_error("reset() observation conversion: " + pending_text()));
  }
  PyObject* info = PyTuple_GET_ITEM(answer.get(), 1);
  if (info == Py_None) return out;
  if (!PyDict_Check(info)) {
    return Err(env_error("reset() info must be dict or None: " + not_instance_text(info, "dict")));
  }
  // A snapshot of the items, so a __str__ that changes the dict cannot
  // pull entries from under the walk.
  frame::Ref items = frame::Ref::steal(PyDict_Items(info));
  if (!items) return Err(env_error("reset() info value: " + pending_text()));
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    if (!PyUnicode_Check(key)) {
      return Err(env_error("reset() info key: TypeError: " + not_instance_text(key, "str")));
    }
    Py_ssize_t key_len = 0;
    const char* key_text = PyUnicode_AsUTF8AndSize(key, &key_len);
    if (key_text == nullptr) return Err(env_error("reset() info key: " + pending_text()));
    frame::Ref text = frame::Ref::steal(PyObject_Str(PyTuple_GET_ITEM(pair, 1)));
    Py_ssize_t text_len = 0;
    const char* value_text = text ? PyUnicode_AsUTF8AndSize(text.get(), &text_len) : nullptr;
    if (value_text == nullptr) return Err(env_error("reset() info value: " + pending_text()));
    out.info.emplace_back(std::string(key_text, static_cast<std::size_t>(key_len)),
                          quorvel::core::Value(std::string_view(value_text, static_cast<std::size_t>(text_len))));
  }
  return out;
}

Result<StepResult, RlError> CallableEnvironment::step(const SpaceValue& action) {
  frame::GilAcquire gil;
  frame::Ref action_obj = frame::Ref::steal(space_value_to_py(action));
  if (!action_obj) return Err(env_error("step() action conversion: " + pending_text()));
  frame::Ref answer = frame::Ref::steal(PyObject_CallOneArg(step_.get(), action_obj.get()));
  if (!answer) return Err(env_error("step() callback raised: " + pending_text()));
  if (!PyDict_Check(answer.get())) {
    return Err(env_error("step() must return a dict: " + not_instance_text(answer.get(), "dict")));
  }
  StepResult out;
  PyObject* observation = lookup(answer.get(), "observation");
  if (observation == nullptr) return Err(env_error("step() dict missing 'observation'"));
  // The borrowed entry may go if a conversion runs code that edits the dict.
  frame::Ref held = frame::Ref::borrow(observation);
  if (!space_value_from_py(held.get(), out.observation)) {
    return Err(env_error("step() observation conversion: " + pending_text()));
  }
  PyObject* reward = lookup(answer.get(), "reward");
  if (reward == nullptr) return Err(env_error("step() dict missing 'reward'"));
  frame::Ref reward_held = frame::Ref::borrow(reward);
  out.reward = PyFloat_AsDouble(reward_held.get());
  if (out.reward == -1.0 && PyErr_Occurred()) return Err(env_error("step() reward must be float: " + pending_text()));
  out.terminated = exact_flag(answer.get(), "terminated");
  out.truncated = exact_flag(answer.get(), "truncated");
  return out;
}

}  // namespace quorvel::python::rl
