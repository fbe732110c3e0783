#include "tamrix/manifest/manifest_classes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "tamrix/a2a/agent_card_class.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::ManifestError;

PyObject* raise_manifest(PyObject* type, std::string_view head, const ManifestError& error) {
  frame::raise(type, std::string(head) + error.to_string());
  return nullptr;
}

// An optional list of str: omitted or None leaves `out` empty.
bool optional_list(PyObject* o, const char* param, std::vector<std::string>& out) {
  return !frame::given(o) || arg_str_list(o, param, out);
}

PyObject* str_list(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}

// "Some(<text>)" / "None", as the reprs show an optional value.
std::string shown(const std::optional<std::string>& text) {
  return text ? "Some(" + frame::debug_quoted(*text) + ")" : "None";
}

// The one str argument of a reader.
bool reader_arg(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                std::string& out) {
  frame::Args<1> a;
  return a.parse(sig, args, nargs, kwnames) && frame::arg_text(a[0], a.name(0), out);
}

template <class Py, class Read>
PyObject* read_manifest(Read read) {
  auto manifest = read();
  if (!manifest) return raise_manifest(PyExc_ValueError, "failed to parse manifest: ", manifest.error());
  return Py::create(std::move(*manifest));
}

template <class Py>
PyObject* validated(PyTypeObject* type, typename Py::Value manifest) {
  if (auto ok = manifest.validate(); !ok) {
    return raise_manifest(PyExc_ValueError, "manifest validation failed: ", ok.error());
  }
  return Py::create_in(type, std::move(manifest));
}

template <class Py>
PyObject* manifest_to_toml(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  auto text = call.value().to_toml();
  if (!text) return raise_manifest(PyExc_RuntimeError, "failed to serialize manifest: ", text.error());
  return frame::str(*text);
}

// ---------------------------------------------------------------------------
// GovernanceSection

constexpr frame::Param kGovParams[] = {{"posture", false}, {"constraints", false}, {"max_budget_microdollars", false}};
constexpr frame::Signature kGovSig{"GovernanceSection.__new__()", kGovParams, 3};

PyObject* gov_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  tamrix::GovernanceSection g;
  if (!a.parse(kGovSig, args, nargs, kwnames) || !frame::arg_optional_str(a[0], a.name(0), g.posture) ||
      !frame::arg_optional_str(a[1], a.name(1), g.constraints)) {
    return nullptr;
  }
  if (frame::given(a[2])) {
    std::uint64_t budget = 0;
    if (!frame::arg_u64(a[2], a.name(2), budget)) return nullptr;
    g.max_budget_microdollars = budget;
  }
  return PyGovernanceSection::create_in(type, std::move(g));
}

PyObject* gov_posture(PyObject* self) {
  return frame::read_shared<PyGovernanceSection>(self, [](const auto& g) { return frame::optional_str(g.posture); });
}
PyObject* gov_constraints(PyObject* self) {
  return frame::read_shared<PyGovernanceSection>(self,
                                                 [](const auto& g) { return frame::optional_str(g.constraints); });
}
PyObject* gov_budget(PyObject* self) {
  return frame::read_shared<PyGovernanceSection>(self, [](const auto& g) {
    return g.max_budget_microdollars ? PyLong_FromUnsignedLongLong(*g.max_budget_microdollars) : frame::none();
  });
}
PyObject* gov_repr(PyObject* self) {
  return frame::read_shared<PyGovernanceSection>(self, [](const auto& g) {
    const std::string budget =
        g.max_budget_microdollars ? "Some(" + std::to_string(*g.max_budget_microdollars) + ")" : "None";
    return frame::str("GovernanceSection(posture=" + shown(g.posture) + ", constraints=" + shown(g.constraints) +
                      ", max_budget_microdollars=" + budget + ")");
  });
}

