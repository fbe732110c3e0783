/*
 * Builds the four Python classes through which MCP server records are made and read. A constructor
 * parses its arguments, fills a local C++ record and moves it into a new object as its last step,
 * so a refused argument leaves no half-made object behind. Getters and reprs borrow the record
 * through `read_shared` and build a new Python value from it. The server class takes its
 * capabilities by copying the record out of a capabilities object, and hands them back wrapped in
 * another one. Each `spec()` at the end joins a signature, documentation, getters and slots into
 * one class description.
 */
#include "tamrix/mcp_info/mcp_info_classes.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "mcp/json_payload.hpp"

namespace quorvel::python::tamrix_area {

namespace {

namespace qm = quorvel::mcp;

// ---------------------------------------------------------------------------
// McpServerCapabilities

constexpr frame::Param kCapabilitiesParams[] = {
    {"tools", false, "False"},   {"resources", false, "False"},   {"prompts", false, "False"},
    {"logging", false, "False"}, {"completions", false, "False"}, {"elicitation", false, "False"},
};
// The count must agree with the array above and with the `Args<6>` in the constructor. The order
// matters as well, because the constructor finds each flag by its position here.
constexpr frame::Signature kCapabilitiesSig{"McpServerCapabilities.__new__()", kCapabilitiesParams, 6};

// Works in two passes: all six arguments become plain bools first, and only then are the matching
// record entries filled. With `tools=True, logging=True` the flags are {1, 0, 0, 1, 0, 0}, so
// `c.tools` and `c.logging` get a value and the other four entries stay empty.
PyObject* capabilities_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kCapabilitiesSig, args, nargs, kwnames)) return nullptr;
  // Starting from false gives an omitted argument the default that the signature text promises.
  bool flags[6] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    // A null slot means the argument was left out. An explicit None is not null, so it goes to
    // `arg_bool` like any other value.
    if (a[i] != nullptr && !frame::arg_bool(a[i], a.name(i), flags[i])) return nullptr;
  }
  qm::ServerCapabilities c;
  // From here the index is the link between a flag and its entry, so a reordered parameter table
  // needs the same reordering here. The entry's presence is the announcement; its inner settings
  // keep their defaults.
  if (flags[0]) c.tools = qm::ToolsCapability{};
  if (flags[1]) c.resources = qm::ResourcesCapability{};
  if (flags[2]) c.prompts = qm::PromptsCapability{};
  if (flags[3]) c.logging = qm::LoggingCapability{};
  if (flags[4]) c.completions = qm::CompletionsCapability{};
  if (flags[5]) c.elicitation = qm::ElicitationCapability{};
  return PyMcpServerCapabilities::create_in(type, std::move(c));
}

// One getter body serves all six attributes: the member pointer is a template argument, so each
// attribute gets its own plain function that a getter table can hold. Only the presence of the
// entry is tested, so an entry with all its inner flags off still reads as True.
template <auto Member>
PyObject* capability(PyObject* self) {
  return frame::read_shared<PyMcpServerCapabilities>(
      self, [](const qm::ServerCapabilities& c) { return frame::boolean((c.*Member).has_value()); });
}

// Prints the flags in the constructor's parameter order, but as lower-case `true` and `false`, so
// the text is not a Python expression that could be evaluated to rebuild the object.
PyObject* capabilities_repr(PyObject* self) {
  return frame::read_shared<PyMcpServerCapabilities>(self, [](const qm::ServerCapabilities& c) {
    const auto word = [](bool b) { return b ? "true" : "false"; };
    return frame::str(std::string("McpServerCapabilities(tools=") + word(c.tools.has_value()) +
                      ", resources=" + word(c.resources.has_value()) + ", prompts=" + word(c.prompts.has_value()) +
                      ", logging=" + word(c.logging.has_value()) + ", completions=" +
                      word(c.completions.has_value()) + ", elicitation=" + word(c.elicitation.has_value()) + ")");
  });
}

