// VordaAuthPlugin, AuthGuard, RbacConfig, AuthRateLimitConfig, ApiKeyConfig
// and EntAuthConfig.
#include "vorda/auth_classes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/overloaded.hpp"
#include "common/secret_text.hpp"
#include "convert/sequence_args.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "vorda/jwt_classes.hpp"

namespace quorvel::python::platform {

namespace {

using vorda::AuthGuard;
using vorda::RbacConfig;
using vorda::VordaAuthPlugin;
using Grants = std::unordered_map<std::string, std::vector<std::string>>;

// Lower-case words for the reprs, unlike Python's own True and False.
const char* words(bool b) { return b ? "true" : "false"; }

// An optional component: omitted or None leaves `out` empty; an instance
// of the class is copied in under a shared borrow of it.
template <class Py, class V>
bool copy_component(PyObject* o, const char* param, std::optional<V>& out) {
  if (!frame::given(o)) return true;
  frame::SharedBorrow b;
  auto* obj = Py::extract(o, param, b);
  if (obj == nullptr) return false;
  // Copied while b still holds the borrow, which ends when this function returns.
  out = obj->value;
  return true;
}

// A dict of str to a sequence of str (a str itself refused).
bool arg_grants(PyObject* o, const char* param, Grants& out) {
  // Fills a local map and moves it to out at the end, so a bad key or value leaves out unchanged.
  // For example, {"admin": ["read", "write"], "viewer": ["read"]} gives two entries, with two
  // permissions and one.
  if (!frame::arg_dict(o, param)) return false;
  Grants grants;
  grants.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  // PyDict_Next lends key and value without giving ownership, so neither is released here; pos is
  // its private cursor.
  while (PyDict_Next(o, &pos, &key, &value)) {
    std::string_view name;
    if (!frame::arg_str(key, param, name)) return false;
    std::vector<std::string> permissions;
    if (!arg_str_list(value, param, permissions)) return false;
    grants.insert_or_assign(std::string(name), std::move(permissions));
  }
  out = std::move(grants);
  return true;
}

PyObject* text_list(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& t) { return frame::str(t); });
}

// VordaAuthPlugin -------------------------------------------------------------

constexpr frame::Param kPluginParams[] = {{"jwt", false}, {"rbac", false}, {"api_key", false}, {"rate_limit", false}};
// The 4 is the length of kPluginParams and equals the Args<4> in plugin_new, whose indexes follow
// the array's order. Adding a parameter means changing all three.
constexpr frame::Signature kPluginSig{"VordaAuthPlugin.__new__()", kPluginParams, 4};

PyObject* plugin_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kPluginSig, args, nargs, kwnames)) return nullptr;
  VordaAuthPlugin plugin;
  // Stops at the first component of the wrong type, with its exception set. Leaving out all four
  // is accepted and gives a plugin whose layer_count is 0.
  if (!copy_component<PyJwtConfig>(a[0], a.name(0), plugin.jwt) ||
      !copy_component<PyRbacConfig>(a[1], a.name(1), plugin.rbac) ||
      !copy_component<PyApiKeyConfig>(a[2], a.name(2), plugin.api_key) ||
      !copy_component<PyAuthRateLimitConfig>(a[3], a.name(3), plugin.rate_limit)) {
    return nullptr;
  }
  return PyVordaAuthPlugin::create_in(type, std::move(plugin));
}

// With no flag after the name, the parameter is required: plugin_basic_auth reads a[0] without
// testing for omission.
constexpr frame::Param kBasicParams[] = {{"jwt"}};
constexpr frame::Signature kBasicSig{"VordaAuthPlugin.basic_auth()", kBasicParams, 1};

