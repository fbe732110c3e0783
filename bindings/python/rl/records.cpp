// Transition, EpisodeStats and TrainingStats: plain records that own their
// values; getters build new Python objects on every read.
#include "common/float_text.hpp"
#include "frame/method_call.hpp"
#include "rl/rl_classes.hpp"
#include "rl/rl_convert.hpp"

namespace quorvel::python::rl {
namespace {

using quorvel::rl::EpisodeStats;

// Wraps one transition, one episode's figures and a whole run's episodes as Python classes.
// Getters go through read, which holds the shared borrow while a lambda turns one field into a
// Python object. A Transition is built from Python arguments, while TrainingStats holds a vector
// of episode records and wraps each one as an EpisodeStats when its list is read. The averages are
// not stored: they are computed from that vector on each call, and the repr uses the same
// functions as the methods.
template <class Py, class F>
PyObject* read(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  return f(Py::of(self)->value);
}

// Gives lower-case words, so the repr shows terminated=true and not Python's True.
const char* flag_text(bool b) { return b ? "true" : "false"; }

// --- Transition

constexpr frame::Param kTransitionParams[] = {{"state"}, {"action"}, {"reward"}, {"next_state"}, {"done"}};
// transition_new picks its arguments by position in this list: 0 state, 1 action, 2 reward, 3
// next_state, 4 done. Both must change together.
constexpr frame::Signature kTransitionSig{"Transition.__new__()", kTransitionParams, 5};

PyObject* transition_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kTransitionSig, args, nargs, kwnames)) return nullptr;
  TransitionData t;
  // The two scalars are converted before the three space values, so with both a bad state and a
  // bad reward the caller hears about the reward. Nothing is created until all five have passed.
  if (!frame::arg_f64(a[2], a.name(2), t.reward) || !frame::arg_flag(a[4], a.name(4), t.done)) return nullptr;
  if (!space_value_from_py(a[0], t.state) || !space_value_from_py(a[1], t.action) ||
      !space_value_from_py(a[3], t.next_state)) {
    return nullptr;
  }
  return PyTransition::create_in(type, std::move(t));
}

PyObject* t_state(PyObject* s) {
  return read<PyTransition>(s, [](const TransitionData& t) { return space_value_to_py(t.state); });
}
PyObject* t_action(PyObject* s) {
  return read<PyTransition>(s, [](const TransitionData& t) { return space_value_to_py(t.action); });
}
PyObject* t_next_state(PyObject* s) {
  return read<PyTransition>(s, [](const TransitionData& t) { return space_value_to_py(t.next_state); });
}
PyObject* t_reward(PyObject* s) {
  return read<PyTransition>(s, [](const TransitionData& t) { return PyFloat_FromDouble(t.reward); });
}
PyObject* t_done(PyObject* s) {
  return read<PyTransition>(s, [](const TransitionData& t) { return frame::boolean(t.done); });
}

PyGetSetDef kTransitionGetSets[] = {
    frame::getter<&t_state>("state", nullptr),         frame::getter<&t_action>("action", nullptr),
    frame::getter<&t_reward>("reward", nullptr),       frame::getter<&t_next_state>("next_state", nullptr),
    frame::getter<&t_done>("done", nullptr),           frame::end_of_getsets(),
};
PyType_Slot kTransitionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&transition_new>)},
    {0, nullptr},
};

// --- EpisodeStats

PyObject* e_total(PyObject* s) {
  return read<PyEpisodeStats>(s, [](const EpisodeStats& e) { return PyFloat_FromDouble(e.total_reward); });
}
PyObject* e_steps(PyObject* s) {
  return read<PyEpisodeStats>(s, [](const EpisodeStats& e) { return PyLong_FromUnsignedLongLong(e.steps); });
}
PyObject* e_terminated(PyObject* s) {
  return read<PyEpisodeStats>(s, [](const EpisodeStats& e) { return frame::boolean(e.terminated); });
}
PyObject* e_repr(PyObject* s) {
  return read<PyEpisodeStats>(s, [](const EpisodeStats& e) {
    // The reward is formatted with 3 as the number of places, for display; code that needs the
    // full value should read total_reward. An episode of 12 steps that ended shows steps=12,
    // terminated=true.
    return frame::str("EpisodeStats(total_reward=" + common::fixed_float(e.total_reward, 3) +
                      ", steps=" + std::to_string(e.steps) + ", terminated=" + flag_text(e.terminated) + ")");
  });
}

PyGetSetDef kEpisodeGetSets[] = {
    frame::getter<&e_total>("total_reward", nullptr),
    frame::getter<&e_steps>("steps", nullptr),
    frame::getter<&e_terminated>("terminated", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kEpisodeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&e_repr>)},
    {0, nullptr},
};

// --- TrainingStats

using Episodes = std::vector<EpisodeStats>;

double mean_reward(const Episodes& es) {
  // Avoids dividing zero by zero, which would give NaN. A result of 0.0 can therefore mean an
  // empty run or rewards that cancel out; len() tells them apart.
  if (es.empty()) return 0.0;
  double sum = 0.0;
  for (const auto& e : es) sum += e.total_reward;
  return sum / static_cast<double>(es.size());
}
double success_rate(const Episodes& es) {
  if (es.empty()) return 0.0;
  std::size_t wins = 0;
  // An episode counts only if it terminated and its reward is strictly above zero; the bool adds 0
  // or 1. Terminated episodes with rewards 1.0, 0.0 and 2.0 plus an unterminated one with 5.0 give
  // 2 wins out of 4, or 0.5. A NaN reward never counts.
  for (const auto& e : es) wins += e.terminated && e.total_reward > 0.0;
  return static_cast<double>(wins) / static_cast<double>(es.size());
}
double mean_length(const Episodes& es) {
  if (es.empty()) return 0.0;
  // Steps are summed as integers, and both sides become double before the division. Lengths 3, 4
  // and 4 give 11 / 3, about 3.67, where integer division would give 3.
  std::uint64_t sum = 0;
  for (const auto& e : es) sum += e.steps;
  return static_cast<double>(sum) / static_cast<double>(es.size());
}

