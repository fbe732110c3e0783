// A one-shot awaitable settled through a future of the running asyncio
// loop: what Runtime.execute_async and the database coroutine methods
// return when their work completes on the loop's own thread or is handed
// back to it.
//
//   class MyStart final : public LoopStart {
//     bool start(PyObject* loop, PyObject* fut) override;   // settles fut, now or later
//   };
//   return make_loop_awaitable<MyAwaitableTag>(std::make_unique<MyStart>(...), "my_async coroutine was awaited more than once");
//
// A Tag names the Python class (kName "X", kQualifiedName "quorvel.X"), its
// doc (kDoc), its methods' signature names (kSend "X.send()", kThrow,
// kClose) and close's doc (kCloseDoc).
// The awaitable is a coroutine as asyncio sees it (send, throw, close and
// __await__), so asyncio.create_task takes it. Its first step takes the
// start out (a second await raises the awaited-twice text, and so does a
// step after the start was taken), makes a future on the running loop and
// calls start(loop, fut); from then on each step is a step of the future's
// own iterator. throw before the first step raises the exception as a fresh
// coroutine would, and close before it drops the start: it never runs.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <mutex>
#include <string>

#include "frame/frame.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

class LoopStart {
 public:
  virtual ~LoopStart() = default;
  // Starts what settles `fut`, a new future of the running loop `loop`,
  // now or later on the loop's thread; false with an exception set when it
  // could not start.
  virtual bool start(PyObject* loop, PyObject* fut) = 0;
};

// fut.set_result(value) when `value` is given, else fut.set_exception with
// the exception set now (taken, its traceback kept); nothing when `fut` is
// already done (cancelled with its task). False with an exception set when
// the future refused.
bool settle_future(PyObject* fut, frame::Ref value);

namespace loop_awaitable_detail {

struct Slot {
  std::mutex mu;
  std::unique_ptr<LoopStart> start;
};

struct Data {
  std::shared_ptr<Slot> slot;
  std::string awaited_twice;
  frame::Ref iter;  // the future's await iterator once started
  bool awaited = false;
};

// The first step: the start taken out, the future made, the start called.
bool start(Data& d);
// throw() before the first step.
PyObject* throw_unstarted(Data& d, PyObject* typ, PyObject* val);
PyObject* throw_into(Data& d, PyObject* const* args, Py_ssize_t nargs);
// close(): a start not yet taken never runs.
void drop(Data& d);

template <class Py>
PyObject* step(PyObject* self, PyObject* value) {
  Data& d = Py::of(self)->value;
  if (!d.iter) {
    // Stepped by a task without __await__ first: an await after it is a
    // second one.
    d.awaited = true;
    if (!start(d)) return nullptr;
  }
  if (!frame::given(value)) return Py_TYPE(d.iter.get())->tp_iternext(d.iter.get());
  return PyObject_CallMethod(d.iter.get(), "send", "O", value);
}

template <class Py>
PyObject* next(PyObject* self) {
  return step<Py>(self, nullptr);
}

template <class Py>
PyObject* await_self(PyObject* self) {
  Data& d = Py::of(self)->value;
  if (d.awaited) return frame::raise(PyExc_RuntimeError, d.awaited_twice), nullptr;
  d.awaited = true;
  return Py_NewRef(self);
}

inline constexpr frame::Param kSendParams[] = {{"value"}};
inline constexpr frame::Param kThrowParams[] = {{"typ"}, {"val", false}, {"tb", false}};

// The methods' signatures, named as the Tag says ("X.send()").
template <class Tag>
struct Sigs {
  static constexpr frame::Signature send{Tag::kSend, kSendParams, 1};
  static constexpr frame::Signature throw_{Tag::kThrow, kThrowParams, 3};
  static constexpr frame::Signature close{Tag::kClose, {}, 0};
};

template <class Py, class Tag>
PyObject* send(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(Sigs<Tag>::send, args, nargs, kwnames)) return nullptr;
  return step<Py>(self, a[0]);
}

template <class Py, class Tag>
PyObject* throw_(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(Sigs<Tag>::throw_, args, nargs, kwnames)) return nullptr;
  Data& d = Py::of(self)->value;
  if (!d.iter) return throw_unstarted(d, a[0], a[1]);
  PyObject* const argv[] = {a[0], a[1], a[2]};
  return throw_into(d, argv, a[2] != nullptr ? 3 : a[1] != nullptr ? 2 : 1);
}

template <class Py, class Tag>
PyObject* close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sigs<Tag>::close, args, nargs, kwnames)) return nullptr;
  drop(Py::of(self)->value);
  return frame::none();
}

}  // namespace loop_awaitable_detail

template <class Tag>
struct LoopAwaitableClass {
  using Value = loop_awaitable_detail::Data;
  static constexpr const char* kName = Tag::kName;
  static frame::ClassSpec spec() {
    using Py = frame::Class<LoopAwaitableClass<Tag>>;
    namespace d = loop_awaitable_detail;
    static PyMethodDef methods[] = {
        frame::method<&d::send<Py, Tag>>("send", d::Sigs<Tag>::send, "Resume the awaitable."),
        frame::method<&d::throw_<Py, Tag>>("throw", d::Sigs<Tag>::throw_, "Raise inside the awaitable."),
        frame::method<&d::close<Py, Tag>>("close", d::Sigs<Tag>::close, Tag::kCloseDoc),
        frame::end_of_methods(),
    };
    static PyType_Slot slots[] = {
        {Py_am_await, reinterpret_cast<void*>(&frame::unary_trampoline<&d::await_self<Py>>)},
        {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
        {Py_tp_iternext, reinterpret_cast<void*>(&frame::unary_trampoline<&d::next<Py>>)},
        {0, nullptr},
    };
    return {Tag::kQualifiedName, Tag::kDoc, methods, nullptr, slots};
  }
};

// A new awaitable of class Tag over `start`. New reference.
template <class Tag>
PyObject* make_loop_awaitable(std::unique_ptr<LoopStart> start, std::string awaited_twice) {
  auto slot = std::make_shared<loop_awaitable_detail::Slot>();
  slot->start = std::move(start);
  return frame::Class<LoopAwaitableClass<Tag>>::create(
      loop_awaitable_detail::Data{std::move(slot), std::move(awaited_twice), {}, false});
}

}  // namespace quorvel::python