PyObject* plugin_basic_auth(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kBasicSig, args, nargs, kwnames)) return nullptr;
  VordaAuthPlugin plugin;
  frame::SharedBorrow b;
  // Extracted directly and not through copy_component, so None does not count as leaving the
  // argument out.
  auto* jwt = PyJwtConfig::extract(a[0], a.name(0), b);
  if (jwt == nullptr) return nullptr;
  plugin.jwt = jwt->value;
  return PyVordaAuthPlugin::create(std::move(plugin));
}

constexpr frame::Param kSaasParams[] = {{"jwt"}, {"rbac", false}, {"roles", false}};
constexpr frame::Signature kSaasSig{"VordaAuthPlugin.saas_app()", kSaasParams, 3};

// Needs jwt and exactly one of rbac and roles. Both are converted before they are compared, so a
// badly typed one is reported ahead of the "not both" error.
PyObject* plugin_saas_app(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kSaasSig, args, nargs, kwnames)) return nullptr;
  VordaAuthPlugin plugin;
  frame::SharedBorrow b;
  auto* jwt = PyJwtConfig::extract(a[0], a.name(0), b);
  if (jwt == nullptr) return nullptr;
  plugin.jwt = jwt->value;
  std::optional<RbacConfig> rbac;
  if (!copy_component<PyRbacConfig>(a[1], a.name(1), rbac)) return nullptr;
  std::optional<Grants> roles;
  // An empty dict counts as given: roles={} meets the requirement below and gives a table without
  // roles, whereas roles=None counts as omitted.
  if (frame::given(a[2])) {
    Grants grants;
    if (!arg_grants(a[2], a.name(2), grants)) return nullptr;
    roles = std::move(grants);
  }
  if (rbac && roles) {
    frame::raise(PyExc_ValueError, "provide either `rbac` or `roles`, not both");
    return nullptr;
  }
  if (rbac) {
    plugin.rbac = std::move(rbac);
  } else if (roles) {
    // A table built from bare roles gets both flags set here, whatever RbacConfig starts with. An
    // rbac passed in by the caller keeps its own flags.
    RbacConfig table;
    table.roles = std::move(*roles);
    table.deny_by_default = true;
    table.strict_route_matching = true;
    plugin.rbac = std::move(table);
  } else {
    frame::raise(PyExc_ValueError, "either `rbac` or `roles` is required");
    return nullptr;
  }
  // Set on both paths. There is no parameter for it, so a caller who wants other limits has to use
  // the constructor.
  plugin.rate_limit = vorda::AuthRateLimitConfig();
  return PyVordaAuthPlugin::create(std::move(plugin));
}

template <auto Field>
PyObject* plugin_has(PyObject* self) {
  // Field is a pointer to one of the plugin's optional members, so each has_* property is its own
  // instantiation of this one body.
  return frame::read_shared<PyVordaAuthPlugin>(self,
                                               [](const VordaAuthPlugin& p) { return frame::boolean((p.*Field).has_value()); });
}

// Counts the components that are present. A plugin from saas_app gives 1 + 1 + 0 + 1 = 3, one from
// basic_auth gives 1. A new component has to be added here and in plugin_repr.
int layer_count(const VordaAuthPlugin& p) {
  return int(p.jwt.has_value()) + int(p.rbac.has_value()) + int(p.api_key.has_value()) +
         int(p.rate_limit.has_value());
}

PyObject* plugin_layer_count(PyObject* self) {
  return frame::read_shared<PyVordaAuthPlugin>(self,
                                               [](const VordaAuthPlugin& p) { return PyLong_FromLong(layer_count(p)); });
}

PyObject* plugin_name(PyObject* self) {
  return frame::read_shared<PyVordaAuthPlugin>(self, [](const VordaAuthPlugin&) {
    return frame::str(VordaAuthPlugin::kName);
  });
}

