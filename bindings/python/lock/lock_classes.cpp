// InMemoryDistributedLock and SqlxDistributedLock: one method frame over the
// DistributedLock interface, two constructors.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "bridge/call.hpp"
#include "common/sql/pool.hpp"
#include "durable/durable.hpp"
#include "frame/method_call.hpp"
#include "lock/lock.hpp"
#include "stores/lock/in_memory_distributed_lock.hpp"
#include "stores/lock/sqlx_distributed_lock.hpp"

namespace quorvel::python::lock {

namespace {

using LockHandle = std::shared_ptr<stores::DistributedLock>;

// A lock operation's value as Python: its Lease, or None for no lease and
// for operations without a value.
PyObject* lease_value(stores::Lease lease) { return lease_to_py(std::move(lease)); }
PyObject* lease_value(std::optional<stores::Lease> lease) {
  return lease ? lease_to_py(std::move(*lease)) : frame::none();
}
PyObject* lease_value() { return frame::none(); }

// Both classes share one method frame, so one policy: every method is one
// lock operation on the calling thread (the lock runtime where this thread
// cannot drive its loop), waited for to its end even when interrupted, as it
// uses the lock the caller holds.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Lock), bridge::Interrupted::finish};

// Runs one lock operation as kCalls says; a failure raises its lock exception.
template <class T>
PyObject* lease_result(boost::asio::awaitable<Result<T, stores::DistributedLockError>> op) {
  return outcome_to_py(
      bridge::call(kCalls, std::move(op)), [](auto&&... value) { return lease_value(std::move(value)...); },
      &raise_lock_error);
}

constexpr frame::Param kTryParams[] = {{"key"}, {"ttl_secs"}};
constexpr frame::Param kAcquireParams[] = {{"key"}, {"ttl_secs"}, {"wait_secs"}};
constexpr frame::Param kExtendParams[] = {{"lease"}, {"ttl_secs"}};
constexpr frame::Param kReleaseParams[] = {{"lease"}};

// The signatures of one class's methods, named after the class.
template <class Def>
struct Sigs {
  static constexpr frame::Signature try_acquire{Def::kTryAcquireName, kTryParams, 2};
  static constexpr frame::Signature acquire{Def::kAcquireName, kAcquireParams, 3};
  static constexpr frame::Signature extend{Def::kExtendName, kExtendParams, 2};
  static constexpr frame::Signature release{Def::kReleaseName, kReleaseParams, 1};
  static constexpr frame::Signature ensure_schema{Def::kEnsureSchemaName, {}, 0};
};

template <class Def>
PyObject* lock_try_acquire(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Py = frame::Class<Def>;
  frame::MethodCall<Py, 2> call;
  if (!call.begin(Sigs<Def>::try_acquire, self, args, nargs, kwnames)) return nullptr;
  std::string_view key;
  double ttl_secs = 0;
  if (!frame::arg_str(call[0], "key", key) || !frame::arg_f64(call[1], "ttl_secs", ttl_secs)) return nullptr;
  auto ttl = seconds_to_duration("ttl_secs", ttl_secs);
  if (!ttl) return nullptr;
  return lease_result(call.value()->try_acquire(std::string(key), *ttl));
}

template <class Def>
PyObject* lock_acquire(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Py = frame::Class<Def>;
  frame::MethodCall<Py, 3> call;
  if (!call.begin(Sigs<Def>::acquire, self, args, nargs, kwnames)) return nullptr;
  std::string_view key;
  double ttl_secs = 0;
  double wait_secs = 0;
  if (!frame::arg_str(call[0], "key", key) || !frame::arg_f64(call[1], "ttl_secs", ttl_secs) ||
      !frame::arg_f64(call[2], "wait_secs", wait_secs)) {
    return nullptr;
  }
  auto ttl = seconds_to_duration("ttl_secs", ttl_secs);
  if (!ttl) return nullptr;
  auto wait = seconds_to_duration("wait_secs", wait_secs);
  if (!wait) return nullptr;
  return lease_result(call.value()->acquire(std::string(key), *ttl, *wait));
}

template <class Def>
PyObject* lock_extend(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Py = frame::Class<Def>;
  frame::MethodCall<Py, 2> call;
  if (!call.begin(Sigs<Def>::extend, self, args, nargs, kwnames)) return nullptr;
  auto lease = extract_lease_arg(call[0], "lease");
  if (!lease) return nullptr;
  double ttl_secs = 0;
  if (!frame::arg_f64(call[1], "ttl_secs", ttl_secs)) return nullptr;
  auto ttl = seconds_to_duration("ttl_secs", ttl_secs);
  if (!ttl) return nullptr;
  return lease_result(call.value()->extend(std::move(*lease), *ttl));
}

template <class Def>
PyObject* lock_release(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Py = frame::Class<Def>;
  frame::MethodCall<Py, 1> call;
  if (!call.begin(Sigs<Def>::release, self, args, nargs, kwnames)) return nullptr;
  auto lease = extract_lease_arg(call[0], "lease");
  if (!lease) return nullptr;
  return lease_result(call.value()->release(std::move(*lease)));
}

template <class Def>
PyObject* lock_ensure_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Py = frame::Class<Def>;
  frame::MethodCall<Py> call;
  if (!call.begin(Sigs<Def>::ensure_schema, self, args, nargs, kwnames)) return nullptr;
  return lease_result(call.value()->ensure_schema());
}

constexpr const char kTryAcquireDoc[] =
    "Attempt to acquire `key` for `ttl_secs`, without blocking.\n\n"
    "Returns the `Lease` on success, or `None` if the lock is currently held\n"
    "(un-expired) by another holder.";
constexpr const char kAcquireDoc[] =
    "Acquire `key` for `ttl_secs`, polling until `wait_secs` elapses.\n\n"
    "Raises `LockAcquireTimeout` if the wait budget is exhausted.";
constexpr const char kExtendDoc[] =
    "Extend an owned `lease` by a fresh `ttl_secs`, keeping the same fence.\n\n"
    "Raises `LeaseStale` if the lease was lost.";
constexpr const char kReleaseDoc[] = "Release an owned `lease`. Raises `LeaseStale` if the lease was already lost.";

template <class Def>
struct Methods {
  static inline PyMethodDef table[] = {
      frame::method<&lock_try_acquire<Def>>("try_acquire", Sigs<Def>::try_acquire, kTryAcquireDoc),
      frame::method<&lock_acquire<Def>>("acquire", Sigs<Def>::acquire, kAcquireDoc),
      frame::method<&lock_extend<Def>>("extend", Sigs<Def>::extend, kExtendDoc),
      frame::method<&lock_release<Def>>("release", Sigs<Def>::release, kReleaseDoc),
      frame::method<&lock_ensure_schema<Def>>("ensure_schema", Sigs<Def>::ensure_schema, Def::kEnsureSchemaDoc),
      frame::end_of_methods(),
  };
};

// ---------------------------------------------------------------------------
// InMemoryDistributedLock

struct InMemoryLockClass {
  using Value = LockHandle;
  static constexpr const char* kName = "InMemoryDistributedLock";
  static constexpr const char* kTryAcquireName = "InMemoryDistributedLock.try_acquire()";
  static constexpr const char* kAcquireName = "InMemoryDistributedLock.acquire()";
  static constexpr const char* kExtendName = "InMemoryDistributedLock.extend()";
  static constexpr const char* kReleaseName = "InMemoryDistributedLock.release()";
  static constexpr const char* kEnsureSchemaName = "InMemoryDistributedLock.ensure_schema()";
  static constexpr const char* kEnsureSchemaDoc =
      "Ensure the backing schema exists.\n"
      "A no-op for the in-memory lock; provided for API symmetry with `SqlxDistributedLock`.";
  static frame::ClassSpec spec();
};
using PyInMemoryLock = frame::Class<InMemoryLockClass>;

constexpr frame::Signature kInMemoryNewSig{"InMemoryDistributedLock.__new__()", {}, 0};

PyObject* in_memory_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!frame::parse_args(kInMemoryNewSig, args, nargs, kwnames, nullptr)) return nullptr;
  return PyInMemoryLock::create_in(type, std::make_shared<stores::InMemoryDistributedLock>());
}

