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
    {ExceptionId::LlmError, "_quorvel.LlmError", &PyExc_Exception, kNone,
     "Root exception for all LLM client errors.\n\nAll specific LLM errors inherit from this class, so callers can "
     "write `except LlmError` to handle any LLM failure uniformly."},
    {ExceptionId::LlmApiError, "_quorvel.LlmApiError", nullptr, ExceptionId::LlmError,
     "Raised when the LLM provider returns an error response.\n\nMaps to `LlmClientError::ApiError`."},
    {ExceptionId::LlmAuthError, "_quorvel.LlmAuthError", nullptr, ExceptionId::LlmError,
     "Raised when the API key is missing or not configured for the provider.\n\nMaps to "
     "`LlmClientError::MissingApiKey` and `LlmClientError::NoKeysConfigured`."},
    {ExceptionId::LlmProviderError, "_quorvel.LlmProviderError", nullptr, ExceptionId::LlmError,
     "Raised when the requested provider is not supported.\n\nMaps to `LlmClientError::UnsupportedProvider`."},
    {ExceptionId::LlmTimeoutError, "_quorvel.LlmTimeoutError", nullptr, ExceptionId::LlmError,
     "Raised when an LLM HTTP request times out or retries are exhausted.\n\nMaps to `LlmClientError::Http` (when "
     "timeout) and `LlmClientError::RetriesExhausted`."},
    {ExceptionId::BudgetWindowExceeded, "_quorvel.BudgetWindowExceeded", &PyExc_Exception, kNone,
     "Raised when a time-windowed budget reservation is DENIED (fail-closed).\n\nMaps to `WindowReservationError` "
     "\u2014 fires when `now` is outside the active\nwindow span (OutsideWindow) OR the reservation would exceed the "
     "per-window\ncap (OverWindowCap). The exception message names which deny path triggered\nand the budget "
     "breakdown at the time of the denial."},
    {ExceptionId::GovernedRuntimeError, "_quorvel.GovernedRuntimeError", &PyExc_Exception, kNone,
     "Root exception for the composed governed runtime.\n\nRaised when composing a GovernedAgentRuntime fails "
     "fail-closed (a genesis-proof spec-version mismatch, a split-ledger connector, or an Agent / LlmClient that "
     "already carries its own governance interceptor), and for every failure of its run other than a denied egress. "
     "It is the typed surface for every construction-time fail-closed refusal, never a silent None."},
    {ExceptionId::GovernedEgressDenied, "_quorvel.GovernedEgressDenied", nullptr, ExceptionId::GovernedRuntimeError,
     "Raised when the governed runtime DENIES an outbound egress (fail-closed).\n\nThe spine egress interceptor "
     "adjudicates every LLM or tool call of the TAOD loop; a pseudo-floor runtime denies its first egress, and the "
     "denied egress does not execute. The message carries the opaque loop code (\"EGRESS_DENIED\" or "
     "\"EGRESS_HELD\") plus the effect kind and the caller-supplied target name; the classified audit detail "
     "(constraint dimension, clearance level, policy reason) goes to the spine audit chain and never crosses into "
     "Python."},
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
    {ExceptionId::DelegateError, "_quorvel.DelegateError", &PyExc_Exception, kNone,
     "Root exception for Delegate runtime-spine operation failures.\n\nEvery specific delegate operation error "
     "inherits from this class, so callers can catch `DelegateError` to handle any spine operation failure "
     "uniformly."},
    {ExceptionId::DelegateCascadeError, "_quorvel.DelegateCascadeError", nullptr, ExceptionId::DelegateError,
     "Base class for a rejected delegation-cascade edge (`cascade_child`).\n\nEvery cascade rejection is a "
     "subclass (tenant isolation, scope widening, envelope tightening), so a caller catches either this base or the "
     "precise subclass. A rejected edge always raises; an accepted edge returns a truthy `DelegateCascadeApproval`.\n\n"
     "The message names governance metadata (tenant ids, delegation-scope domains, per-dimension widening "
     "figures): schema, not credentials. If it reaches a shared log aggregator, log it at DEBUG rather than WARN or "
     "INFO to keep tenant and organisation labels off broad-access log surfaces."},
    {ExceptionId::DelegateTenantIsolationError, "_quorvel.DelegateTenantIsolationError", nullptr,
     ExceptionId::DelegateCascadeError,
     "Raised when a cascade edge crosses a tenant boundary (Option A) \u2014 the\nchild's tenant scope differs from "
     "the cascade's bound tenant.\n\nThe tenant check runs first and fails closed: a cascade bound to one tenant "
     "never reaches the scope and envelope checks for a child of another tenant or of the global scope."},
    {ExceptionId::DelegateCascadeWideningError, "_quorvel.DelegateCascadeWideningError", nullptr,
     ExceptionId::DelegateCascadeError,
     "Raised when a child delegation scope is NOT a subset of its parent (F1,\ndownward-only) \u2014 a wider "
     "domain/operation set or a higher financial ceiling.\n\nNo lateral edge exists that could permit a wider "
     "child."},
    {ExceptionId::DelegateTighteningError, "_quorvel.DelegateTighteningError", nullptr,
     ExceptionId::DelegateCascadeError,
     "Raised when a child envelope WIDENS any of the 5 VIRN dimensions (financial /\noperational / temporal / "
     "data_access / communication) relative to its parent\n(F5) \u2014 even when the `DelegationScope` subset check "
     "passes.\n\nThis check closes the silent privilege-escalation gap that the scope-subset check alone leaves "
     "open."},
    {ExceptionId::DelegateEnvelopeError, "_quorvel.DelegateEnvelopeError", nullptr, ExceptionId::DelegateError,
     "Raised when the multi-role effective-envelope computation is denied \u2014 an\nEMPTY role chain (B2: empty = "
     "DENY) or a task envelope that WIDENS the role\nchain (the monotonic-tightening guard).\n\nA denial surfaces as "
     "this exception, never as an empty or default snapshot and never as `None`, so a caller can tell a denial "
     "from a missing result. The message may name per-dimension widening figures (governance metadata, no "
     "credential); log it at DEBUG as for `DelegateCascadeError`."},
    {ExceptionId::DelegateGenesisError, "_quorvel.DelegateGenesisError", nullptr, ExceptionId::DelegateError,
     "Raised when Delegate genesis verification fails \u2014 the genesis is\nunrooted, forged (declared owner key != "
     "signing keypair), tampered, or its\nspec version does not bind to the target Delegate.\n\nFail-closed "
     "(R-genesis): a bad or absent genesis raises this exception and never yields a default or unverified proof; "
     "a `DelegateRehydrationProof` exists only when verification succeeded."},
    {ExceptionId::DelegateLifecycleError, "_quorvel.DelegateLifecycleError", nullptr, ExceptionId::DelegateError,
     "Raised when a Delegate lifecycle transition is illegal \u2014 a state-skip, a\nbackward edge, a self-edge, or "
     "an edge out of the terminal `Archived`\nstate.\n\nThe lifecycle chain is strictly linear (Proposed \u2192 "
     "Instantiated \u2192 PostureGraded \u2192 Active \u2192 Retired \u2192 Archived); a rejected transition emits no "
     "audit entry and leaves the state unchanged."},
    {ExceptionId::DelegateAccessDeniedError, "_quorvel.DelegateAccessDeniedError", nullptr, ExceptionId::DelegateError,
     "Raised when the VIRN 5-step access check (`delegate_check_virn_access`)\ndenies access \u2014 R-trust, "
     "fail-closed.\n\nEvery path of the access algorithm that does not affirmatively grant access falls through to "
     "step 4, default deny; a denial is this exception, never a `None` or `False` return. The message carries the "
     "step (0 to 4) and a human-readable reason, which may name compartments or classification levels: log it at "
     "DEBUG, not WARN or INFO, to keep organisation schema labels off broad-access log surfaces."},
    {ExceptionId::DelegateConformanceError, "_quorvel.DelegateConformanceError", &PyExc_ValueError, kNone,
     "Raised when a delegate conformance vector or vector set fails the\nbehavioural-vector schema \u2014 a malformed "
     "section anchor, an empty required\nfield, or a duplicate vector id.\n\nFail-closed: a vector that does not "
     "validate never enters the published vector set. It subclasses `ValueError` so that existing `except "
     "ValueError` handlers still catch a badly shaped vector dict or JSON text."},
    {ExceptionId::VordaError, "_quorvel.VordaError", &PyExc_Exception, kNone,
     "Root exception for all Vorda deployment platform errors.\n\nAll specific Vorda errors inherit from this class, "
     "so one `except VordaError` clause handles any Vorda failure."},
    {ExceptionId::NotFoundError, "_quorvel.NotFoundError", nullptr, ExceptionId::VordaError,
     "Raised when a handler or resource is not found (HTTP 404).\n\nCorresponds to `VordaError::HandlerNotFound`."},
    {ExceptionId::ValidationError, "_quorvel.ValidationError", nullptr, ExceptionId::VordaError,
     "Raised when handler input fails validation (HTTP 400).\n\nCorresponds to `VordaError::InvalidInput` and "
     "`VordaError::MissingParam`."},
    {ExceptionId::VordaPermissionError, "_quorvel.VordaPermissionError", nullptr, ExceptionId::VordaError,
     "Raised when the caller lacks required permissions (HTTP 403).\n\nNamed `VordaPermissionError` to avoid a "
     "collision with the built-in `PermissionError`."},
    {ExceptionId::ConflictError, "_quorvel.ConflictError", nullptr, ExceptionId::VordaError,
     "Raised when a handler name or route conflicts with an existing one (HTTP 409).\n\nCorresponds to "
     "`VordaError::DuplicateHandler` and `VordaError::RouteConflict`."},
    {ExceptionId::UnauthorizedError, "_quorvel.UnauthorizedError", nullptr, ExceptionId::VordaError,
     "Raised when authentication is required but missing or invalid (HTTP 401)."},
    {ExceptionId::HttpClientError, "_quorvel.HttpClientError", &PyExc_Exception, kNone,
     "Raised when an outbound HTTP request fails.\n\nCovers SSRF violations, timeouts, connection errors, and invalid "
     "URLs."},
    {ExceptionId::StaleSessionError, "_quorvel.StaleSessionError", &PyExc_Exception, kNone,
     "Raised by `SessionStore.transition` when the presented `SessionLease` is stale: a successor lease has been "
     "minted (by a prior `transition` or a `steal_lease`) since it was issued.\n\nThe fail-closed signal that another "
     "writer won a race that has exactly one winner."},
    {ExceptionId::SessionCustodyHeldError, "_quorvel.SessionCustodyHeldError", &PyExc_Exception, kNone,
     "Raised by `SessionStore.acquire_lease` when the session already holds an active custody lease.\n\nKnowing a "
     "session id is not enough to seize custody: the holder rotates the lease with `transition`, or an administrator "
     "takes over with `steal_lease`."},
    {ExceptionId::ForgedProjectionError, "_quorvel.ForgedProjectionError", &PyExc_Exception, kNone,
     "Raised by `SessionStore.read_authority_session` and `transition_authority_session` when the presented "
     "`AuthorityProjection` is not the one currently bound.\n\nA copied or reconstructed projection, rebuilt from the "
     "caller-visible `session_id`, `generation` and `payload`, carries the wrong store-minted secret and fails closed; "
     "a denial is never surfaced as success."},
    {ExceptionId::ProjectionNotBoundError, "_quorvel.ProjectionNotBoundError", &PyExc_Exception, kNone,
     "Raised by `SessionStore.read_authority_session` and `transition_authority_session` when the session exists and "
     "the lease is valid but no `AuthorityProjection` has been bound yet.\n\nCall `bind_authority_projection` first."},
    {ExceptionId::AuthorityRecordMismatchError, "_quorvel.AuthorityRecordMismatchError", &PyExc_Exception, kNone,
     "Raised by `SessionStore.transition_authority_session` when the live authority record is not equal to the "
     "`expected` value the compare-and-swap presented.\n\nThe transition then refuses to swap and leaves the store "
     "unchanged."},
    {ExceptionId::AuthorityCapacityError, "_quorvel.AuthorityCapacityError", &PyExc_Exception, kNone,
     "Raised by `SessionStore.create_authority_session` when the count of live (non-expired) authority sessions is at "
     "the store's capacity bound.\n\nExpired sessions are swept before the cap is enforced."},
    {ExceptionId::ServiceClientError, "_quorvel.ServiceClientError", &PyExc_Exception, kNone,
     "Base class for all `ServiceClient` request failures.\n\nBranch on its subclasses: `ServiceClientHttpError`, "
     "`ServiceClientHttpStatusError`, `ServiceClientSerializeError`, `ServiceClientDeserializeError`, "
     "`ServiceClientInvalidPathError` and `ServiceClientInvalidHeaderError`."},
    {ExceptionId::ServiceClientHttpError, "_quorvel.ServiceClientHttpError", nullptr, ExceptionId::ServiceClientError,
     "Raised when the inner HTTP client fails (SSRF blocked, timeout, connection error, invalid URL)."},
    {ExceptionId::ServiceClientHttpStatusError, "_quorvel.ServiceClientHttpStatusError", nullptr,
     ExceptionId::ServiceClientError,
     "Raised when the server returns a non-2xx HTTP status.\n\nThe message contains status=<code> and a truncated "
     "body."},
    {ExceptionId::ServiceClientSerializeError, "_quorvel.ServiceClientSerializeError", nullptr,
     ExceptionId::ServiceClientError, "Raised when the request body could not be serialized to JSON."},
    {ExceptionId::ServiceClientDeserializeError, "_quorvel.ServiceClientDeserializeError", nullptr,
     ExceptionId::ServiceClientError,
     "Raised when the response body could not be deserialized from JSON into the expected shape."},
    {ExceptionId::ServiceClientInvalidPathError, "_quorvel.ServiceClientInvalidPathError", nullptr,
     ExceptionId::ServiceClientError, "Raised when the base URL + path combination cannot be joined into a valid URL."},
    {ExceptionId::ServiceClientInvalidHeaderError, "_quorvel.ServiceClientInvalidHeaderError", nullptr,
     ExceptionId::ServiceClientError,
     "Raised by `try_with_header` and by the `ServiceClient` constructor when a header name or value is refused by the "
     "HTTP header-name or header-value validation."},
    {ExceptionId::A2AValidationError, "_quorvel.A2AValidationError", &PyExc_ValueError, kNone,
     "Raised when an A2A payload violates the v1.0 data model.\n\nCarries a `violations` attribute: a list of "
     "`(field, description)` pairs naming EVERY offending field, so a caller fixes them in one pass rather than one "
     "per round trip."},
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