// Prints whether each component is present and nothing from inside it, so key and JWT settings
// stay out of logs. A basic_auth plugin reads VordaAuthPlugin(jwt=true, rbac=false, api_key=false,
// rate_limit=false).
PyObject* plugin_repr(PyObject* self) {
  return frame::read_shared<PyVordaAuthPlugin>(self, [](const VordaAuthPlugin& p) {
    return frame::str(std::string("VordaAuthPlugin(jwt=") + words(p.jwt.has_value()) +
                      ", rbac=" + words(p.rbac.has_value()) + ", api_key=" + words(p.api_key.has_value()) +
                      ", rate_limit=" + words(p.rate_limit.has_value()) + ")");
  });
}

// CPython keeps pointers into method and getset tables for as long as the type lives, so these
// have to be static, and it reads them up to the closing entry.
PyMethodDef kPluginMethods[] = {
    frame::static_method<&plugin_basic_auth>("basic_auth", kBasicSig, "Create a basic auth plugin with JWT only."),
    frame::static_method<&plugin_saas_app>("saas_app", kSaasSig,
                                           "Create a SaaS-ready auth plugin with JWT, RBAC, and default rate "
                                           "limiting."),
    frame::end_of_methods(),
};

PyGetSetDef kPluginGetSets[] = {
    frame::getter<&plugin_has<&VordaAuthPlugin::jwt>>("has_jwt", "Whether JWT authentication is configured."),
    frame::getter<&plugin_has<&VordaAuthPlugin::rbac>>("has_rbac", "Whether RBAC authorization is configured."),
    frame::getter<&plugin_has<&VordaAuthPlugin::api_key>>("has_api_key",
                                                          "Whether API key authentication is configured."),
    frame::getter<&plugin_has<&VordaAuthPlugin::rate_limit>>("has_rate_limit", "Whether rate limiting is configured."),
    frame::getter<&plugin_layer_count>("layer_count", "Number of middleware layers that will be applied."),
    frame::getter<&plugin_name>("name", "Plugin name."),
    frame::end_of_getsets(),
};

// The trampolines adapt the functions above to CPython's slot signatures; the zero entry ends the
// table.
PyType_Slot kPluginSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&plugin_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&plugin_repr>)},
    {0, nullptr},
};

// AuthGuard ---------------------------------------------------------------------

constexpr frame::Signature kRequireAuthSig{"AuthGuard.require_auth()", {}, 0};
constexpr frame::Param kRoleParams[] = {{"role"}};
// The Signature objects for the text and list guards are passed as template arguments by
// reference, which requires static storage, so they cannot become locals.
constexpr frame::Signature kRequireRoleSig{"AuthGuard.require_role()", kRoleParams, 1};
constexpr frame::Param kPermParams[] = {{"perm"}};
constexpr frame::Signature kRequirePermSig{"AuthGuard.require_permission()", kPermParams, 1};
constexpr frame::Param kRolesParams[] = {{"roles"}};
constexpr frame::Signature kRequireAnyRoleSig{"AuthGuard.require_any_role()", kRolesParams, 1};
constexpr frame::Param kPermsParams[] = {{"perms"}};
constexpr frame::Signature kRequireAllPermsSig{"AuthGuard.require_all_permissions()", kPermsParams, 1};

// Takes no arguments but still parses, so that a stray one can be reported.
PyObject* guard_require_auth(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kRequireAuthSig, args, nargs, kwnames)) return nullptr;
  return PyAuthGuard::create(AuthGuard(AuthGuard::RequireAuth{}));
}

// A guard of one text (Rule{text}) or one list of texts.
template <class Rule, const frame::Signature& Sig>
PyObject* guard_of_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Serves require_role and require_permission: Rule picks the kind of guard to build, and Sig
  // supplies the parameter's name and the method name.
  frame::Args<1> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  std::string text;
  if (!frame::arg_text(a[0], a.name(0), text)) return nullptr;
  return PyAuthGuard::create(AuthGuard(Rule{std::move(text)}));
}
template <class Rule, const frame::Signature& Sig>
PyObject* guard_of_list(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Serves require_any_role and require_all_permissions. Both store a plain list; whether one
  // entry or all of them must match is carried by the Rule type alone.
  frame::Args<1> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  std::vector<std::string> items;
  if (!arg_str_list(a[0], a.name(0), items)) return nullptr;
  return PyAuthGuard::create(AuthGuard(Rule{std::move(items)}));
}