PyType_Slot kInMemorySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&in_memory_new>)},
    {0, nullptr},
};

frame::ClassSpec InMemoryLockClass::spec() {
  return {"builtins.InMemoryDistributedLock",
          frame::class_doc("InMemoryDistributedLock", kInMemoryNewSig,
                           "In-memory distributed lock — single-process, no external infrastructure.\n\n"
                           "The lock is distributed across the tasks and threads of one process only:\n"
                           "it does not survive a restart and does not coordinate across processes.\n"
                           "Use it for tests and single-process deployments; for cross-process\n"
                           "locking use `SqlxDistributedLock`.\n\n"
                           "Example:\n\n"
                           "```python\n"
                           "lock = InMemoryDistributedLock()\n"
                           "lease = lock.try_acquire(\"balance:42\", ttl_secs=30.0)\n"
                           "if lease is not None:\n"
                           "    # critical section: present lease.fence to the protected resource\n"
                           "    lock.release(lease)\n"
                           "```"),
          Methods<InMemoryLockClass>::table, nullptr, kInMemorySlots};
}

// ---------------------------------------------------------------------------
// SqlxDistributedLock

struct SqlxLockClass {
  using Value = LockHandle;
  static constexpr const char* kName = "SqlxDistributedLock";
  static constexpr const char* kTryAcquireName = "SqlxDistributedLock.try_acquire()";
  static constexpr const char* kAcquireName = "SqlxDistributedLock.acquire()";
  static constexpr const char* kExtendName = "SqlxDistributedLock.extend()";
  static constexpr const char* kReleaseName = "SqlxDistributedLock.release()";
  static constexpr const char* kEnsureSchemaName = "SqlxDistributedLock.ensure_schema()";
  static constexpr const char* kEnsureSchemaDoc =
      "Ensure the `_quorvel_locks` table and `_quorvel_lock_fence` sequence exist (idempotent).\n"
      "Called eagerly by the constructor; exposed for re-runs.";
  static frame::ClassSpec spec();
};
using PySqlxLock = frame::Class<SqlxLockClass>;

