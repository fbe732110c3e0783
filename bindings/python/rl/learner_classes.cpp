// EpsilonSchedule, TabularExperience, QLearning and Sarsa. The two learners
// share every method; only their update rule differs.
#include "common/float_text.hpp"
#include "frame/method_call.hpp"
#include "rl/rl_classes.hpp"
#include "rl/rl_convert.hpp"

namespace quorvel::python::rl {
namespace {

using quorvel::rl::EpsilonSchedule;
using quorvel::rl::RlRng;
using quorvel::rl::TabularAgent;
using quorvel::rl::TabularExperience;

// --- EpsilonSchedule

constexpr frame::Param kScheduleParams[] = {{"start"}, {"end"}, {"decay_steps"}};
constexpr frame::Signature kScheduleSig{"EpsilonSchedule.__new__()", kScheduleParams, 3};

PyObject* schedule_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kScheduleSig, args, nargs, kwnames)) return nullptr;
  EpsilonSchedule s;
  if (!frame::arg_f64(a[0], a.name(0), s.start) || !frame::arg_f64(a[1], a.name(1), s.end) ||
      !frame::arg_u64(a[2], a.name(2), s.decay_steps)) {
    return nullptr;
  }
  return PyEpsilonSchedule::create_in(type, s);
}

constexpr frame::Signature kCurrentSig{"EpsilonSchedule.current()", {}, 0};
constexpr frame::Signature kGetAndStepSig{"EpsilonSchedule.get_and_step()", {}, 0};
constexpr frame::Signature kScheduleResetSig{"EpsilonSchedule.reset()", {}, 0};

PyObject* schedule_current(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEpsilonSchedule> call;
  if (!call.begin(kCurrentSig, self, args, nargs, kwnames)) return nullptr;
  return PyFloat_FromDouble(call.value().current());
}
PyObject* schedule_get_and_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyEpsilonSchedule> call;
  if (!call.begin(kGetAndStepSig, self, args, nargs, kwnames)) return nullptr;
  return PyFloat_FromDouble(call.value().get_and_step());
}
PyObject* schedule_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyEpsilonSchedule> call;
  if (!call.begin(kScheduleResetSig, self, args, nargs, kwnames)) return nullptr;
  call.value().reset();
  return frame::none();
}
PyObject* schedule_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyEpsilonSchedule::of(self)->borrow)) return nullptr;
  return frame::str("EpsilonSchedule(current=" + common::fixed_float(PyEpsilonSchedule::of(self)->value.current(), 4) +
                    ")");
}

PyMethodDef kScheduleMethods[] = {
    frame::method<&schedule_current>("current", kCurrentSig,
                                     "Returns the current epsilon value without advancing the step counter."),
    frame::method<&schedule_get_and_step>("get_and_step", kGetAndStepSig,
                                          "Returns the current epsilon and advances the step counter."),
    frame::method<&schedule_reset>("reset", kScheduleResetSig, "Resets the schedule back to `start`."),
    frame::end_of_methods(),
};
PyType_Slot kScheduleSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&schedule_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&schedule_repr>)},
    {0, nullptr},
};

// --- TabularExperience

constexpr frame::Param kExperienceParams[] = {{"state"}, {"action"}, {"reward"}, {"next_state"},
                                              {"done"},  {"num_actions"}, {"next_action", false, "None"}};
constexpr frame::Signature kExperienceSig{"TabularExperience.__new__()", kExperienceParams, 7};

PyObject* experience_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<7> a;
  if (!a.parse(kExperienceSig, args, nargs, kwnames)) return nullptr;
  TabularExperience e;
  if (!frame::arg_u64(a[0], a.name(0), e.state) || !frame::arg_u64(a[1], a.name(1), e.action) ||
      !frame::arg_f64(a[2], a.name(2), e.reward) || !frame::arg_u64(a[3], a.name(3), e.next_state) ||
      !frame::arg_flag(a[4], a.name(4), e.done) || !frame::arg_u64(a[5], a.name(5), e.num_actions) ||
      !arg_optional_u64(a[6], a.name(6), e.next_action)) {
    return nullptr;
  }
  return PyTabularExperience::create_in(type, e);
}

template <class F>
PyObject* read_experience(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyTabularExperience::of(self)->borrow)) return nullptr;
  return f(PyTabularExperience::of(self)->value);
}