// The visitor has one lambda for each kind of rule, and std::visit does not compile if a kind is
// left without one, so a new rule has to be given its text here. RequireAuth carries no data and
// prints without parentheses.
PyObject* guard_repr(PyObject* self) {
  return frame::read_shared<PyAuthGuard>(self, [](const AuthGuard& g) {
    std::string s;
    std::visit(common::Overloaded{
                   [&](const AuthGuard::RequireAuth&) { s = "RequireAuth"; },
                   [&](const AuthGuard::RequireRole& r) {
                     s = "RequireRole(";
                     frame::append_debug_quoted(s, r.role);
                     s += ")";
                   },
                   [&](const AuthGuard::RequirePermission& r) {
                     s = "RequirePermission(";
                     frame::append_debug_quoted(s, r.permission);
                     s += ")";
                   },
                   [&](const AuthGuard::RequireAnyRole& r) {
                     s = "RequireAnyRole(" + frame::debug_string(r.roles) + ")";
                   },
                   [&](const AuthGuard::RequireAllPermissions& r) {
                     s = "RequireAllPermissions(" + frame::debug_string(r.permissions) + ")";
                   },
               },
               g.rule());
    return frame::str(s);
  });
}

// For the templated entries the signature appears twice, once as the template argument that parses
// the call and once for the table entry. The two must name the same object.
PyMethodDef kGuardMethods[] = {
    frame::static_method<&guard_require_auth>("require_auth", kRequireAuthSig, "Require any authenticated user."),
    frame::static_method<&guard_of_text<AuthGuard::RequireRole, kRequireRoleSig>>("require_role", kRequireRoleSig,
                                                                                  "Require a specific role."),
    frame::static_method<&guard_of_text<AuthGuard::RequirePermission, kRequirePermSig>>(
        "require_permission", kRequirePermSig, "Require a specific permission."),
    frame::static_method<&guard_of_list<AuthGuard::RequireAnyRole, kRequireAnyRoleSig>>(
        "require_any_role", kRequireAnyRoleSig, "Require any of the listed roles."),
    frame::static_method<&guard_of_list<AuthGuard::RequireAllPermissions, kRequireAllPermsSig>>(
        "require_all_permissions", kRequireAllPermsSig, "Require all of the listed permissions."),
    frame::end_of_methods(),
};

// Has no Py_tp_new, unlike the other classes' tables: guards are made by the static methods
// through PyAuthGuard::create.
PyType_Slot kGuardSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&guard_repr>)},
    {0, nullptr},
};

// RbacConfig --------------------------------------------------------------------

constexpr frame::Param kRbacParams[] = {
    {"roles", false}, {"route_permissions", false}, {"deny_by_default", false, "True"}};
// The "True" in kRbacParams is text. When the argument is omitted, the value in force is the one
// RbacConfig starts with, so the two have to agree.
constexpr frame::Signature kRbacSig{"RbacConfig.__new__()", kRbacParams, 3};

// Starts from a default RbacConfig and overwrites just what the caller gave. strict_route_matching
// has no parameter here and keeps its default.
PyObject* rbac_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kRbacSig, args, nargs, kwnames)) return nullptr;
  RbacConfig table;
  if (frame::given(a[0]) && !arg_grants(a[0], a.name(0), table.roles)) return nullptr;
  std::optional<StringMap> routes;
  if (!py_dict_to_string_map(a[1], a.name(1), std::nullopt, routes)) return nullptr;
  // When no map was produced, route_permissions stays as the default table has it.
  if (routes) table.route_permissions = std::move(*routes);
  // Tests for null and not with given(), so an explicit None goes to arg_flag and is not taken as
  // the default.
  if (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), table.deny_by_default)) return nullptr;
  return PyRbacConfig::create_in(type, std::move(table));
}

