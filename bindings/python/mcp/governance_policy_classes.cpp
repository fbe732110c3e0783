/*
 * Gives Python the two records that configure MCP governance: a policy for one tool and the
 * overall config that gathers such policies. Constructors read their arguments into locals, run
 * the core's validate and only then create the Python object, so a refused record never reaches
 * Python. to_dict builds a core value and sends it out through JSON; for a policy, from_dict reads
 * that same form back with a field-by-field reader. The small helpers at the top are shared by
 * both classes.
 */
#include "mcp/governance_policy_classes.hpp"

#include <array>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "mcp/governance_json.hpp"

namespace quorvel::python::mcp_area {
namespace {

namespace json = core::json;
using core::Value;
using core::ValueMap;
using mcp::NameSet;

// Lists the names in the set's own order, not the order in which the caller gave them.
Value name_array(const NameSet& names) {
  std::vector<Value> items;
  items.reserve(names.size());
  for (const std::string& n : names) items.emplace_back(n);
  return Value(core::Array(std::move(items)));
}

// The policy's JSON form: members at their defaults left out.
Value policy_form(const mcp::McpToolPolicy& p) {
  // tool_name is written even when the rest is left out, because read_policy requires it. The
  // optional numbers are tested for presence, not value, so a max_cost set to 0 still appears.
  ValueMap out{{"tool_name", Value(p.tool_name)}};
  if (!p.allowed_args.empty()) out.insert("allowed_args", name_array(p.allowed_args));
  if (!p.denied_args.empty()) out.insert("denied_args", name_array(p.denied_args));
  if (p.max_cost) out.insert("max_cost", Value(*p.max_cost));
  if (p.clearance_required) out.insert("clearance_required", Value(*p.clearance_required));
  if (p.rate_limit) out.insert("rate_limit", Value(static_cast<std::int64_t>(*p.rate_limit)));
  if (!p.description.empty()) out.insert("description", Value(p.description));
  if (p.requires_approval) out.insert("requires_approval", Value(true));
  return Value(std::move(out));
}

// A key whose set is empty is kept and shown with an empty list, so it stays distinct from a key
// that is absent.
Value name_sets(const std::map<std::string, NameSet, std::less<>>& map) {
  ValueMap out;
  for (const auto& [key, names] : map) out.insert(key, name_array(names));
  return Value(std::move(out));
}

// The engine's integers are signed: a limit past their range (no log
// reaches it) shows as the nearest float.
Value audit_limit(std::size_t n) {
  // With a 64-bit size, 9223372036854775807 still fits and shows as an integer, while
  // 9223372036854775808 is one too many and shows as a float.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) return Value(static_cast<double>(n));
  return Value(static_cast<std::int64_t>(n));
}

// True means the record is valid; false means the core's message has been set as a ValueError and
// the caller must return nullptr.
bool raise_invalid(const Result<void, std::string>& checked) {
  if (checked) return true;
  frame::raise(PyExc_ValueError, checked.error());
  return false;
}

// None or an omitted argument leaves the set as it was, empty in a new record. Otherwise the list
// replaces it and repeats collapse: ["q", "a", "q"] gives the two names a and q. On failure the
// set is not touched.
bool arg_name_set(PyObject* o, const char* param, NameSet& out) {
  if (!frame::given(o)) return true;
  std::vector<std::string> names;
  if (!arg_str_list(o, param, names)) return false;
  out = NameSet(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  return true;
}

// A dict of str to sequences of str, each a sorted set.
bool arg_name_set_map(PyObject* o, const char* param, std::map<std::string, NameSet, std::less<>>& out) {
  // None or an omitted dict is no error and adds nothing. A failure part way leaves the earlier
  // keys in the map, so the caller has to discard it, as config_new does by returning nullptr.
  if (!frame::given(o)) return true;
  if (!frame::arg_dict(o, param)) return false;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // The key and value are borrowed from the dict, so nothing is released here.
  while (PyDict_Next(o, &pos, &key, &value)) {
    std::string name;
    NameSet names;
    if (!frame::arg_text(key, param, name)) return false;
    // None is no sequence of names: refused as any other non-sequence.
    if (value == Py_None) return check_sequence_arg(value, param);
    // An error inside a value is reported under the dict parameter's name, not under the key.
    if (!arg_name_set(value, param, names)) return false;
    out.insert_or_assign(std::move(name), std::move(names));
  }
  return true;
}

// ---------------------------------------------------------------------------
// McpToolPolicy

constexpr frame::Param kPolicyParams[] = {
    {"tool_name"},           {"allowed_args", false},      {"denied_args", false}, {"max_cost", false},
    {"clearance_required", false}, {"rate_limit", false}, {"description", false, "..."},
    {"requires_approval", false, "False"},
};
// The constructor below reads its arguments by position in kPolicyParams, 0 for tool_name up to 7
// for requires_approval.
constexpr frame::Signature kPolicyNewSig{"McpToolPolicy.__new__()", kPolicyParams, 8};
constexpr frame::Signature kPolicyToDictSig{"McpToolPolicy.to_dict()", {}, 0};
constexpr frame::Param kFromDictParams[] = {{"data"}};
constexpr frame::Signature kFromDictSig{"McpToolPolicy.from_dict()", kFromDictParams, 1};

// Arguments are converted in parameter order and the first failure returns with its exception set.
// The policy is a local until validate has passed, so a half-filled one is simply dropped.
PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<8> a;
  if (!a.parse(kPolicyNewSig, args, nargs, kwnames)) return nullptr;
  mcp::McpToolPolicy p;
  // Plain numbers for the argument readers to write to. The policy's own fields are optional, and
  // copying a number over only when it was given keeps "no limit set" apart from a limit of 0.
  double max_cost = 0;
  std::uint32_t rate_limit = 0;
  if (!frame::arg_text(a[0], a.name(0), p.tool_name) || !arg_name_set(a[1], a.name(1), p.allowed_args) ||
      !arg_name_set(a[2], a.name(2), p.denied_args) ||
      (frame::given(a[3]) && !frame::arg_f64(a[3], a.name(3), max_cost)) ||
      !frame::arg_optional_str(a[4], a.name(4), p.clearance_required) ||
      (frame::given(a[5]) && !frame::arg_u32(a[5], a.name(5), rate_limit)) ||
      (a[6] != nullptr && !frame::arg_text(a[6], a.name(6), p.description)) ||
      (a[7] != nullptr && !frame::arg_flag(a[7], a.name(7), p.requires_approval))) {
    return nullptr;
  }
  if (frame::given(a[3])) p.max_cost = max_cost;
  if (frame::given(a[5])) p.rate_limit = rate_limit;
  // Runs after all the fields are set, so the core judges the whole policy.
  if (!raise_invalid(p.validate())) return nullptr;
  return PyMcpToolPolicy::create_in(type, std::move(p));
}

// The JSON form read back: the members of to_dict, others skipped.
Result<mcp::McpToolPolicy, json::Error> read_policy(std::string_view text) {
  // The order ties each name to its case number in the switch below, so a new field needs a change
  // in both places.
  static constexpr std::array<std::string_view, 8> kFields = {
      "tool_name", "allowed_args", "denied_args", "max_cost", "clearance_required", "rate_limit",
      "description", "requires_approval"};
  // Fields from index 1 on may be missing, which leaves tool_name, at index 0, as the required
  // one.
  static constexpr json::RecordForm kForm{.unknown = json::UnknownFields::Skip,
                                          .optional_in_object = json::fields_from(1)};
  // Fields missing from the text keep the defaults of a new policy, which is how the members that
  // policy_form leaves out come back.
  return json::read_document<mcp::McpToolPolicy>(text, [&](json::Reader& r, mcp::McpToolPolicy& out) {
    // Reads a JSON array of strings into a set, where a repeated name counts once. An element that
    // is not a string ends the read with an error.
    auto read_names = [&r](NameSet& names) -> Result<void, json::Error> {
      return json::read_sequence(r, [&]() -> Result<void, json::Error> {
        QV_TRY_ASSIGN(std::string name, r.read_string());
        names.insert(std::move(name));
        return {};
      });
    };
    // Peeking does not consume the value. Null is skipped and gives true; anything else gives
    // false with the reader still in front of the value, ready for the caller to read it.
    auto null_is_absent = [&r]() -> Result<bool, json::Error> {
      if (r.peek() != json::Reader::Token::Null) return false;
      QV_TRY(r.skip_value());
      return true;
    };
    return json::read_record(r, "McpToolPolicy", kFields, [&](std::size_t i) -> Result<void, json::Error> {
      switch (i) {
        case 0: return json::read_string_into(r, out.tool_name);
        case 1: return read_names(out.allowed_args);
        case 2: return read_names(out.denied_args);
        case 3: {
          QV_TRY_ASSIGN(bool absent, null_is_absent());
          if (absent) return {};
          // This test makes the conversion below sound: a number is either an integer or a float,
          // so when as_integer is empty as_float can be read.
          if (r.peek() != json::Reader::Token::Number) return Err(r.invalid_type("f64"));
          QV_TRY_ASSIGN(Value v, r.read_value());
          // JSON keeps 5 and 5.0 apart, but a cost is a double either way, so an integer 5 is
          // stored as 5.0.
          out.max_cost = v.as_integer() ? static_cast<double>(*v.as_integer()) : *v.as_float();
          return {};
        }
        case 4: return json::read_optional_string_into(r, out.clearance_required);
        case 5: {
          QV_TRY_ASSIGN(bool absent, null_is_absent());
          if (absent) return {};
          // Reads straight into 32 bits, the same width the constructor accepts for rate_limit.
          QV_TRY_ASSIGN(std::uint32_t limit, json::read_u32(r));
          out.rate_limit = limit;
          return {};
        }
        case 6: return json::read_string_into(r, out.description);
        // Index 7, requires_approval, is the one left for the default branch. Null is not treated
        // as absent here.
        default: {
          QV_TRY_ASSIGN(out.requires_approval, r.read_bool());
          return {};
        }
      }
    }, kForm);
  });
}

PyObject* policy_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromDictSig, args, nargs, kwnames) || !frame::arg_dict(a[0], a.name(0))) return nullptr;
  std::string text;
  if (!frame::json_dumps_text(a[0], text)) return nullptr;
  auto read = read_policy(text);
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return nullptr;
  }
  // Well-formed text can still hold a policy the core refuses, so the rule applied in policy_new
  // applies here too.
  if (!raise_invalid(read->validate())) return nullptr;
  // A static method is given no class, so there is no type to pass on as policy_new does.
  return PyMcpToolPolicy::create(std::move(*read));
}