PyObject* x_state(PyObject* s) {
  return read_experience(s, [](const TabularExperience& e) { return PyLong_FromUnsignedLongLong(e.state); });
}
PyObject* x_action(PyObject* s) {
  return read_experience(s, [](const TabularExperience& e) { return PyLong_FromUnsignedLongLong(e.action); });
}
PyObject* x_reward(PyObject* s) {
  return read_experience(s, [](const TabularExperience& e) { return PyFloat_FromDouble(e.reward); });
}
PyObject* x_next_state(PyObject* s) {
  return read_experience(s, [](const TabularExperience& e) { return PyLong_FromUnsignedLongLong(e.next_state); });
}
PyObject* x_done(PyObject* s) {
  return read_experience(s, [](const TabularExperience& e) { return frame::boolean(e.done); });
}
PyObject* x_num_actions(PyObject* s) {
  return read_experience(s, [](const TabularExperience& e) { return PyLong_FromUnsignedLongLong(e.num_actions); });
}
PyObject* x_next_action(PyObject* s) {
  return read_experience(s, [](const TabularExperience& e) {
    return e.next_action ? PyLong_FromUnsignedLongLong(*e.next_action) : frame::none();
  });
}
PyObject* experience_repr(PyObject* s) {
  return read_experience(s, [](const TabularExperience& e) {
    return frame::str("TabularExperience(state=" + std::to_string(e.state) + ", action=" + std::to_string(e.action) +
                      ", reward=" + common::shortest_float(e.reward) + ", next_state=" +
                      std::to_string(e.next_state) + ", done=" + (e.done ? "true" : "false") + ")");
  });
}

PyGetSetDef kExperienceGetSets[] = {
    frame::getter<&x_state>("state", nullptr),
    frame::getter<&x_action>("action", nullptr),
    frame::getter<&x_reward>("reward", nullptr),
    frame::getter<&x_next_state>("next_state", nullptr),
    frame::getter<&x_done>("done", nullptr),
    frame::getter<&x_num_actions>("num_actions", nullptr),
    frame::getter<&x_next_action>("next_action", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kExperienceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&experience_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&experience_repr>)},
    {0, nullptr},
};

// --- QLearning and Sarsa

constexpr frame::Param kLearnerParams[] = {{"alpha"}, {"gamma"}, {"epsilon"}, {"seed", false, "None"}};
constexpr frame::Signature kQNewSig{"QLearning.__new__()", kLearnerParams, 4};
constexpr frame::Signature kSarsaNewSig{"Sarsa.__new__()", kLearnerParams, 4};

template <class Py>
constexpr const frame::Signature& new_sig() {
  if constexpr (std::is_same_v<Py, PyQLearning>) return kQNewSig;
  else return kSarsaNewSig;
}

template <class Py>
PyObject* learner_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(new_sig<Py>(), args, nargs, kwnames)) return nullptr;
  double alpha = 0, gamma = 0;
  if (!frame::arg_f64(a[0], a.name(0), alpha) || !frame::arg_f64(a[1], a.name(1), gamma)) return nullptr;
  EpsilonSchedule schedule;
  {
    frame::SharedBorrow b;
    auto* obj = PyEpsilonSchedule::extract(a[2], a.name(2), b);
    if (obj == nullptr) return nullptr;
    schedule = obj->value;
  }
  std::optional<std::uint64_t> seed;
  if (!arg_optional_u64(a[3], a.name(3), seed)) return nullptr;
  RlRng rng(0);
  if (!make_rng(seed, 12, rng)) return nullptr;
  return Py::create_in(type, TabularAgent(alpha, gamma, schedule, rng));
}

constexpr frame::Param kStateActionsParams[] = {{"state"}, {"num_actions"}};
constexpr frame::Param kExperienceParam[] = {{"experience"}};
constexpr frame::Param kStateActionParams[] = {{"state"}, {"action"}};

template <class Py>
struct Sigs {
  static constexpr bool q = std::is_same_v<Py, PyQLearning>;
  static constexpr frame::Signature act{q ? "QLearning.act()" : "Sarsa.act()", kStateActionsParams, 2};
  static constexpr frame::Signature update{q ? "QLearning.update()" : "Sarsa.update()", kExperienceParam, 1};
  static constexpr frame::Signature q_value{q ? "QLearning.q_value()" : "Sarsa.q_value()", kStateActionParams, 2};
  static constexpr frame::Signature best{q ? "QLearning.best_action()" : "Sarsa.best_action()", kStateActionsParams,
                                         2};
  static constexpr frame::Signature table{q ? "QLearning.q_table()" : "Sarsa.q_table()", {}, 0};
};