// Builds a new dict with new lists on each read, so changing the result does not change the
// configuration. The order is that of an unordered_map and need not match the dict passed in.
PyObject* rbac_roles(PyObject* self) {
  return frame::read_shared<PyRbacConfig>(self, [](const RbacConfig& t) -> PyObject* {
    frame::Ref d = frame::Ref::steal(PyDict_New());
    if (!d) return nullptr;
    for (const auto& [role, permissions] : t.roles) {
      frame::Ref list = frame::Ref::steal(text_list(permissions));
      // PyDict_SetItemString adds its own reference to the list, so the Ref still releases ours at
      // the end of each turn.
      if (!list || PyDict_SetItemString(d.get(), role.c_str(), list.get()) != 0) return nullptr;
    }
    return d.release();
  });
}

PyObject* rbac_route_permissions(PyObject* self) {
  return frame::read_shared<PyRbacConfig>(self, [](const RbacConfig& t) -> PyObject* {
    frame::Ref d = frame::Ref::steal(PyDict_New());
    if (!d) return nullptr;
    for (const auto& [route, permission] : t.route_permissions) {
      frame::Ref k = frame::Ref::steal(frame::str(route));
      frame::Ref v = frame::Ref::steal(frame::str(permission));
      // Both strings are checked before the call because PyDict_SetItem needs valid objects; it
      // takes its own references, and k and v drop theirs.
      if (!k || !v || PyDict_SetItem(d.get(), k.get(), v.get()) != 0) return nullptr;
    }
    return d.release();
  });
}

PyObject* rbac_deny_by_default(PyObject* self) {
  return frame::read_shared<PyRbacConfig>(self, [](const RbacConfig& t) { return frame::boolean(t.deny_by_default); });
}

// Prints sizes in place of contents: one role and two routes give RbacConfig(roles=1,
// route_permissions=2, deny_by_default=true).
PyObject* rbac_repr(PyObject* self) {
  return frame::read_shared<PyRbacConfig>(self, [](const RbacConfig& t) {
    return frame::str("RbacConfig(roles=" + std::to_string(t.roles.size()) +
                      ", route_permissions=" + std::to_string(t.route_permissions.size()) +
                      ", deny_by_default=" + words(t.deny_by_default) + ")");
  });
}

PyGetSetDef kRbacGetSets[] = {
    frame::getter<&rbac_roles>("roles", "The role-to-permissions mapping."),
    frame::getter<&rbac_route_permissions>("route_permissions", "The route-to-permission mapping."),
    frame::getter<&rbac_deny_by_default>("deny_by_default", "Whether to deny unmapped routes by default."),
    frame::end_of_getsets(),
};

PyType_Slot kRbacSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&rbac_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&rbac_repr>)},
    {0, nullptr},
};

// AuthRateLimitConfig -----------------------------------------------------------

constexpr frame::Param kLimitParams[] = {{"authenticated_rpm", false, "1000"},
                                         {"anonymous_rpm", false, "60"},
                                         {"burst_size", false, "50"},
                                         {"retry_after_secs", false, "60"}};
// The default texts in kLimitParams are written separately from the numbers in limit_new, so a
// changed default has to be edited in both places.
constexpr frame::Signature kLimitSig{"AuthRateLimitConfig.__new__()", kLimitParams, 4};