// Builds a list in episode order. The item callback must return a new reference, or nullptr with
// an exception set. An empty run gives an empty list.
template <class F>
PyObject* list_of(const Episodes& es, F item) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(es.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < es.size(); ++i) {
    PyObject* o = item(es[i]);
    // Leaving early is fine although later slots are still null: the Ref releases the list, and
    // Python's list cleanup skips null slots.
    if (o == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to o, so it must not be released here as well. It
    // suits only a fresh list like this one, because it does not release an old element.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), o);
  }
  return list.release();
}

// Each read wraps every episode again, so the cost grows with the run. Python loops should keep
// the list in a variable, and changing that list does not change the record.
PyObject* ts_episodes(PyObject* s) {
  return read<PyTrainingStats>(s, [](const Episodes& es) {
    return list_of(es, [](const EpisodeStats& e) { return PyEpisodeStats::create(e); });
  });
}
PyObject* ts_rewards(PyObject* s) {
  return read<PyTrainingStats>(s, [](const Episodes& es) {
    return list_of(es, [](const EpisodeStats& e) { return PyFloat_FromDouble(e.total_reward); });
  });
}
PyObject* ts_lengths(PyObject* s) {
  return read<PyTrainingStats>(s, [](const Episodes& es) {
    return list_of(es, [](const EpisodeStats& e) { return PyLong_FromUnsignedLongLong(e.steps); });
  });
}

constexpr frame::Signature kMeanRewardSig{"TrainingStats.mean_reward()", {}, 0};
constexpr frame::Signature kSuccessSig{"TrainingStats.success_rate()", {}, 0};
constexpr frame::Signature kMeanLengthSig{"TrainingStats.mean_length()", {}, 0};

// One body serves all three figures. The signature is a template argument by reference, which
// requires an object with static storage, as the constants above have. The borrow held by call
// lasts until the figure has been computed.
template <const frame::Signature& Sig, double (*Figure)(const Episodes&)>
PyObject* ts_figure(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTrainingStats> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return PyFloat_FromDouble(Figure(call.value()));
}

// Cannot use read, because a length reports failure as -1 with an exception set, while read would
// return nullptr. With a length defined, an empty TrainingStats is false in a Python condition.
Py_ssize_t ts_len(PyObject* s) {
  frame::SharedBorrow b;
  if (!b.take(PyTrainingStats::of(s)->borrow)) return -1;
  return static_cast<Py_ssize_t>(PyTrainingStats::of(s)->value.size());
}

// All three figures come from the vector under a single borrow, so they describe the same
// episodes. An empty run reports zero for each of them.
PyObject* ts_repr(PyObject* s) {
  return read<PyTrainingStats>(s, [](const Episodes& es) {
    return frame::str("TrainingStats(episodes=" + std::to_string(es.size()) +
                      ", mean_reward=" + common::fixed_float(mean_reward(es), 3) +
                      ", success_rate=" + common::fixed_float(success_rate(es), 3) + ")");
  });
}

// The text up to the "--" line is the form Python parses into __text_signature__, and nothing
// follows it, so these methods have no doc text. The marker and its blank line must stay exactly
// as written.
PyMethodDef kTrainingMethods[] = {
    frame::method<&ts_figure<kMeanRewardSig, &mean_reward>>("mean_reward", "mean_reward($self)\n--\n\n"),
    frame::method<&ts_figure<kSuccessSig, &success_rate>>("success_rate", "success_rate($self)\n--\n\n"),
    frame::method<&ts_figure<kMeanLengthSig, &mean_length>>("mean_length", "mean_length($self)\n--\n\n"),
    frame::end_of_methods(),
};
// The three lists share one order, so index i in episode_rewards and episode_lengths belongs to
// episodes[i].
PyGetSetDef kTrainingGetSets[] = {
    frame::getter<&ts_episodes>("episodes", "Per-episode statistics as a list of `EpisodeStats`."),
    frame::getter<&ts_rewards>("episode_rewards", "Total-reward list (shortcut for metrics plotting)."),
    frame::getter<&ts_lengths>("episode_lengths", "Per-episode length list."),
    frame::end_of_getsets(),
};
// Only the length slot is filled, with no item slot, so len() works on the object itself while
// indexing goes through the episodes list.
PyType_Slot kTrainingSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&ts_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&ts_len>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec TransitionClass::spec() {
  return {"builtins.Transition",
          frame::class_doc("Transition", kTransitionSig, "A single transition stored in a replay buffer."), nullptr,
          kTransitionGetSets, kTransitionSlots};
}

// The third member is nullptr because this class has no methods, only getters and a repr. The text
// carries no call signature, as its slots have no constructor.
frame::ClassSpec EpisodeStatsClass::spec() {
  return {"builtins.EpisodeStats", "Statistics from a single training episode.", nullptr, kEpisodeGetSets,
          kEpisodeSlots};
}

frame::ClassSpec TrainingStatsClass::spec() {
  return {"builtins.TrainingStats", "Statistics from a full training run \xe2\x80\x94 one `EpisodeStats` per episode.",
          kTrainingMethods, kTrainingGetSets, kTrainingSlots};
}

}  // namespace quorvel::python::rl
