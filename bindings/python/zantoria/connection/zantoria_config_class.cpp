// ZantoriaConfig: construction in its fixed order of checks and warnings,
// test(), the properties and the redacted URL.
#include "zantoria/connection/zantoria_config_class.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/quote.hpp"
#include "common/redact/url_mask.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "zantoria/area_support.hpp"
#include "common/secret_text.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/model/field_type.hpp"
#include "zantoria/connection/pool_size_classes.hpp"

namespace quorvel::python {
namespace {

using ::quorvel::zantoria::CredentialProvider;
using ::quorvel::zantoria::MysqlSslPolicy;
using ::quorvel::zantoria::PoolSize;
using ::quorvel::zantoria::ZantoriaConfig;
using ::quorvel::zantoria::ZantoriaError;

// A Python callable as the configuration's credential source. Called on the
// framework's credential threads, never with the lock held: it takes it for
// the call. What the callable raised is dropped unread, since its text may
// quote the secret it failed to build.
class CallableCredentials final : public CredentialProvider {
 public:
  explicit CallableCredentials(PyObject* callable) : callable_(callable) {}

  Result<std::optional<std::string>, ZantoriaError> resolve() override {
    frame::GilAcquire gil;
    frame::Ref answer = frame::Ref::steal(PyObject_CallNoArgs(callable_.get()));
    if (!answer) {
      PyErr_Clear();
      return Err(ZantoriaError::config("credential provider callback failed"));
    }
    if (!PyUnicode_Check(answer.get())) {
      return Err(ZantoriaError::config("credential provider callback returned a non-string value"));
    }
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(answer.get(), &n);
    if (text == nullptr) {
      PyErr_Clear();
      return Err(ZantoriaError::config("credential provider callback failed"));
    }
    std::string dsn(text, static_cast<std::size_t>(n));
    if (dsn.find('\0') != std::string::npos) {
      ::quorvel::common::SecretText wiped(std::move(dsn));
      return Err(ZantoriaError::config("credential provider callback returned a DSN containing a null byte"));
    }
    return std::optional<std::string>(std::move(dsn));
  }