PyObject* limit_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kLimitSig, args, nargs, kwnames)) return nullptr;
  // Same order as kLimitParams; an omitted argument leaves its entry alone.
  // AuthRateLimitConfig(burst_size=10) ends with 1000, 60, 10, 60.
  std::uint32_t values[4] = {1000, 60, 50, 60};
  for (std::size_t i = 0; i < 4; ++i) {
    // None is not an omission here: it is non-null and goes to arg_u32.
    if (a[i] != nullptr && !frame::arg_u32(a[i], a.name(i), values[i])) return nullptr;
  }
  // All four arguments have the same type, so swapping two of them would still compile.
  return PyAuthRateLimitConfig::create_in(type, vorda::AuthRateLimitConfig(values[0], values[1], values[2], values[3]));
}

template <auto Field>
PyObject* limit_get(PyObject* self) {
  // limit_new reads each number as 32 bits, which an unsigned long holds on every platform.
  return frame::read_shared<PyAuthRateLimitConfig>(
      self, [](const vorda::AuthRateLimitConfig& c) { return PyLong_FromUnsignedLong(c.*Field); });
}

// A config made with no arguments reads AuthRateLimitConfig(authenticated_rpm=1000,
// anonymous_rpm=60, burst_size=50, retry_after_secs=60).
PyObject* limit_repr(PyObject* self) {
  return frame::read_shared<PyAuthRateLimitConfig>(self, [](const vorda::AuthRateLimitConfig& c) {
    return frame::str("AuthRateLimitConfig(authenticated_rpm=" + std::to_string(c.authenticated_rpm) +
                      ", anonymous_rpm=" + std::to_string(c.anonymous_rpm) +
                      ", burst_size=" + std::to_string(c.burst_size) +
                      ", retry_after_secs=" + std::to_string(c.retry_after_secs) + ")");
  });
}

PyGetSetDef kLimitGetSets[] = {
    frame::getter<&limit_get<&vorda::AuthRateLimitConfig::authenticated_rpm>>(
        "authenticated_rpm", "Max requests per minute for authenticated users."),
    frame::getter<&limit_get<&vorda::AuthRateLimitConfig::anonymous_rpm>>(
        "anonymous_rpm", "Max requests per minute for anonymous users."),
    frame::getter<&limit_get<&vorda::AuthRateLimitConfig::burst_size>>("burst_size", "Burst size allowance."),
    frame::getter<&limit_get<&vorda::AuthRateLimitConfig::retry_after_secs>>(
        "retry_after_secs",
        "Retry-After header value in seconds sent on a 429 response (default 60, the fixed window). The limiter "
        "also emits X-RateLimit-Reset, in Unix epoch seconds, on both successful and 429 responses; the 429 body "
        "envelope {\"error\", \"code\"} is frozen."),
    frame::end_of_getsets(),
};

PyType_Slot kLimitSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&limit_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&limit_repr>)},
    {0, nullptr},
};

// ApiKeyConfig ------------------------------------------------------------------

constexpr frame::Param kApiKeyParams[] = {
    {"valid_keys"}, {"header_name", false, "\"X-API-Key\""}, {"query_param", false}};
// valid_keys is the one required parameter. The header shown as a default is text; the value used
// comes from kDefaultHeader in api_key_new, and the two have to agree.
constexpr frame::Signature kApiKeySig{"ApiKeyConfig.__new__()", kApiKeyParams, 3};

PyObject* api_key_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kApiKeySig, args, nargs, kwnames)) return nullptr;
  std::vector<std::string> keys;
  // The keys are hashed and let go at once; their copies are wiped first.
  struct Wipe {
    std::vector<std::string>& keys;
    // Runs on each way out, including the error returns below. wipe is declared after keys, so it
    // is destroyed first, while the strings still exist.
    ~Wipe() {
      for (auto& k : keys) common::wipe_string(k);
    }
  } wipe{keys};
  // wipe is already in place at this point, so a list that fails partway has the keys read so far
  // cleared too.
  if (!arg_str_list(a[0], a.name(0), keys)) return nullptr;
  std::string header(auth::ApiKeyConfig::kDefaultHeader);
  if (a[1] != nullptr && !frame::arg_text(a[1], a.name(1), header)) return nullptr;
  std::optional<std::string> query;
  // Called without a null test, unlike the header above: arg_optional_str is handed an omitted
  // argument as it is.
  if (!frame::arg_optional_str(a[2], a.name(2), query)) return nullptr;
  // keys is passed without std::move, unlike the other two, so the strings are still in this
  // vector for wipe to clear.
  return PyApiKeyConfig::create_in(type, auth::ApiKeyConfig(keys, std::move(header), std::move(query)));
}

