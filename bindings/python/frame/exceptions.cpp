#include "frame/exceptions.hpp"

#include <array>
#include <cstring>

#include "frame/frame.hpp"

namespace quorvel::python::frame {

namespace {

struct ExceptionDef {
  ExceptionId id;
  const char* qualified_name;
  PyObject** builtin_base;  // set for a builtin base
  ExceptionId base;         // used when builtin_base is null
  const char* doc;          // null until the owning area supplies its text
};

constexpr auto kNone = ExceptionId::kCount;

// Indexed by ExceptionId.
const ExceptionDef kDefs[] = {
    {ExceptionId::PanicException, "_quorvel.PanicException", &PyExc_BaseException, kNone,
     "A native failure inside the extension. Derived from BaseException so that `except Exception` does not "
     "catch it."},
    {ExceptionId::SoftTimeLimitExceeded, "_quorvel.SoftTimeLimitExceeded", &PyExc_Exception, kNone,
     "Raised when a workflow's soft time-limit watchdog has fired.\n\nReturned to Python callers from "
     "`Runtime.execute_with_opts(workflow, inputs, opts)` AND from `ExecutionContext.check_cancellation()` inside "
     "a callback body.\n\nDistinct from `RuntimeError` (external cancel) and the runtime's hard\n`opts.time_limit` "
     "(which raises `RuntimeError: workflow execution timed out`).\nCatching this exception is the operator hook "
     "for graceful wind-down:\nflush state, write a checkpoint, close handles, then return."},
    {ExceptionId::TenantRequiredError, "_quorvel.TenantRequiredError", &PyExc_Exception, kNone,
     "Raised when a multi-tenant Zantoria model is accessed without a tenant_id.\n\nExposes a `model` attribute "
     "carrying the name of the model concerned."},
    {ExceptionId::RowClassificationRequiredError, "_quorvel.RowClassificationRequiredError", &PyExc_Exception, kNone,
     "Raised when a row-classified Zantoria model is written without a declared classification.\n\nExposes a "
     "`model` attribute carrying the name of the model concerned."},
    {ExceptionId::DistributedLockError, "_quorvel.DistributedLockError", &PyExc_RuntimeError, kNone,
     "Root exception for all distributed-lock failures.\n\nAll specific lock errors inherit from this class, so "
     "callers can catch `DistributedLockError` to handle any lock failure uniformly. A backend or database error "
     "during acquisition raises this base type; the caller must not enter the critical section on an unverified "
     "acquire."},
    {ExceptionId::LockAcquireTimeout, "_quorvel.LockAcquireTimeout", nullptr, ExceptionId::DistributedLockError,
     "Raised by `acquire(...)` when the `wait_secs` budget elapses before the lock could be acquired.\n\n"
     "Distinct from `try_acquire(...)`, which returns `None` (not an exception) when the lock is currently held: "
     "`try_acquire` never blocks, so it never times out."},
    {ExceptionId::LeaseStale, "_quorvel.LeaseStale", nullptr, ExceptionId::DistributedLockError,
     "Raised by `extend(...)` / `release(...)` when the presented lease's fence no longer matches the stored "
     "record: the lease was lost (it expired and was re-acquired by another holder, or was already released).\n\n"
     "Fail-closed: the operation did not silently succeed, so a caller that lost its lease finds out here rather "
     "than proceeding on a stale belief."},
    {ExceptionId::LlmError, "_quorvel.LlmError", &PyExc_Exception, kNone, nullptr},
    {ExceptionId::LlmApiError, "_quorvel.LlmApiError", nullptr, ExceptionId::LlmError, nullptr},
    {ExceptionId::LlmAuthError, "_quorvel.LlmAuthError", nullptr, ExceptionId::LlmError, nullptr},
    {ExceptionId::LlmProviderError, "_quorvel.LlmProviderError", nullptr, ExceptionId::LlmError, nullptr},
    {ExceptionId::LlmTimeoutError, "_quorvel.LlmTimeoutError", nullptr, ExceptionId::LlmError, nullptr},
    {ExceptionId::BudgetWindowExceeded, "_quorvel.BudgetWindowExceeded", &PyExc_Exception, kNone, nullptr},
    {ExceptionId::SchedulerError, "_quorvel.SchedulerError", &PyExc_RuntimeError, kNone,
     "Root exception for all scheduler failures.\n\nEvery scheduler error inherits from this class, so one "
     "`except SchedulerError` handles any scheduler failure."},
    {ExceptionId::InvalidCron, "_quorvel.InvalidCron", nullptr, ExceptionId::SchedulerError,
     "Raised when a cron expression fails to parse. The schedule, if any, keeps its previous expression."},
    {ExceptionId::ScheduleNotFound, "_quorvel.ScheduleNotFound", nullptr, ExceptionId::SchedulerError,
     "Raised when a schedule ID names no schedule of this scheduler."},
    {ExceptionId::ElicitationCancelledError, "quorvel._quorvel.ElicitationCancelledError", &PyExc_RuntimeError, kNone,
     "Raised when an MCP elicitation/create request is cancelled by the client or a local caller "
     "(McpError::RequestCancelled)."},
    {ExceptionId::ElicitationSchemaValidationError, "quorvel._quorvel.ElicitationSchemaValidationError",
     &PyExc_ValueError, kNone,
     "Raised when an MCP elicitation/create response fails JSON Schema validation (McpError::SchemaValidation)."},
    {ExceptionId::ElicitationTimeoutError, "quorvel._quorvel.ElicitationTimeoutError", &PyExc_TimeoutError, kNone,
     "Raised when an MCP elicitation/create request exceeds its timeout (McpError::ElicitationTimeout)."},
    {ExceptionId::ElicitationTransportReboundError, "quorvel._quorvel.ElicitationTransportReboundError",
     &PyExc_RuntimeError, kNone,
     "Raised when an MCP elicitation/create request is pending and the underlying transport is re-bound. Callers "
     "must re-issue against the new transport (McpError::TransportRebound)."},
    {ExceptionId::OvexError, "_quorvel.OvexError", &PyExc_Exception, kNone,
     "Root of all trust-protocol errors.\n\nEvery trust-layer failure derives from this class, so one `except "
     "OvexError` handles any of them. The message names the error's kind and carries a fingerprint and the length "
     "of its text, never the text itself."},
    {ExceptionId::OvexValidationError, "_quorvel.OvexValidationError", nullptr, ExceptionId::OvexError,
     "Structural or semantic validation failures of trust records: invalid genesis block, invalid evidence, invalid "
     "reasoning trace, invalid configuration."},
    {ExceptionId::OvexAuthorityError, "_quorvel.OvexAuthorityError", nullptr, ExceptionId::OvexError,
     "An authority that cannot be resolved, or a failed trust-chain verification: signature verification and "
     "signing failures, chain integrity violations, empty-chain access, block index out of range, duplicate blocks, "
     "chain resolution failures."},
    {ExceptionId::OvexEnvelopeError, "_quorvel.OvexEnvelopeError", nullptr, ExceptionId::OvexError,
     "Denied envelope, posture or capability transitions: posture transition denied, capability denied, resource "
     "limit exceeded, revoked records, expired credentials, replayed nonces, expired challenges."},
    {ExceptionId::OvexConstraintError, "_quorvel.OvexConstraintError", nullptr, ExceptionId::OvexError,
     "A constraint dimension (financial, temporal, data access, operational, communication) rejecting an "
     "operation, and the generic constraint-violation wrapper."},
    {ExceptionId::OvexDelegationError, "_quorvel.OvexDelegationError", nullptr, ExceptionId::OvexError,
     "Delegations that cannot be created, resolved or honoured: delegation constraint violations (tightening "
     "failures), delegation not found, revoked or expired delegations, multi-signature failures, human-intervention "
     "failures."},
};
static_assert(std::size(kDefs) == static_cast<std::size_t>(ExceptionId::kCount));

std::array<PyObject*, static_cast<std::size_t>(ExceptionId::kCount)> g_cells{};

}  // namespace

PyObject* exception(ExceptionId id) {
  auto i = static_cast<std::size_t>(id);
  if (g_cells[i] != nullptr) return g_cells[i];
  const ExceptionDef& def = kDefs[i];
  PyObject* base = def.builtin_base ? *def.builtin_base : exception(def.base);
  if (base == nullptr) return nullptr;
  PyObject* cls = PyErr_NewExceptionWithDoc(def.qualified_name, def.doc, base, nullptr);
  if (cls == nullptr) {
    PyErr_Clear();
    raise(PyExc_RuntimeError, "Failed to initialize new exception type.");
    return nullptr;
  }
  if (g_cells[i] == nullptr) {
    g_cells[i] = cls;  // kept for the life of the process
  } else {
    Py_DECREF(cls);
  }
  return g_cells[i];
}

const char* exception_name(ExceptionId id) {
  const char* q = kDefs[static_cast<std::size_t>(id)].qualified_name;
  const char* dot = std::strrchr(q, '.');
  return dot ? dot + 1 : q;
}

bool add_exception(PyObject* module, ExceptionId id) {
  PyObject* cls = exception(id);
  return cls != nullptr && add_to_module(module, exception_name(id), cls);
}

}  // namespace quorvel::python::frame
