// AuditSession (a snapshot of a directory tree taken by the static
// `start`, compared with the tree by `compute_diff`, closed once by `end`)
// and FileChange (one added, modified or deleted file, immutable).
//
// Errors: RuntimeError with the session error's text ("session error:
// scan root does not exist or is not a directory: <path>", "... scan root
// no longer exists: <path>", "... session already ended"); TypeError for
// a scan root that is not a str.
//
// Thread safety: the session record sits behind its own StateMutex.
// `start` and `compute_diff` run with the interpreter lock released (the
// latter holding the session lock for the whole rescan); every other call
// waits for the session lock without the interpreter lock, so a rescan on
// another thread can always take the interpreter lock back.
#pragma once

#include <memory>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "zavov_odade/report/audit_session.hpp"

namespace quorvel::python {

struct GuardedAuditSession {
  explicit GuardedAuditSession(zavov_odade::AuditSession s) : session(std::move(s)) {}
  StateMutex mu;
  zavov_odade::AuditSession session;
};

struct AuditSessionClass {
  using Value = std::unique_ptr<GuardedAuditSession>;
  static constexpr const char* kName = "AuditSession";
  static frame::ClassSpec spec();
};

struct FileChangeClass {
  using Value = zavov_odade::FileChange;
  static constexpr const char* kName = "FileChange";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python