PyObject* api_key_header_name(PyObject* self) {
  return frame::read_shared<PyApiKeyConfig>(self, [](const auth::ApiKeyConfig& c) { return frame::str(c.header_name()); });
}
// The parameter name is optional, so the result goes through optional_str and not str.
PyObject* api_key_query_param(PyObject* self) {
  return frame::read_shared<PyApiKeyConfig>(self,
                                            [](const auth::ApiKeyConfig& c) { return frame::optional_str(c.query_param()); });
}
// The count is all that Python can read about the keys; none of the getters returns the keys
// themselves.
PyObject* api_key_key_count(PyObject* self) {
  return frame::read_shared<PyApiKeyConfig>(
      self, [](const auth::ApiKeyConfig& c) { return PyLong_FromSize_t(c.key_count()); });
}

// Gives the number of keys and not their text, so the repr can be logged without showing one.
PyObject* api_key_repr(PyObject* self) {
  return frame::read_shared<PyApiKeyConfig>(self, [](const auth::ApiKeyConfig& c) {
    std::string s = "ApiKeyConfig(header_name=";
    frame::append_debug_quoted(s, c.header_name());
    s += ", query_param=" + frame::debug_string(c.query_param());
    s += ", key_count=" + std::to_string(c.key_count()) + ")";
    return frame::str(s);
  });
}

PyGetSetDef kApiKeyGetSets[] = {
    frame::getter<&api_key_header_name>("header_name", "The header name to check for API keys."),
    frame::getter<&api_key_query_param>("query_param", "The query parameter name (if configured)."),
    frame::getter<&api_key_key_count>("key_count", "The number of valid keys configured."),
    frame::end_of_getsets(),
};

PyType_Slot kApiKeySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&api_key_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&api_key_repr>)},
    {0, nullptr},
};

// EntAuthConfig -----------------------------------------------------------------

constexpr frame::Param kEntParams[] = {
    {"jwt_secret_env", false, "\"JWT_SECRET\""}, {"algorithms", false}, {"required", false, "True"}};
// The default texts in kEntParams are for display; ent_new leaves omitted fields as EntAuthConfig
// sets them, so the two have to agree.
constexpr frame::Signature kEntSig{"EntAuthConfig.__new__()", kEntParams, 3};

PyObject* ent_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kEntSig, args, nargs, kwnames)) return nullptr;
  vorda::EntAuthConfig c;
  // Omission is tested in two ways: for algorithms None means the default, while for
  // jwt_secret_env and required an explicit None is passed on to the converter.
  if (a[0] != nullptr && !frame::arg_text(a[0], a.name(0), c.jwt_secret_env)) return nullptr;
  // Writes straight into c, which is harmless on failure because c is then discarded.
  if (frame::given(a[1]) && !arg_str_list(a[1], a.name(1), c.algorithms)) return nullptr;
  if (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), c.required)) return nullptr;
  return PyEntAuthConfig::create_in(type, std::move(c));
}

// Returns the variable's name; nothing in this class's binding reads the environment.
PyObject* ent_secret_env(PyObject* self) {
  return frame::read_shared<PyEntAuthConfig>(self, [](const vorda::EntAuthConfig& c) { return frame::str(c.jwt_secret_env); });
}
// Builds a new list on each read, so editing it does not change the configuration.
PyObject* ent_algorithms(PyObject* self) {
  return frame::read_shared<PyEntAuthConfig>(self, [](const vorda::EntAuthConfig& c) { return text_list(c.algorithms); });
}
PyObject* ent_required(PyObject* self) {
  return frame::read_shared<PyEntAuthConfig>(self, [](const vorda::EntAuthConfig& c) { return frame::boolean(c.required); });
}