PyGetSetDef kGovGetSets[] = {
    frame::getter<&gov_posture>("posture", "The trust posture name."),
    frame::getter<&gov_constraints>("constraints", "The constraints file path."),
    frame::getter<&gov_budget>("max_budget_microdollars", "Maximum budget in microdollars."),
    frame::end_of_getsets(),
};

PyType_Slot kGovSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&gov_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&gov_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AgentManifest

constexpr frame::Param kAgentParams[] = {{"name"},
                                         {"version"},
                                         {"module"},
                                         {"class_name"},
                                         {"description", false},
                                         {"capabilities", false},
                                         {"tools", false},
                                         {"models", false},
                                         {"governance", false}};
constexpr frame::Signature kAgentSig{"AgentManifest.__new__()", kAgentParams, 9};
constexpr frame::Param kPathParams[] = {{"path"}};
constexpr frame::Param kContentParams[] = {{"content"}};
constexpr frame::Signature kAgentFileSig{"AgentManifest.from_toml()", kPathParams, 1};
constexpr frame::Signature kAgentTextSig{"AgentManifest.from_toml_str()", kContentParams, 1};
constexpr frame::Signature kAgentTomlSig{"AgentManifest.to_toml()", {}, 0};
constexpr frame::Signature kCardSig{"AgentManifest.to_agent_card()", {}, 0};

PyObject* agent_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<9> a;
  tamrix::AgentManifest m;
  if (!a.parse(kAgentSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), m.name) ||
      !frame::arg_text(a[1], a.name(1), m.version) || !frame::arg_text(a[2], a.name(2), m.module) ||
      !frame::arg_text(a[3], a.name(3), m.class_name) || !frame::arg_optional_str(a[4], a.name(4), m.description) ||
      !optional_list(a[5], a.name(5), m.capabilities) || !optional_list(a[6], a.name(6), m.tools) ||
      !optional_list(a[7], a.name(7), m.models)) {
    return nullptr;
  }
  if (frame::given(a[8])) {
    frame::SharedBorrow holder;
    auto* g = PyGovernanceSection::extract(a[8], a.name(8), holder);
    if (g == nullptr) return nullptr;
    m.governance = g->value;
  }
  return validated<PyAgentManifest>(type, std::move(m));
}

PyObject* agent_from_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string path;
  if (!reader_arg(kAgentFileSig, args, nargs, kwnames, path)) return nullptr;
  return read_manifest<PyAgentManifest>([&] { return tamrix::AgentManifest::from_toml_file(path); });
}
PyObject* agent_from_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string text;
  if (!reader_arg(kAgentTextSig, args, nargs, kwnames, text)) return nullptr;
  return read_manifest<PyAgentManifest>([&] { return tamrix::AgentManifest::from_toml_str(text); });
}
PyObject* agent_to_toml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return manifest_to_toml<PyAgentManifest>(self, kAgentTomlSig, args, nargs, kwnames);
}
PyObject* agent_to_card(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentManifest> call;
  if (!call.begin(kCardSig, self, args, nargs, kwnames)) return nullptr;
  return PyAgentCard::create(call.value().to_agent_card());
}

