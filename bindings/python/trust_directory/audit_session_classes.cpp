/*
 * Gives Python a session object over a directory snapshot and an object for each change found. The
 * static start builds the native record and wraps it; the attribute getters, the repr, end and
 * compute_diff then reach that one record through a borrow of the Python object followed by the
 * session's own lock. Results leave the locked section as C++ values and become Python objects
 * afterwards. The two spec functions at the end hand the tables built here to the class frame.
 */
#include "trust_directory/audit_session_classes.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/trust_directory_frame.hpp"

namespace quorvel::python {
namespace {

using zavov_odade::AuditSession;
using zavov_odade::FileChange;
using zavov_odade::TrustDirectoryError;
using PySession = frame::Class<AuditSessionClass>;
using PyChange = frame::Class<FileChangeClass>;

// Paths come from the file system and need not be UTF-8.
PyObject* lossy_text(const std::string& s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
}

// This overload set picks the Python type from the C++ type a read_session lambda returns, so a
// new attribute of another type needs its own overload. An empty optional becomes None.
PyObject* make_object(std::string s) { return frame::str(s); }
PyObject* make_object(std::size_t n) { return PyLong_FromSize_t(n); }
PyObject* make_object(std::optional<std::string> s) { return frame::optional_str(s); }
PyObject* make_object(common::time::UtcDateTime t) { return instant_text(t); }
PyObject* make_object(std::optional<common::time::UtcDateTime> t) {
  return t ? instant_text(*t) : frame::none();
}

// `read(session)` copied out under the session lock, then made a Python
// object once the lock is released.
template <class Read>
PyObject* read_session(PyObject* self, Read read) {
  // Declared before the state lock so that it is released last: g refers into the Python object,
  // and the borrow has to cover each use of it.
  frame::SharedBorrow borrow;
  auto* obj = PySession::of(self);
  if (!borrow.take(obj->borrow)) return nullptr;
  GuardedAuditSession& g = *obj->value;
  // The lambdas return by value, so this holds an independent copy that stays valid after the lock
  // is gone. The optional lets it be filled inside the inner block and used outside it.
  std::optional<decltype(read(g.session))> copy;
  {
    StateLock lock = lock_state_or_raise(g.mu);
    if (!lock) return nullptr;
    copy.emplace(read(g.session));
  }
  return make_object(std::move(*copy));
}


PyObject* session_id(PyObject* self) {
  return read_session(self, [](const AuditSession& s) { return s.session_id; });
}
PyObject* start_time(PyObject* self) {
  return read_session(self, [](const AuditSession& s) { return s.start_time; });
}
PyObject* end_time(PyObject* self) {
  return read_session(self, [](const AuditSession& s) { return s.end_time; });
}
PyObject* git_head(PyObject* self) {
  return read_session(self, [](const AuditSession& s) { return s.git_head; });
}
PyObject* file_count(PyObject* self) {
  // Counts the entries of the stored snapshot; the directory is not visited again.
  return read_session(self, [](const AuditSession& s) { return s.snapshot.size(); });
}
PyObject* session_repr(PyObject* self) {
  // The whole text is built under one hold of the lock, so the count and the ended flag belong to
  // the same moment. Three files in an open session "abc" give AuditSession(id='abc', files=3,
  // ended=false), with lower-case true and false rather than Python's spelling.
  return read_session(self, [](const AuditSession& s) {
    return "AuditSession(id='" + s.session_id + "', files=" + std::to_string(s.snapshot.size()) +
           ", ended=" + (s.end_time ? "true" : "false") + ")";
  });
}

constexpr frame::Param kScanRoot[] = {{"scan_root"}};
constexpr frame::Signature kStartSig{"AuditSession.start()", kScanRoot, 1};
constexpr frame::Signature kEndSig{"AuditSession.end()", {}, 0};
constexpr frame::Signature kDiffSig{"AuditSession.compute_diff()", {}, 0};

// Static, so the first argument is ignored. The root is copied into a C++ string before the
// interpreter lock is dropped, because no Python object may be touched while it is released.
PyObject* start(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kStartSig, args, nargs, kwnames)) return nullptr;
  std::string root;
  if (!frame::arg_text(a[0], a.name(0), root)) return nullptr;
  // Lives outside the inner block so that both the error path and the wrapping below run with the
  // interpreter lock held again.
  std::optional<Result<AuditSession, TrustDirectoryError>> started;
  {
    frame::GilRelease nogil;
    started.emplace(AuditSession::start(std::move(root)));
  }
  if (!*started) return trust_error_to_pyerr(started->error());
  return PySession::create(std::make_unique<GuardedAuditSession>(std::move(*started).value()));
}