 private:
  frame::SharedRef callable_;
};

constexpr const char* kBothSetText =
    "max_connections and pool_size both set: they are the same control. max_connections is a deprecated alias "
    "for pool_size=PoolSize.fixed(n) and is removed in 5.0.0 \u2014 pass only pool_size.";

// The two max_connections texts differ only in the word naming what was
// used.
std::string max_connections_warning(std::string_view what) {
  return "ZantoriaConfig max_connections " + std::string(what) +
         " is deprecated \u2014 use pool_size. It is an alias for pool_size=PoolSize.fixed(n). Warns now, removed "
         "in 4.46.0. Before 4.44.0 it reached pool sizing not at all: the constructor overwrote it with pool_size "
         "(default Auto), while the attribute read the value back off a shadow field the pool never consulted "
         "(see issue #83).";
}

constexpr const char* kPoolSizeKinds = "pool_size must be a PoolSize, int, or \"auto\"";

// The pool_size argument: a PoolSize (copied), an int within the unsigned
// 32-bit range, or exactly "auto".
bool resolve_pool_size_arg(PyObject* o, PoolSize& out) {
  if (PyPoolSize::check(o)) {
    frame::SharedBorrow hold;
    auto* given = PyPoolSize::extract(o, "pool_size", hold);
    if (given == nullptr) return false;
    out = given->value;
    return true;
  }
  if (PyLong_Check(o)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (n == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || n < 0 || n > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) {
      frame::raise(PyExc_ValueError, kPoolSizeKinds);
      return false;
    }
    out = PoolSize::fixed(static_cast<std::uint32_t>(n));
    return true;
  }
  if (PyUnicode_Check(o)) {
    std::string_view text;
    if (!frame::arg_str(o, "pool_size", text)) return false;
    if (text == "auto") {
      out = PoolSize::automatic();
      return true;
    }
    frame::raise(PyExc_ValueError,
                 "invalid pool_size string: " + common::quoted(text) + " (expected \"auto\")");
    return false;
  }
  frame::raise(PyExc_ValueError, kPoolSizeKinds);
  return false;
}

// An argument for which None means "not given".
template <class T, bool (*Arg)(PyObject*, const char*, T&)>
bool optional_arg(PyObject* o, const char* param, std::optional<T>& out) {
  if (!frame::given(o)) return true;
  T v{};
  if (!Arg(o, param, v)) return false;
  out = v;
  return true;
}
constexpr auto opt_u64 = &optional_arg<std::uint64_t, &frame::arg_u64>;
constexpr auto opt_u32 = &optional_arg<std::uint32_t, &frame::arg_u32>;

bool u64_or(PyObject* o, const char* param, std::uint64_t& out) {
  return o == nullptr || frame::arg_u64(o, param, out);
}

bool bool_or(PyObject* o, const char* param, bool& out) { return o == nullptr || frame::arg_bool(o, param, out); }

constexpr frame::Param kNewParams[] = {
    {"database_url"},
    {"max_connections", false},
    {"min_connections", false, "1"},
    {"connect_timeout_secs", false, "30"},
    {"idle_timeout_secs", false},
    {"max_lifetime_secs", false},
    {"auto_migrate", false, "False"},
    {"test_mode", false, "False"},
    {"pool_size", false},
    {"enable_pool_monitor", false, "True"},
    {"leak_detection_threshold_secs", false, "30"},
    {"enable_query_cache", false, "False"},
    {"query_cache_ttl_secs", false, "60"},
    {"query_cache_max_entries", false, "10000"},
    {"enable_lightweight_pool", false, "True"},
    {"pool_timeout", false},
    {"pool_recycle", false},
    {"max_overflow", false},
    {"credential_provider", false},
    {"credential_refresh_interval_secs", false},
    {"pg_type_mode", false, "\"any_compat\""},
};
constexpr std::size_t kNewParamCount = std::size(kNewParams);
constexpr frame::Signature kNewSig{"ZantoriaConfig.__new__()", kNewParams, kNewParamCount};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<kNewParamCount> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;

  // Every argument converted first, in signature order.
  ZantoriaConfig c;
  std::string_view url;
  std::optional<std::uint32_t> max_connections;
  std::optional<std::uint64_t> max_lifetime, pool_timeout, pool_recycle;
  std::optional<std::uint32_t> max_overflow;
  std::optional<double> refresh_secs;
  std::string_view pg_type_mode = "any_compat";
  if (!frame::arg_str(a[0], "database_url", url) || !opt_u32(a[1], "max_connections", max_connections)) {
    return nullptr;
  }
  if (a[2] != nullptr && !frame::arg_u32(a[2], "min_connections", c.min_connections)) return nullptr;
  if (!u64_or(a[3], "connect_timeout_secs", c.connect_timeout_secs) ||
      !opt_u64(a[4], "idle_timeout_secs", c.idle_timeout_secs) || !opt_u64(a[5], "max_lifetime_secs", max_lifetime) ||
      !bool_or(a[6], "auto_migrate", c.auto_migrate) || !bool_or(a[7], "test_mode", c.test_mode) ||
      !bool_or(a[9], "enable_pool_monitor", c.enable_pool_monitor) ||
      !u64_or(a[10], "leak_detection_threshold_secs", c.leak_detection_threshold_secs) ||
      !bool_or(a[11], "enable_query_cache", c.enable_query_cache) ||
      !u64_or(a[12], "query_cache_ttl_secs", c.query_cache_ttl_secs) ||
      !u64_or(a[13], "query_cache_max_entries", c.query_cache_max_entries) ||
      !bool_or(a[14], "enable_lightweight_pool", c.enable_lightweight_pool) ||
      !opt_u64(a[15], "pool_timeout", pool_timeout) || !opt_u64(a[16], "pool_recycle", pool_recycle) ||
      !opt_u32(a[17], "max_overflow", max_overflow)) {
    return nullptr;
  }
  if (frame::given(a[19])) {
    double secs = 0;
    if (!frame::arg_f64(a[19], "credential_refresh_interval_secs", secs)) return nullptr;
    refresh_secs = secs;
  }
  if (a[20] != nullptr && !frame::arg_str(a[20], "pg_type_mode", pg_type_mode)) return nullptr;