template <class F>
PyObject* agent_field(PyObject* self, F f) {
  return frame::read_shared<PyAgentManifest>(self, f);
}
PyObject* agent_name(PyObject* self) {
  return agent_field(self, [](const auto& m) { return frame::str(m.name); });
}
PyObject* agent_version(PyObject* self) {
  return agent_field(self, [](const auto& m) { return frame::str(m.version); });
}
PyObject* agent_module(PyObject* self) {
  return agent_field(self, [](const auto& m) { return frame::str(m.module); });
}
PyObject* agent_class_name(PyObject* self) {
  return agent_field(self, [](const auto& m) { return frame::str(m.class_name); });
}
PyObject* agent_description(PyObject* self) {
  return agent_field(self, [](const auto& m) { return frame::optional_str(m.description); });
}
PyObject* agent_capabilities(PyObject* self) {
  return agent_field(self, [](const auto& m) { return str_list(m.capabilities); });
}
PyObject* agent_tools(PyObject* self) {
  return agent_field(self, [](const auto& m) { return str_list(m.tools); });
}
PyObject* agent_models(PyObject* self) {
  return agent_field(self, [](const auto& m) { return str_list(m.models); });
}
PyObject* agent_governance(PyObject* self) {
  return agent_field(self, [](const auto& m) {
    return m.governance ? PyGovernanceSection::create(*m.governance) : frame::none();
  });
}
PyObject* agent_repr(PyObject* self) {
  return agent_field(self, [](const auto& m) {
    return frame::str("AgentManifest(name=" + frame::debug_quoted(m.name) + ", version=" +
                      frame::debug_quoted(m.version) + ", module=" + frame::debug_quoted(m.module) +
                      ", class_name=" + frame::debug_quoted(m.class_name) + ")");
  });
}

PyMethodDef kAgentMethods[] = {
    frame::static_method<&agent_from_file>("from_toml", kAgentFileSig, "Parse an AgentManifest from a TOML file."),
    frame::static_method<&agent_from_text>("from_toml_str", kAgentTextSig,
                                           "Parse an AgentManifest from a TOML string."),
    frame::method<&agent_to_toml>("to_toml", kAgentTomlSig, "Serialize this manifest to a TOML string."),
    frame::method<&agent_to_card>("to_agent_card", kCardSig, "Convert this manifest to an A2A AgentCard."),
    frame::end_of_methods(),
};

PyGetSetDef kAgentGetSets[] = {
    frame::getter<&agent_name>("name", "Agent name."),
    frame::getter<&agent_version>("version", "Semver version string."),
    frame::getter<&agent_module>("module", "Python module path."),
    frame::getter<&agent_class_name>("class_name", "Python class name."),
    frame::getter<&agent_description>("description", "Human-readable description."),
    frame::getter<&agent_capabilities>("capabilities", "List of capabilities."),
    frame::getter<&agent_tools>("tools", "List of tool names."),
    frame::getter<&agent_models>("models", "List of model names."),
    frame::getter<&agent_governance>("governance", "Governance section (if present)."),
    frame::end_of_getsets(),
};

PyType_Slot kAgentSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&agent_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&agent_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AppManifest

constexpr frame::Param kAppParams[] = {{"name"}, {"version"}, {"description", false}, {"agents", false}};
constexpr frame::Signature kAppSig{"AppManifest.__new__()", kAppParams, 4};
constexpr frame::Signature kAppFileSig{"AppManifest.from_toml()", kPathParams, 1};
constexpr frame::Signature kAppTextSig{"AppManifest.from_toml_str()", kContentParams, 1};
constexpr frame::Signature kAppTomlSig{"AppManifest.to_toml()", {}, 0};

PyObject* app_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  tamrix::AppManifest m;
  if (!a.parse(kAppSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), m.name) ||
      !frame::arg_text(a[1], a.name(1), m.version) || !frame::arg_optional_str(a[2], a.name(2), m.description) ||
      !optional_list(a[3], a.name(3), m.agents)) {
    return nullptr;
  }
  return validated<PyAppManifest>(type, std::move(m));
}

PyObject* app_from_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string path;
  if (!reader_arg(kAppFileSig, args, nargs, kwnames, path)) return nullptr;
  return read_manifest<PyAppManifest>([&] { return tamrix::AppManifest::from_toml_file(path); });
}
PyObject* app_from_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string text;
  if (!reader_arg(kAppTextSig, args, nargs, kwnames, text)) return nullptr;
  return read_manifest<PyAppManifest>([&] { return tamrix::AppManifest::from_toml_str(text); });
}
PyObject* app_to_toml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return manifest_to_toml<PyAppManifest>(self, kAppTomlSig, args, nargs, kwnames);
}

