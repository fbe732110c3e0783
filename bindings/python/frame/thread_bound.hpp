// Thread-bound classes: objects whose native value only the thread that made
// them may touch (a value that runs its owner's Python callables on the
// owner's own loop, or that the owner's calls serialise by being its only
// caller).
//
// A class is bound by giving its Def two members:
//
//   static constexpr const char* kBoundName = "PyElicitationSystem";
//   static const frame::BoundThread& bound_thread(const Value& v) { return v.thread; }
//
// Then, through the frame:
// - every MethodCall on it checks the calling thread before it parses or
//   borrows anything: from another thread the call raises PanicException
//   "<kBoundName> is unsendable, but sent to another thread" and leaves the
//   object untouched;
// - an instance whose last reference goes on another thread is not torn
//   down there: its value is leaked, and the RuntimeWarning "<kBoundName> is
//   unsendable, but is being dropped on another thread" is reported as an
//   unraisable exception (sys.unraisablehook).
//
// Needs the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include <concepts>
#include <thread>

namespace quorvel::python::frame {

// The thread an object was made on, recorded when the value is made.
class BoundThread {
 public:
  BoundThread() noexcept : id_(std::this_thread::get_id()) {}
  bool is_current() const noexcept { return id_ == std::this_thread::get_id(); }

 private:
  std::thread::id id_;
};

// True on the owning thread; otherwise raises the PanicException above.
bool check_bound_thread(const BoundThread& owner, const char* bound_name) noexcept;

// Reports the unraisable RuntimeWarning above, keeping any exception that was
// set before.
void report_dropped_off_thread(const char* bound_name) noexcept;

namespace detail {
template <class Def>
concept ThreadBoundDef = requires(const typename Def::Value& v) {
  { Def::bound_thread(v) } -> std::same_as<const BoundThread&>;
  Def::kBoundName;
};
}  // namespace detail

}  // namespace quorvel::python::frame