template <class Py>
PyObject* learner_act(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<Py, 2> call;
  if (!call.begin(Sigs<Py>::act, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t state = 0, n = 0;
  if (!frame::arg_u64(call[0], call.name(0), state) || !frame::arg_u64(call[1], call.name(1), n)) return nullptr;
  auto r = call.value().act(state, n);
  if (!r) return rl_error_to_py(r.error());
  return PyLong_FromUnsignedLongLong(*r);
}

template <class Py>
PyObject* learner_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<Py, 1> call;
  if (!call.begin(Sigs<Py>::update, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  auto* e = PyTabularExperience::extract(call[0], call.name(0), b);
  if (e == nullptr) return nullptr;
  if constexpr (Sigs<Py>::q) call.value().update_q_learning(e->value);
  else call.value().update_sarsa(e->value);
  return frame::none();
}

template <class Py>
PyObject* learner_q_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 2> call;
  if (!call.begin(Sigs<Py>::q_value, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t state = 0, action = 0;
  if (!frame::arg_u64(call[0], call.name(0), state) || !frame::arg_u64(call[1], call.name(1), action)) return nullptr;
  return PyFloat_FromDouble(call.value().q_value(state, action));
}

template <class Py>
PyObject* learner_best(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 2> call;
  if (!call.begin(Sigs<Py>::best, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t state = 0, n = 0;
  if (!frame::arg_u64(call[0], call.name(0), state) || !frame::arg_u64(call[1], call.name(1), n)) return nullptr;
  return PyLong_FromUnsignedLongLong(call.value().best_action(state, n));
}

template <class Py>
PyObject* learner_table(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(Sigs<Py>::table, self, args, nargs, kwnames)) return nullptr;
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  bool ok = true;
  call.value().q_table().for_each([&](quorvel::rl::StateAction key, double value) {
    if (!ok) return;
    frame::Ref k = frame::Ref::steal(Py_BuildValue("(KK)", static_cast<unsigned long long>(key.state),
                                                   static_cast<unsigned long long>(key.action)));
    frame::Ref v = frame::Ref::steal(PyFloat_FromDouble(value));
    ok = k && v && PyDict_SetItem(dict.get(), k.get(), v.get()) == 0;
  });
  return ok ? dict.release() : nullptr;
}

template <class Py>
PyObject* learner_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  return frame::str(std::string(Sigs<Py>::q ? "QLearning" : "Sarsa") + "(entries=" +
                    std::to_string(Py::of(self)->value.q_table().size()) + ")");
}

template <class Py>
PyMethodDef* learner_methods() {
  constexpr bool q = Sigs<Py>::q;
  static PyMethodDef methods[] = {
      frame::method<&learner_act<Py>>(
          "act", Sigs<Py>::act, q ? "Select an action for the given state using epsilon-greedy policy." : ""),
      frame::method<&learner_update<Py>>("update", Sigs<Py>::update,
                                         q ? "Update the Q-table with an experience tuple." : ""),
      frame::method<&learner_q_value<Py>>(
          "q_value", Sigs<Py>::q_value, q ? "Return the stored Q-value for (state, action), defaulting to 0.0." : ""),
      frame::method<&learner_best<Py>>("best_action", Sigs<Py>::best,
                                       q ? "Return the greedy best action for a state." : ""),
      frame::method<&learner_table<Py>>(
          "q_table", Sigs<Py>::table, q ? "Dump the full Q-table as `{(state, action): value}` dict of tuples." : ""),
      frame::end_of_methods(),
  };
  return methods;
}

template <class Py>
PyType_Slot* learner_slots() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&learner_new<Py>>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&learner_repr<Py>>)},
      {0, nullptr},
  };
  return slots;
}

constexpr const char* kLearnerArgs =
    "\n\nArgs:\n    alpha: Learning rate in (0, 1].\n    gamma: Discount factor in [0, 1].\n    epsilon: "
    "`EpsilonSchedule` instance.\n    seed: Optional RNG seed for reproducible action traces.";

}  // namespace

frame::ClassSpec EpsilonScheduleClass::spec() {
  return {"builtins.EpsilonSchedule",
          frame::class_doc("EpsilonSchedule", kScheduleSig,
                           "Linearly decaying epsilon schedule for epsilon-greedy exploration.\n\nArgs:\n    start: "
                           "Initial epsilon (0.0 to 1.0).\n    end: Final epsilon.\n    decay_steps: Number of "
                           "`get_and_step` calls to transition from start to end."),
          kScheduleMethods, nullptr, kScheduleSlots};
}

frame::ClassSpec TabularExperienceClass::spec() {
  return {"builtins.TabularExperience",
          frame::class_doc("TabularExperience", kExperienceSig,
                           "A single (state, action, reward, next_state, done) tuple for tabular agents."),
          nullptr, kExperienceGetSets, kExperienceSlots};
}

frame::ClassSpec QLearningClass::spec() {
  static const std::string doc = std::string("Tabular Q-Learning agent with epsilon-greedy exploration.") + kLearnerArgs;
  return {"builtins.QLearning", frame::class_doc("QLearning", kQNewSig, doc.c_str()), learner_methods<PyQLearning>(),
          nullptr, learner_slots<PyQLearning>()};
}

frame::ClassSpec SarsaClass::spec() {
  static const std::string doc = std::string("Tabular SARSA agent with epsilon-greedy exploration.") + kLearnerArgs;
  return {"builtins.Sarsa", frame::class_doc("Sarsa", kSarsaNewSig, doc.c_str()), learner_methods<PySarsa>(), nullptr,
          learner_slots<PySarsa>()};
}

}  // namespace quorvel::python::rl