template <class F>
PyObject* app_field(PyObject* self, F f) {
  return frame::read_shared<PyAppManifest>(self, f);
}
PyObject* app_name(PyObject* self) {
  return app_field(self, [](const auto& m) { return frame::str(m.name); });
}
PyObject* app_version(PyObject* self) {
  return app_field(self, [](const auto& m) { return frame::str(m.version); });
}
PyObject* app_description(PyObject* self) {
  return app_field(self, [](const auto& m) { return frame::optional_str(m.description); });
}
PyObject* app_agents(PyObject* self) {
  return app_field(self, [](const auto& m) { return str_list(m.agents); });
}
PyObject* app_repr(PyObject* self) {
  return app_field(self, [](const auto& m) {
    std::string agents = "[";
    for (std::size_t i = 0; i < m.agents.size(); ++i) {
      if (i > 0) agents += ", ";
      agents += frame::debug_quoted(m.agents[i]);
    }
    agents += "]";
    return frame::str("AppManifest(name=" + frame::debug_quoted(m.name) + ", version=" +
                      frame::debug_quoted(m.version) + ", agents=" + agents + ")");
  });
}

PyMethodDef kAppMethods[] = {
    frame::static_method<&app_from_file>("from_toml", kAppFileSig, "Parse an AppManifest from a TOML file."),
    frame::static_method<&app_from_text>("from_toml_str", kAppTextSig, "Parse an AppManifest from a TOML string."),
    frame::method<&app_to_toml>("to_toml", kAppTomlSig, "Serialize this manifest to a TOML string."),
    frame::end_of_methods(),
};

PyGetSetDef kAppGetSets[] = {
    frame::getter<&app_name>("name", "Application name."),
    frame::getter<&app_version>("version", "Semver version string."),
    frame::getter<&app_description>("description", "Human-readable description."),
    frame::getter<&app_agents>("agents", "List of agent manifest paths or names."),
    frame::end_of_getsets(),
};

PyType_Slot kAppSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&app_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&app_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec GovernanceSectionClass::spec() {
  return {"builtins.GovernanceSection",
          "GovernanceSection(posture=None, constraints=None, max_budget_microdollars=None)\n--\n\n"
          "Governance constraints for an agent manifest.\n\n"
          "Args:\n"
          "    posture: Trust posture name (e.g. \"Supervised\").\n"
          "    constraints: Path to a constraint envelope file.\n"
          "    max_budget_microdollars: Budget cap in microdollars.\n\n"
          "Example:\n"
          "    >>> gov = GovernanceSection(posture=\"Supervised\", max_budget_microdollars=5000000)",
          nullptr, kGovGetSets, kGovSlots};
}

frame::ClassSpec AgentManifestClass::spec() {
  return {"builtins.AgentManifest",
          "AgentManifest(name, version, module, class_name, description=None, capabilities=None, tools=None, "
          "models=None, governance=None)\n--\n\n"
          "Agent manifest parsed from TOML.\n\n"
          "Describes an agent's identity, module location, capabilities, tools,\n"
          "supported models and optional governance constraints.\n\n"
          "Example:\n"
          "    >>> manifest = AgentManifest.from_toml(\"agent.toml\")\n"
          "    >>> card = manifest.to_agent_card()\n"
          "    >>> text = manifest.to_toml()",
          kAgentMethods, kAgentGetSets, kAgentSlots};
}

frame::ClassSpec AppManifestClass::spec() {
  return {"builtins.AppManifest",
          "AppManifest(name, version, description=None, agents=None)\n--\n\n"
          "Application manifest parsed from TOML.\n\n"
          "Declares a multi-agent application, listing the agents it contains.\n\n"
          "Example:\n"
          "    >>> app = AppManifest.from_toml(\"app.toml\")",
          kAppMethods, kAppGetSets, kAppSlots};
}

}  // namespace quorvel::python::tamrix_area