PyObject* end(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySession> call;
  if (!call.begin(kEndSig, self, args, nargs, kwnames)) return nullptr;
  GuardedAuditSession& g = *call.value();
  {
    StateLock lock = lock_state_or_raise(g.mu);
    if (!lock) return nullptr;
    // Test and store happen under the same hold of the lock, so of two threads calling end at once
    // exactly one records its time and the other falls through to the error.
    if (!g.session.end_time) {
      g.session.end_time = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
      return frame::none();
    }
  }
  // Reached only when an end time was already stored; that first time stays unchanged.
  return trust_error_to_pyerr(TrustDirectoryError(TrustDirectoryError::Session{"session already ended"}));
}

PyObject* compute_diff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySession> call;
  if (!call.begin(kDiffSig, self, args, nargs, kwnames)) return nullptr;
  GuardedAuditSession& g = *call.value();
  std::optional<Result<std::vector<FileChange>, TrustDirectoryError>> diff;
  {
    StateLock lock = lock_state_or_raise(g.mu);
    if (!lock) return nullptr;
    // Declared after the session lock, so it is destroyed first: the interpreter lock is taken
    // back while the session lock is still held. Swapping the two declarations would reverse that
    // order.
    frame::GilRelease nogil;
    diff.emplace(g.session.compute_diff());
  }
  // The first star opens the optional, which is filled whenever this point is reached; the test is
  // then on the Result inside it.
  if (!*diff) return trust_error_to_pyerr(diff->error());
  // Moves the changes out of the result, one FileChange object per entry; the session keeps no
  // reference to them.
  return records_to_pylist<FileChangeClass>(std::move(**diff));
}

PyMethodDef kSessionMethods[] = {
    frame::static_method<&start>("start", kStartSig, "Start a new audit session, snapshotting the scan root."),
    frame::method<&end>("end", kEndSig, "End the session, recording the end time."),
    frame::method<&compute_diff>("compute_diff", kDiffSig, "Compute the changes since the session started."),
    frame::end_of_methods(),
};
PyGetSetDef kSessionAttrs[] = {
    frame::getter<&session_id>("session_id", nullptr),
    frame::getter<&start_time>("start_time", nullptr),
    frame::getter<&end_time>("end_time", nullptr),
    frame::getter<&git_head>("git_head", nullptr),
    frame::getter<&file_count>("file_count", nullptr),
    frame::end_of_getsets(),
};
// No constructor slot is listed; start is the way this table set offers to make a session.
PyType_Slot kSessionSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&session_repr>)},
    {0, nullptr},
};

PyObject* change_type(const FileChange& c) { return frame::str(c.change_type()); }
PyObject* change_path(const FileChange& c) { return lossy_text(c.path); }
PyObject* change_old(const FileChange& c) { return frame::optional_str(c.old_hash); }
PyObject* change_new(const FileChange& c) { return frame::optional_str(c.new_hash); }
// Uses the plain shared read without a state lock, since a FileChange has no mutex of its own.
PyObject* change_repr(PyObject* self) {
  return frame::read_shared<PyChange>(self, [](const FileChange& c) {
    frame::Ref path = frame::Ref::steal(lossy_text(c.path));
    // The cast gives both returns of the lambda the same type; a bare nullptr would break return
    // type deduction.
    if (!path) return static_cast<PyObject*>(nullptr);
    // %s needs a terminated C string, which the temporary std::string supplies until the call has
    // finished. %U takes the already decoded path as a Python str.
    return PyUnicode_FromFormat("FileChange(type='%s', path='%U')", std::string(c.change_type()).c_str(),
                                path.get());
  });
}

PyGetSetDef kChangeAttrs[] = {
    frame::getter<&field<PyChange, &change_type>>("change_type", nullptr),
    frame::getter<&field<PyChange, &change_path>>("path", nullptr),
    frame::getter<&field<PyChange, &change_old>>("old_hash", nullptr),
    frame::getter<&field<PyChange, &change_new>>("new_hash", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kChangeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&change_repr>)},
    {0, nullptr},
};

}  // namespace

// The part before the dot becomes the class's __module__, so Python shows both classes as
// belonging to builtins. The tables have static storage and outlive the returned spec.
frame::ClassSpec AuditSessionClass::spec() {
  return {"builtins.AuditSession", "An audit session that captures a filesystem snapshot for diff detection.",
          kSessionMethods, kSessionAttrs, kSessionSlots};
}
frame::ClassSpec FileChangeClass::spec() {
  return {"builtins.FileChange", "A file change detected by an audit session.", nullptr, kChangeAttrs,
          kChangeSlots};
}

}  // namespace quorvel::python