  // Pool sizing: the deprecated alias and its replacement are one control.
  const bool sized = frame::given(a[8]);
  if (max_connections && sized) {
    frame::raise(PyExc_ValueError, kBothSetText);
    return nullptr;
  }
  if (sized && !resolve_pool_size_arg(a[8], c.pool_size)) return nullptr;
  if (max_connections) {
    if (!warn_deprecated(max_connections_warning("argument"))) return nullptr;
    c.pool_size = PoolSize::fixed(*max_connections);
  }

  c.database_url = std::string(url);
  c.max_lifetime_secs = max_lifetime.value_or(1800);
  c.mysql_ssl_policy = ::quorvel::zantoria::mysql_ssl_policy_from_env(MysqlSslPolicy::RequireTls);
  if (auto mode = ::quorvel::zantoria::parse_pg_type_mode(pg_type_mode); !mode) {
    frame::raise(PyExc_ValueError, mode.error().get<ZantoriaError::Config>()->message);
    return nullptr;
  }
  c.pg_type_mode = std::string(pg_type_mode);
  if (frame::given(a[18])) {
    c.credential_provider = std::make_shared<CallableCredentials>(a[18]);
    if (refresh_secs) {
      std::chrono::nanoseconds interval{};
      if (!zantoria_area::duration_from_secs(*refresh_secs, "credential_refresh_interval_secs", interval)) {
        return nullptr;
      }
      c.credential_refresh_interval_secs = interval;
    }
  }

  if (pool_timeout) {
    if (!warn_deprecated("pool_timeout is deprecated, use connect_timeout_secs instead")) return nullptr;
    c.connect_timeout_secs = *pool_timeout;
  }
  if (pool_recycle) {
    if (!warn_deprecated("pool_recycle is deprecated, use max_lifetime_secs instead")) return nullptr;
    c.max_lifetime_secs = *pool_recycle;
  }
  if (max_overflow &&
      !warn_deprecated("max_overflow is not supported by the native connection pool and has no effect; use "
                       "pool_size instead")) {
    return nullptr;
  }
  return PyZantoriaConfig::create_in(type, std::move(c));
}

constexpr frame::Signature kTestSig{"ZantoriaConfig.test()", {}, 0};

PyObject* config_test(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kTestSig, args, nargs, kwnames)) return nullptr;
  ZantoriaConfig c = ZantoriaConfig::for_url("sqlite::memory:");
  c.leak_detection_threshold_secs = 0;
  c.auto_migrate = true;
  ::quorvel::zantoria::pin_shared_memory_database(c);  // one connection, one in-memory database
  c.test_mode = true;
  c.enable_pool_monitor = false;
  c.enable_query_cache = false;
  c.enable_lightweight_pool = false;
  c.mysql_ssl_policy = ::quorvel::zantoria::mysql_ssl_policy_from_env(MysqlSslPolicy::RequireTls);
  return PyZantoriaConfig::create(std::move(c));
}

constexpr frame::Signature kRedactedSig{"ZantoriaConfig.database_url_redacted()", {}, 0};