PyObject* policy_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpToolPolicy> call;
  if (!call.begin(kPolicyToDictSig, self, args, nargs, kwnames)) return nullptr;
  return mcp_governance::json_to_py(policy_form(call.value()));
}

// Reads the name under a shared borrow and returns a new string, so Python holds no pointer into
// the policy.
PyObject* policy_tool_name(PyObject* self) {
  return frame::read_shared<PyMcpToolPolicy>(self, [](const mcp::McpToolPolicy& p) { return frame::str(p.tool_name); });
}

PyObject* policy_requires_approval(PyObject* self) {
  return frame::read_shared<PyMcpToolPolicy>(self,
                                             [](const mcp::McpToolPolicy& p) { return frame::boolean(p.requires_approval); });
}

// from_dict is registered as static, which is why policy_from_dict ignores its first parameter.
PyMethodDef kPolicyMethods[] = {
    frame::method<&policy_to_dict>("to_dict", kPolicyToDictSig, "JSON dict representation matching quorvel-py shape."),
    frame::static_method<&policy_from_dict>("from_dict", kFromDictSig, "Construct from a quorvel-py-shape dict."),
    frame::end_of_methods(),
};

// Two of the eight fields are readable as properties; the others show through to_dict.
PyGetSetDef kPolicyGetters[] = {
    frame::getter<&policy_tool_name>("tool_name", nullptr),
    frame::getter<&policy_requires_approval>(
        "requires_approval",
        "Whether this tool requires human approval before it may run (Layer 6).\n\nTrue grades an otherwise-allowed "
        "call \"held\", which is not allowed: the tool body is never entered and a human decides."),
    frame::end_of_getsets(),
};

PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// McpGovernanceConfig

constexpr frame::Param kConfigParams[] = {
    {"default_policy", false, "..."},       {"tool_policies", false},     {"audit_enabled", false, "True"},
    {"max_audit_entries", false, "10000"}, {"caller_allow_list", false}, {"tenant_grants", false},
};
// The argument positions used in config_new follow kConfigParams, from 0 for default_policy to 5
// for tenant_grants.
constexpr frame::Signature kConfigNewSig{"McpGovernanceConfig.__new__()", kConfigParams, 6};
constexpr frame::Signature kConfigToDictSig{"McpGovernanceConfig.to_dict()", {}, 0};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kConfigNewSig, args, nargs, kwnames)) return nullptr;
  mcp::McpGovernanceConfig c;
  // The real default for an omitted default_policy, since the signature shows just "...". It goes
  // through parse_default_policy like any given text.
  std::string default_policy = "DENY";
  std::vector<mcp::McpToolPolicy> policies;
  // Must agree with the "10000" shown in kConfigParams, which is display text and sets nothing.
  std::uint64_t max_entries = 10000;
  // None stands for an omitted list or map, but for default_policy, audit_enabled and
  // max_audit_entries it goes to the argument reader like any other object.
  if ((a[0] != nullptr && !frame::arg_text(a[0], a.name(0), default_policy)) ||
      (frame::given(a[1]) && !arg_record_list<PyMcpToolPolicy>(a[1], a.name(1), policies)) ||
      (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), c.audit_enabled)) ||
      (a[3] != nullptr && !frame::arg_u64(a[3], a.name(3), max_entries)) ||
      !arg_name_set_map(a[4], a.name(4), c.caller_allow_list) || !arg_name_set_map(a[5], a.name(5), c.tenant_grants)) {
    return nullptr;
  }
  // Text the parser does not know is a ValueError with the parser's own message.
  auto parsed = mcp::parse_default_policy(default_policy);
  if (!parsed) {
    frame::raise(PyExc_ValueError, parsed.error());
    return nullptr;
  }
  c.default_policy = *parsed;
  c.max_audit_entries = static_cast<std::size_t>(max_entries);
  // Policies are keyed by tool name and the last one wins: two for "search" leave only the second.
  // The key is copied out first because the policy itself is moved into the map.
  for (mcp::McpToolPolicy& p : policies) {
    std::string key = p.tool_name;
    c.tool_policies.insert_or_assign(std::move(key), std::move(p));
  }
  // Checks the finished config, policies and maps included, before a Python object exists.
  if (!raise_invalid(c.validate())) return nullptr;
  return PyMcpGovernanceConfig::create_in(type, std::move(c));
}