// Shows the name of the environment variable and not the secret it holds.
PyObject* ent_repr(PyObject* self) {
  return frame::read_shared<PyEntAuthConfig>(self, [](const vorda::EntAuthConfig& c) {
    std::string s = "EntAuthConfig(jwt_secret_env=";
    frame::append_debug_quoted(s, c.jwt_secret_env);
    s += ", algorithms=" + frame::debug_string(c.algorithms);
    s += std::string(", required=") + words(c.required) + ")";
    return frame::str(s);
  });
}

PyGetSetDef kEntGetSets[] = {
    frame::getter<&ent_secret_env>("jwt_secret_env", "The environment variable name for the JWT secret."),
    frame::getter<&ent_algorithms>("algorithms", "Supported JWT algorithms."),
    frame::getter<&ent_required>("required", "Whether authentication is required."),
    frame::end_of_getsets(),
};

PyType_Slot kEntSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&ent_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&ent_repr>)},
    {0, nullptr},
};

}  // namespace

// Handles an optional guard argument in the manner of copy_component. False means an exception is
// set. An omitted or None guard returns true and leaves out as it was, without resetting it, so
// callers should pass an empty optional.
bool extract_guard(PyObject* o, const char* param, std::optional<AuthGuard>& out) {
  if (!frame::given(o)) return true;
  frame::SharedBorrow b;
  auto* guard = PyAuthGuard::extract(o, param, b);
  if (guard == nullptr) return false;
  out = guard->value;
  return true;
}

// CPython splits the name at its last dot, so the class reports builtins as its module and
// VordaAuthPlugin as its name. The tables follow in the order methods, getsets, slots.
frame::ClassSpec VordaAuthPluginClass::spec() {
  return {"builtins.VordaAuthPlugin",
          frame::class_doc("VordaAuthPlugin", kPluginSig,
                           "Composable authentication plugin bundling JWT, RBAC, API key, and rate limiting."),
          kPluginMethods, kPluginGetSets, kPluginSlots};
}

// The doc is plain text because the class has no constructor signature to show; the null stands
// for having no properties.
frame::ClassSpec AuthGuardClass::spec() {
  return {"builtins.AuthGuard", "Authentication guard for handlers and endpoints.", kGuardMethods, nullptr,
          kGuardSlots};
}

// The null is the method table: this class and the three below offer properties but no methods.
frame::ClassSpec RbacConfigClass::spec() {
  return {"builtins.RbacConfig",
          frame::class_doc("RbacConfig", kRbacSig, "RBAC (Role-Based Access Control) configuration."), nullptr,
          kRbacGetSets, kRbacSlots};
}

frame::ClassSpec AuthRateLimitConfigClass::spec() {
  return {"builtins.AuthRateLimitConfig",
          frame::class_doc("AuthRateLimitConfig", kLimitSig, "Per-user/per-tenant rate limiting configuration."),
          nullptr, kLimitGetSets, kLimitSlots};
}

frame::ClassSpec ApiKeyConfigClass::spec() {
  return {"builtins.ApiKeyConfig", frame::class_doc("ApiKeyConfig", kApiKeySig, "API key authentication configuration."),
          nullptr, kApiKeyGetSets, kApiKeySlots};
}

frame::ClassSpec EntAuthConfigClass::spec() {
  return {"builtins.EntAuthConfig",
          frame::class_doc("EntAuthConfig", kEntSig,
                           "JWT authentication middleware configuration (the enterprise shorthand: the HMAC secret "
                           "is read from an environment variable)."),
          nullptr, kEntGetSets, kEntSlots};
}

}  // namespace quorvel::python::platform