PyObject* config_database_url_redacted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyZantoriaConfig> call;
  if (!call.begin(kRedactedSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(common::redact::mask_db_urls(call.value().database_url));
}

PyObject* config_repr(PyObject* self) {
  return frame::read_shared<PyZantoriaConfig>(self, [](const ZantoriaConfig& c) {
    return frame::str("ZantoriaConfig(url=[REDACTED], pool_size=" + pool_size_text(c.pool_size) +
                      ", min=" + std::to_string(c.min_connections) + ")");
  });
}

template <class F>
PyObject* read(PyObject* self, F f) {
  return frame::read_shared<PyZantoriaConfig>(self, std::move(f));
}

PyObject* get_database_url(PyObject* self) {
  return read(self, [](const ZantoriaConfig& c) { return frame::str(c.database_url); });
}

PyObject* get_max_connections(PyObject* self) {
  if (!warn_deprecated(max_connections_warning("attribute"))) return nullptr;
  return read(self, [](const ZantoriaConfig& c) -> PyObject* {
    if (c.pool_size.kind() != PoolSize::Kind::Fixed) return frame::none();
    return PyLong_FromUnsignedLong(c.pool_size.count());
  });
}

template <auto Member>
PyObject* get_count(PyObject* self) {
  return read(self, [](const ZantoriaConfig& c) { return PyLong_FromUnsignedLongLong(c.*Member); });
}

template <auto Member>
PyObject* get_optional_count(PyObject* self) {
  return read(self, [](const ZantoriaConfig& c) -> PyObject* {
    const auto& v = c.*Member;
    return v ? PyLong_FromUnsignedLongLong(*v) : frame::none();
  });
}

template <auto Member>
PyObject* get_flag(PyObject* self) {
  return read(self, [](const ZantoriaConfig& c) { return frame::boolean(c.*Member); });
}

PyObject* get_pool_size(PyObject* self) {
  return read(self, [](const ZantoriaConfig& c) { return PyPoolSize::create(c.pool_size); });
}

PyMethodDef kMethods[] = {
    frame::static_method<&config_test>(
        "test", kTestSig, "Create a test configuration: in-memory SQLite with auto_migrate and test_mode."),
    frame::method<&config_database_url_redacted>("database_url_redacted", kRedactedSig,
                                                 "Returns the database URL with credentials redacted."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&get_database_url>("database_url", "The database URL."),
    frame::getter<&get_max_connections>(
        "max_connections",
        "Deprecated alias of pool_size: n for PoolSize.fixed(n), None for every other strategy.\n\n"
        "Reading it emits a DeprecationWarning; it goes away in release 5.0.0. Use pool_size for the strategy "
        "and Zantoria.resolve_pool_size() for the resolved count."),
    frame::getter<&get_count<&ZantoriaConfig::min_connections>>("min_connections", "Minimum pool connections."),
    frame::getter<&get_count<&ZantoriaConfig::connect_timeout_secs>>("connect_timeout_secs",
                                                                     "Connection timeout in seconds."),
    frame::getter<&get_optional_count<&ZantoriaConfig::idle_timeout_secs>>(
        "idle_timeout_secs", "Idle connection timeout in seconds (None = no limit)."),
    frame::getter<&get_optional_count<&ZantoriaConfig::max_lifetime_secs>>("max_lifetime_secs",
                                                                           "Maximum connection lifetime in seconds."),
    frame::getter<&get_flag<&ZantoriaConfig::auto_migrate>>(
        "auto_migrate", "Whether auto-migrate is enabled (auto-create tables on register_model)."),
    frame::getter<&get_flag<&ZantoriaConfig::test_mode>>("test_mode", "Whether this is a test configuration."),
    frame::getter<&get_pool_size>("pool_size", "Pool sizing strategy."),
    frame::getter<&get_flag<&ZantoriaConfig::enable_pool_monitor>>("enable_pool_monitor",
                                                                   "Whether background pool monitoring is enabled."),
    frame::getter<&get_count<&ZantoriaConfig::leak_detection_threshold_secs>>(
        "leak_detection_threshold_secs", "Leak detection threshold in seconds (0 = disabled)."),
    frame::getter<&get_flag<&ZantoriaConfig::enable_query_cache>>("enable_query_cache",
                                                                  "Whether query caching is enabled."),
    frame::getter<&get_count<&ZantoriaConfig::query_cache_ttl_secs>>("query_cache_ttl_secs",
                                                                     "Query cache TTL in seconds."),
    frame::getter<&get_count<&ZantoriaConfig::query_cache_max_entries>>("query_cache_max_entries",
                                                                        "Maximum query cache entries."),
    frame::getter<&get_flag<&ZantoriaConfig::enable_lightweight_pool>>(
        "enable_lightweight_pool", "Whether the lightweight read-only pool is enabled."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ZantoriaConfigClass::spec() {
  return {
      "builtins.ZantoriaConfig",
      frame::class_doc(
          "ZantoriaConfig", kNewSig,
          "Configuration for a Zantoria database connection pool.\n\n"
          "database_url: the connection URL; its scheme selects the database.\n\n"
          "max_connections: deprecated alias of pool_size=PoolSize.fixed(n); warns, and cannot be given together "
          "with pool_size.\n\n"
          "min_connections: the minimum number of pool connections (default 1).\n\n"
          "connect_timeout_secs: the connection timeout in seconds (default 30).\n\n"
          "idle_timeout_secs: how long a pooled connection may stay idle; None means no limit.\n\n"
          "max_lifetime_secs: the maximum lifetime of a pooled connection; None means 1800.\n\n"
          "auto_migrate: create the tables of a model when it is registered.\n\n"
          "test_mode: marks a test configuration.\n\n"
          "pool_size: a PoolSize, an int (a fixed count) or \"auto\"; default PoolSize.Auto.\n\n"
          "enable_pool_monitor: run the background pool monitor (default True).\n\n"
          "leak_detection_threshold_secs: checkout age after which a connection counts as leaked; 0 disables leak "
          "detection (default 30).\n\n"
          "enable_query_cache: read through the query cache (default False).\n\n"
          "query_cache_ttl_secs: time-to-live of a cache entry (default 60).\n\n"
          "query_cache_max_entries: capacity of the query cache (default 10000).\n\n"
          "enable_lightweight_pool: open the second, read-only pool (default True).\n\n"
          "pool_timeout: deprecated; warns and replaces connect_timeout_secs.\n\n"
          "pool_recycle: deprecated; warns and replaces max_lifetime_secs.\n\n"
          "max_overflow: not supported by the native connection pool; warns and is ignored: use pool_size.\n\n"
          "credential_provider: a callable taking no arguments that returns a connection string, for token-based "
          "authentication (Azure AD access tokens, AWS RDS IAM authentication tokens). Every pool is built from the "
          "string it returns, and it is called again on a background cadence so that connections opened after a "
          "token expires get a fresh credential. It fails closed: when it raises or returns something other than a "
          "str, constructing the database object raises and no stale credential is used. The returned string is a "
          "live secret and is never logged.\n\n"
          "credential_refresh_interval_secs: the refresh cadence in seconds; it must be shorter than the token's "
          "lifetime, and is ignored without a credential_provider.\n\n"
          "pg_type_mode: \"any_compat\" (default) keeps the historical TEXT columns for timestamps, JSON and UUIDs on "
          "PostgreSQL; \"native\" emits TIMESTAMPTZ, JSONB and UUID columns so that ordinary temporal SQL works. It "
          "applies only to models that did not choose their own mode. On an existing deployment widen the live "
          "columns before switching: PostgreSQL accepts the writes into text columns and silently rewrites the "
          "stored values into the native type's output form."),
      kMethods, kGetSets, kSlots};
}

bool arg_optional_config(PyObject* o, const char* param, std::optional<ZantoriaConfig>& out) {
  if (!frame::given(o)) return true;
  frame::SharedBorrow hold;  // for the copy only
  auto* given = PyZantoriaConfig::extract(o, param, hold);
  if (given == nullptr) return false;
  out = given->value;
  return true;
}

PyObject* config_to_py(const ZantoriaConfig& config) { return PyZantoriaConfig::create(config); }

}  // namespace quorvel::python