constexpr frame::Param kSqlxNewParams[] = {{"database_url"}};
constexpr frame::Signature kSqlxNewSig{"SqlxDistributedLock.__new__()", kSqlxNewParams, 1};

// Why a lock could not be opened: the runtime's or the pool's text (a plain
// RuntimeError), or the schema step's lock failure.
using OpenFailure = std::variant<std::string, core::LockError>;

// Runs without the interpreter lock.
Result<LockHandle, OpenFailure> open_sqlx_lock(const std::string& url) {
  auto pool = durable::connect_pool(url);
  if (!pool) return Err(OpenFailure(std::move(pool).error()));
  auto lock = std::make_shared<stores::SqlxDistributedLock>(std::move(*pool));
  // The pool goes with `lock` on failure; objects created so far stay.
  auto schema = bridge::call_unlocked(kCalls.where, lock->ensure_schema());
  if (!schema) return Err(OpenFailure(std::move(schema).error()));
  if (!*schema) return Err(OpenFailure(std::move(*schema).error()));
  return LockHandle(std::move(lock));
}

PyObject* sqlx_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kSqlxNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view url_arg;
  if (!frame::arg_str(a[0], a.name(0), url_arg)) return nullptr;
  const std::string url(url_arg);
  auto opened = bridge::call_released([&url] { return open_sqlx_lock(url); });
  if (!opened) {
    if (const auto* text = std::get_if<std::string>(&opened.error())) {
      frame::raise(PyExc_RuntimeError, *text);
      return nullptr;
    }
    return raise_lock_error(std::get<core::LockError>(opened.error()));
  }
  return PySqlxLock::create_in(type, std::move(opened).value());
}

PyType_Slot kSqlxSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&sqlx_new>)},
    {0, nullptr},
};

frame::ClassSpec SqlxLockClass::spec() {
  return {"builtins.SqlxDistributedLock",
          frame::class_doc("SqlxDistributedLock", kSqlxNewSig,
                           "PostgreSQL-backed distributed lock with fencing tokens.\n\n"
                           "Backed by the `_quorvel_locks` table and the `_quorvel_lock_fence` sequence.\n"
                           "Lease expiry is evaluated by the database clock, so the lock coordinates\n"
                           "safely across processes and hosts. This version supports PostgreSQL only:\n"
                           "constructing over the URL of another database raises `DistributedLockError`\n"
                           "from the schema step. The constructor runs `ensure_schema()` eagerly.\n\n"
                           "Args:\n"
                           "    database_url: Connection string (user, password, host and database).\n\n"
                           "Raises:\n"
                           "    RuntimeError: If the pool cannot connect (credentials are masked).\n"
                           "    DistributedLockError: If the backend is not PostgreSQL or schema\n"
                           "        creation fails.\n\n"
                           "Tenant isolation: the `_quorvel_locks` schema has no `tenant_id` column, so\n"
                           "multi-tenant deployments must use a separate connection string per tenant.\n\n"
                           "Example:\n\n"
                           "```python\n"
                           "lock = SqlxDistributedLock(\"postgresql://user:pass@localhost/quorvel\")\n"
                           "lease = lock.acquire(\"job:nightly\", ttl_secs=60.0, wait_secs=5.0)\n"
                           "# critical section: present lease.fence to the protected resource\n"
                           "lease = lock.extend(lease, ttl_secs=60.0)\n"
                           "lock.release(lease)\n"
                           "```"),
          Methods<SqlxLockClass>::table, nullptr, kSqlxSlots};
}

}  // namespace

bool add_in_memory_lock_class(PyObject* module) { return frame::add_class<InMemoryLockClass>(module); }
bool add_sqlx_lock_class(PyObject* module) { return frame::add_class<SqlxLockClass>(module); }

}  // namespace quorvel::python::lock