PyObject* config_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpGovernanceConfig> call;
  if (!call.begin(kConfigToDictSig, self, args, nargs, kwnames)) return nullptr;
  const mcp::McpGovernanceConfig& c = call.value();
  ValueMap policies;
  for (const auto& [name, policy] : c.tool_policies) policies.insert(name, policy_form(policy));
  // Unlike policy_form, these five members are written even at their defaults. Policies appear as
  // a dict keyed by tool name, not as the list the constructor takes.
  ValueMap out{
      {"audit_enabled", Value(c.audit_enabled)},
      {"caller_allow_list", name_sets(c.caller_allow_list)},
      {"default_policy", Value(mcp::default_policy_text(c.default_policy))},
      {"max_audit_entries", audit_limit(c.max_audit_entries)},
      {"tool_policies", Value(std::move(policies))},
  };
  // Left out when there are no grants, so a reader of the dict must accept its absence.
  if (!c.tenant_grants.empty()) out.insert("tenant_grants", name_sets(c.tenant_grants));
  return mcp_governance::json_to_py(Value(std::move(out)));
}

// A config can be written to a dict but this table offers no way to read one back.
PyMethodDef kConfigMethods[] = {
    frame::method<&config_to_dict>("to_dict", kConfigToDictSig, "JSON dict representation."),
    frame::end_of_methods(),
};

PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec McpToolPolicyClass::spec() {
  static const char* doc = frame::class_doc("McpToolPolicy", kPolicyNewSig, "Per-tool governance policy (frozen).");
  return {"quorvel.mcp.McpToolPolicy", doc, kPolicyMethods, kPolicyGetters, kPolicySlots};
}

// No getters are given, so Python sees a config's contents through to_dict alone.
frame::ClassSpec McpGovernanceConfigClass::spec() {
  static const char* doc = frame::class_doc("McpGovernanceConfig", kConfigNewSig, "Top-level enforcement configuration.");
  return {"quorvel.mcp.McpGovernanceConfig", doc, kConfigMethods, nullptr, kConfigSlots};
}

}  // namespace quorvel::python::mcp_area