// CPython walks this table until it meets the closing entry, so new getters go before
// `end_of_getsets()`. The table must also live as long as the class, which static storage gives
// it.
PyGetSetDef kCapabilitiesGetters[] = {
    frame::getter<&capability<&qm::ServerCapabilities::tools>>("tools", "Whether the server supports tools."),
    frame::getter<&capability<&qm::ServerCapabilities::resources>>("resources",
                                                                    "Whether the server supports resources."),
    frame::getter<&capability<&qm::ServerCapabilities::prompts>>("prompts", "Whether the server supports prompts."),
    frame::getter<&capability<&qm::ServerCapabilities::logging>>("logging", "Whether the server supports logging."),
    frame::getter<&capability<&qm::ServerCapabilities::completions>>(
        "completions", "Whether the server supports argument completion."),
    frame::getter<&capability<&qm::ServerCapabilities::elicitation>>(
        "elicitation", "Whether the server may issue `elicitation/create` requests."),
    frame::end_of_getsets(),
};

// The zero slot ends the list. The trampolines adapt the functions above to the signatures that
// CPython expects of these slots.
PyType_Slot kCapabilitiesSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&capabilities_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&capabilities_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// McpServerInfo

constexpr frame::Param kServerParams[] = {{"name"}, {"version"}, {"capabilities", false}};
constexpr frame::Signature kServerSig{"McpServerInfo.__new__()", kServerParams, 3};

// Text arguments are checked before `capabilities`, so when both a text and the capabilities are
// wrong, the error concerns the text.
PyObject* server_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kServerSig, args, nargs, kwnames)) return nullptr;
  std::string_view name, version;
  if (!frame::arg_str(a[0], a.name(0), name) || !frame::arg_str(a[1], a.name(1), version)) return nullptr;
  // The capabilities start with every entry empty, and they stay so when the argument is omitted
  // or None.
  qm::ServerInfo info{std::string(name), std::string(version), {}};
  if (frame::given(a[2])) {
    // `held` must outlive the use of `caps`, which points into the Python object. It ends with
    // this block, after the copy has been made.
    frame::SharedBorrow held;
    auto* caps = PyMcpServerCapabilities::extract(a[2], a.name(2), held);
    if (caps == nullptr) return nullptr;
    // A copy, so the new server object keeps no tie to the capabilities object it was given.
    info.capabilities = caps->value;
  }
  return PyMcpServerInfo::create_in(type, std::move(info));
}

PyObject* server_name(PyObject* self) {
  return frame::read_shared<PyMcpServerInfo>(self, [](const qm::ServerInfo& s) { return frame::str(s.name); });
}
PyObject* server_version(PyObject* self) {
  return frame::read_shared<PyMcpServerInfo>(self, [](const qm::ServerInfo& s) { return frame::str(s.version); });
}
// Uses `create` rather than `create_in`, since a getter is not given a type to build in. Two reads
// compare as different objects under `is`, even though their flags agree.
PyObject* server_capabilities(PyObject* self) {
  return frame::read_shared<PyMcpServerInfo>(
      self, [](const qm::ServerInfo& s) { return PyMcpServerCapabilities::create(s.capabilities); });
}
// Leaves the capabilities out. A server made with "files" and "1.2" prints as
// `McpServerInfo(name='files', version='1.2')`, whatever it supports.
PyObject* server_repr(PyObject* self) {
  return frame::read_shared<PyMcpServerInfo>(self, [](const qm::ServerInfo& s) {
    return frame::str("McpServerInfo(name='" + s.name + "', version='" + s.version + "')");
  });
}

PyGetSetDef kServerGetters[] = {
    frame::getter<&server_name>("name", "The name of the MCP server."),
    frame::getter<&server_version>("version", "The version of the MCP server."),
    frame::getter<&server_capabilities>("capabilities", "Supported capabilities."),
    frame::end_of_getsets(),
};

PyType_Slot kServerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&server_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&server_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// McpToolInfo

constexpr frame::Param kToolParams[] = {{"name"}, {"description", false, "\"\""}, {"input_schema", false}};
// The same signature object serves argument parsing here and the class documentation in `spec()`,
// so a changed parameter shows up in both.
constexpr frame::Signature kToolSig{"McpToolInfo.__new__()", kToolParams, 3};

// Fills in what the caller left out: `McpToolInfo("grep")` ends with the description "" and an
// empty schema map.
PyObject* tool_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kToolSig, args, nargs, kwnames)) return nullptr;
  std::string_view name, description;
  // `description` is skipped only when it is omitted. Unlike `input_schema`, where None counts as
  // not given, a None passed here goes on to `arg_str`.
  if (!frame::arg_str(a[0], a.name(0), name) || (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), description))) {
    return nullptr;
  }
  // The schema begins as an empty map rather than a null value, which is why a tool made without
  // one reads back as {}.
  qm::McpToolInfo tool{std::string(name), std::string(description), core::Value(core::ValueMap{})};
  // The conversion writes straight into the local record. When it fails, that record is dropped
  // and the Python exception already set is passed on.
  if (frame::given(a[2]) && !mcp_area::payload_from_py(a[2], "invalid JSON: ", tool.input_schema)) return nullptr;
  return PyMcpToolInfo::create_in(type, std::move(tool));
}

PyObject* tool_name(PyObject* self) {
  return frame::read_shared<PyMcpToolInfo>(self, [](const qm::McpToolInfo& t) { return frame::str(t.name); });
}
PyObject* tool_description(PyObject* self) {
  return frame::read_shared<PyMcpToolInfo>(self, [](const qm::McpToolInfo& t) { return frame::str(t.description); });
}
// Because the dict is rebuilt from the stored value at each read, a caller who edits it changes
// only that copy and must not expect the tool to follow.
PyObject* tool_input_schema(PyObject* self) {
  return frame::read_shared<PyMcpToolInfo>(
      self, [](const qm::McpToolInfo& t) { return mcp_area::payload_to_py(t.input_schema); });
}
// Shows the name and the description only; the schema is left out, so tools that differ only in
// schema print alike.
PyObject* tool_repr(PyObject* self) {
  return frame::read_shared<PyMcpToolInfo>(self, [](const qm::McpToolInfo& t) {
    return frame::str("McpToolInfo(name='" + t.name + "', description='" + t.description + "')");
  });
}

PyGetSetDef kToolGetters[] = {
    frame::getter<&tool_name>("name", "The tool name."),
    frame::getter<&tool_description>("description", "Description of what the tool does."),
    frame::getter<&tool_input_schema>("input_schema", "JSON Schema for tool input parameters, as a Python dict."),
    frame::end_of_getsets(),
};

PyType_Slot kToolSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tool_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tool_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// McpResourceInfo

constexpr frame::Param kResourceParams[] = {{"uri"}, {"name"}, {"description"}, {"mime_type", false}};
constexpr frame::Signature kResourceSig{"McpResourceInfo.__new__()", kResourceParams, 4};

// The first three texts are required, including the description, although the record itself can do
// without one. Only `mime_type` may be omitted or None.
PyObject* resource_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kResourceSig, args, nargs, kwnames)) return nullptr;
  std::string_view uri, name, description, mime_type;
  // The checks run left to right and stop at the first failure, so the error raised is that of the
  // earliest bad argument.
  if (!frame::arg_str(a[0], a.name(0), uri) || !frame::arg_str(a[1], a.name(1), name) ||
      !frame::arg_str(a[2], a.name(2), description) ||
      (frame::given(a[3]) && !frame::arg_str(a[3], a.name(3), mime_type))) {
    return nullptr;
  }
  qm::McpResourceInfo resource{std::string(uri), std::string(name), std::string(description), std::nullopt};
  // The second test of `given` keeps "not given" apart from an empty text: None leaves the
  // optional empty, while "" is stored as an empty string and reads back as one.
  if (frame::given(a[3])) resource.mime_type.emplace(mime_type);
  return PyMcpResourceInfo::create_in(type, std::move(resource));
}

PyObject* resource_uri(PyObject* self) {
  return frame::read_shared<PyMcpResourceInfo>(self, [](const qm::McpResourceInfo& r) { return frame::str(r.uri); });
}
PyObject* resource_name(PyObject* self) {
  return frame::read_shared<PyMcpResourceInfo>(self, [](const qm::McpResourceInfo& r) { return frame::str(r.name); });
}
// The record's description is optional, so one without a value reads as "" and the attribute is a
// str in either case. `mime_type` below keeps the difference and gives None instead.
PyObject* resource_description(PyObject* self) {
  return frame::read_shared<PyMcpResourceInfo>(
      self, [](const qm::McpResourceInfo& r) { return frame::str(r.description.value_or(std::string())); });
}
PyObject* resource_mime_type(PyObject* self) {
  return frame::read_shared<PyMcpResourceInfo>(
      self, [](const qm::McpResourceInfo& r) { return frame::optional_str(r.mime_type); });
}
// Identifies the resource by URI and name; the description and the MIME type are not shown.
PyObject* resource_repr(PyObject* self) {
  return frame::read_shared<PyMcpResourceInfo>(self, [](const qm::McpResourceInfo& r) {
    return frame::str("McpResourceInfo(uri='" + r.uri + "', name='" + r.name + "')");
  });
}

PyGetSetDef kResourceGetters[] = {
    frame::getter<&resource_uri>("uri", "The resource URI."),
    frame::getter<&resource_name>("name", "Human-readable name."),
    frame::getter<&resource_description>("description", "Description of the resource."),
    frame::getter<&resource_mime_type>("mime_type", "MIME type of the resource content."),
    frame::end_of_getsets(),
};

PyType_Slot kResourceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&resource_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&resource_repr>)},
    {0, nullptr},
};

}  // namespace

// The nullptr stands where a method table would go, since the class has getters only. In a dotted
// type name CPython takes the part before the last dot as the module, here `builtins`.
frame::ClassSpec McpServerCapabilitiesClass::spec() {
  return {"builtins.McpServerCapabilities",
          frame::class_doc(
              "McpServerCapabilities", kCapabilitiesSig,
              "Capabilities advertised by an MCP server.\n\nEvery dimension of the canonical server-capabilities "
              "record can be\nconstructed and read here, so no capability is one a Python caller\ncannot "
              "declare.\n\nAttributes:\n    tools (bool): Whether the server supports tools.\n    resources (bool): "
              "Whether the server supports resources.\n    prompts (bool): Whether the server supports prompts.\n    "
              "logging (bool): Whether the server emits `notifications/message` and\n        honours "
              "`logging/setLevel`.\n    completions (bool): Whether the server answers `completion/complete`.\n    "
              "elicitation (bool): Whether the server may issue `elicitation/create`\n        requests to the "
              "client."),
          nullptr, kCapabilitiesGetters, kCapabilitiesSlots};
}

frame::ClassSpec McpServerInfoClass::spec() {
  return {"builtins.McpServerInfo",
          frame::class_doc("McpServerInfo", kServerSig,
                           "Information about an MCP server, returned by the initialize handshake.\n\nAttributes:\n"
                           "    name (str): The name of the MCP server.\n    version (str): The version of the MCP "
                           "server.\n    capabilities (McpServerCapabilities): Supported capabilities."),
          nullptr, kServerGetters, kServerSlots};
}

frame::ClassSpec McpToolInfoClass::spec() {
  return {"builtins.McpToolInfo",
          frame::class_doc("McpToolInfo", kToolSig,
                           "Information about a tool available on an MCP server.\n\nAttributes:\n    name (str): The "
                           "tool name.\n    description (str): Description of what the tool does.\n    input_schema "
                           "(dict): JSON Schema for tool input parameters."),
          nullptr, kToolGetters, kToolSlots};
}

// The getters, the signature and this text each name the attributes separately, so a new attribute
// has to be added in all three places.
frame::ClassSpec McpResourceInfoClass::spec() {
  return {"builtins.McpResourceInfo",
          frame::class_doc("McpResourceInfo", kResourceSig,
                           "Information about a resource available on an MCP server.\n\nAttributes:\n    uri (str): "
                           "The resource URI.\n    name (str): Human-readable name.\n    description (str): "
                           "Description of the resource.\n    mime_type (str | None): MIME type of the resource "
                           "content."),
          nullptr, kResourceGetters, kResourceSlots};
}

}  // namespace quorvel::python::tamrix_area
