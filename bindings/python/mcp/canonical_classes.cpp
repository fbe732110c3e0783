// The canonical MCP description classes. A tool built here without a schema
// holds an empty object while one read from text without "inputSchema"
// holds null, so the two differ; reprs insert texts as they are.
#include "mcp/canonical_classes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "mcp/json_payload.hpp"
#include "mcp/record_methods.hpp"

namespace quorvel::python::mcp_area {
namespace {

using mcp::McpResourceInfo;
using mcp::McpToolInfo;
using mcp::ServerCapabilities;
using mcp::ServerInfo;

// None (or left out) is no text.
bool optional_text(PyObject* obj, const char* param, std::optional<std::string>& out) {
  // Success without a given value leaves out untouched, so the caller has to pass in an optional
  // that is still empty. An empty string is a given value and is stored as a present, empty text.
  if (!frame::given(obj)) return true;
  std::string_view text;
  if (!frame::arg_str(obj, param, text)) return false;
  // The view does not own its characters, while the record outlives the call and its arguments, so
  // the text is copied into a string of its own.
  out = std::string(text);
  return true;
}

// Works for any record with a const to_json(). The method tables pass an instantiation to
// reading<>, which is why it takes the plain record and not the Python object.
template <class Record>
PyObject* to_json_text(const Record& r) {
  return frame::str(r.to_json());
}
template <class Record>
PyObject* to_json_dict(const Record& r) {
  // The dict is made from the JSON text, not field by field, so to_dict() and to_json() cannot
  // drift apart when a record gains a field. The price is serializing and then parsing on each
  // call.
  return frame::json_loads_text(r.to_json());
}

// ---------------------------------------------------------------------------
// McpCanonicalToolInfo

constexpr frame::Param kToolNewParams[] = {{"name"}, {"description", false, "\"\""}, {"input_schema", false}};
// The 3 has to match both the length of kToolNewParams and the frame::Args<3> in tool_new. The
// order of the parameters also fixes the indices used there: 0 name, 1 description, 2
// input_schema.
constexpr frame::Signature kToolNewSig{"McpCanonicalToolInfo.__new__()", kToolNewParams, 3};

// Implements __new__: parses the arguments, builds a complete C++ record, and makes the Python
// object only as the last step. A failure before that leaves no half-built object behind, just a
// local record that is dropped.
PyObject* tool_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kToolNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view name, description;
  // The description is tested against nullptr and not with given(), so only leaving it out gives
  // the empty default. An explicit None goes on to arg_str like any other value.
  if (!frame::arg_str(a[0], a.name(0), name) || (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), description))) {
    return nullptr;
  }
  // The schema starts as an empty object, and the next step replaces it only if one was passed.
  // McpCanonicalToolInfo("echo") therefore ends up with an empty description and an empty schema
  // object, not null.
  McpToolInfo tool{std::string(name), std::string(description), core::Value(core::ValueMap{})};
  // Here None counts as left out, unlike for the description. The payload is written straight into
  // the record, which is harmless on failure because the record is then discarded.
  if (frame::given(a[2]) && !payload_from_py(a[2], "invalid JSON: ", tool.input_schema)) return nullptr;
  // The type comes from the interpreter and is passed on, so the object is created as the class
  // that was actually called.
  return PyMcpCanonicalToolInfo::create_in(type, std::move(tool));
}

// The getters share this shape: read_shared hands the record to the lambda as a const reference,
// and the lambda returns a new Python object. The record can be read there but not changed.
PyObject* tool_name(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalToolInfo>(self, [](const McpToolInfo& t) { return frame::str(t.name); });
}
// The description is a plain string in the record, not an optional, so a tool without one reads as
// an empty str and not as None.
PyObject* tool_description(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalToolInfo>(self,
                                                    [](const McpToolInfo& t) { return frame::str(t.description); });
}
// The Python value is built from the const record when the attribute is read. Editing the returned
// dict does not change the tool; a different schema needs a new tool object.
PyObject* tool_input_schema(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalToolInfo>(self,
                                                    [](const McpToolInfo& t) { return payload_to_py(t.input_schema); });
}

// The schema is left out, so two tools that differ only there print the same text. A tool made
// with ("echo", "Echo the input") prints McpCanonicalToolInfo(name='echo', description='Echo the
// input').
PyObject* tool_repr(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalToolInfo>(self, [](const McpToolInfo& t) {
    return frame::str("McpCanonicalToolInfo(name='" + t.name + "', description='" + t.description + "')");
  });
}

// These signatures are named constants at namespace scope because the tables pass their addresses
// as template arguments, which needs objects with static storage.
constexpr frame::Signature kToolToJsonSig{"McpCanonicalToolInfo.to_json()", {}, 0};
constexpr frame::Signature kToolToDictSig{"McpCanonicalToolInfo.to_dict()", {}, 0};
constexpr frame::Signature kToolFromJsonSig{"McpCanonicalToolInfo.from_json()", kJsonStrParam, 1};

// CPython keeps pointers into this table for the life of the type, so it has to be static, and the
// end entry must stay last because it stops the walk. Each row names its signature twice, once for
// reading<> or from_json<> and once for the table entry; the two have to stay the same.
PyMethodDef kToolMethods[] = {
    frame::method<&reading<PyMcpCanonicalToolInfo, &kToolToJsonSig, &to_json_text<McpToolInfo>>>(
        "to_json", kToolToJsonSig, "Serialize to a JSON string."),
    frame::method<&reading<PyMcpCanonicalToolInfo, &kToolToDictSig, &to_json_dict<McpToolInfo>>>(
        "to_dict", kToolToDictSig, "Convert to a Python dict."),
    frame::static_method<&from_json<PyMcpCanonicalToolInfo, &kToolFromJsonSig, &McpToolInfo::from_json>>(
        "from_json", kToolFromJsonSig, "Deserialize from a JSON string."),
    frame::end_of_methods(),
};

// Like the method table, this array is referenced by the finished type and ends with a marker
// entry. New attributes go before the marker, or they are not seen.
PyGetSetDef kToolGetSets[] = {
    frame::getter<&tool_name>("name", "The tool name."),
    frame::getter<&tool_description>("description", "The tool description (possibly empty)."),
    frame::getter<&tool_input_schema>("input_schema", "The JSON schema of the tool's input, as a Python object."),
    frame::end_of_getsets(),
};

// Objects compare through equality_richcompare, so the hash slot is set to
// PyObject_HashNotImplemented: hash(tool) raises TypeError, and tools cannot be set members or
// dict keys. The zero entry ends the list.
PyType_Slot kToolSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tool_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tool_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyMcpCanonicalToolInfo>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// McpCanonicalResourceInfo

constexpr frame::Param kResourceNewParams[] = {{"uri"}, {"name"}, {"description", false}, {"mime_type", false}};
// The order here gives the indices used in resource_new: 0 uri, 1 name, 2 description, 3
// mime_type. The count has to agree with frame::Args<4>.
constexpr frame::Signature kResourceNewSig{"McpCanonicalResourceInfo.__new__()", kResourceNewParams, 4};

// Implements __new__ with two required texts and two optional ones. For both optional texts, None
// and leaving the argument out mean the same, because they go through optional_text.
PyObject* resource_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kResourceNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view uri, name;
  // Created before the checks because optional_text writes directly into its two optional fields,
  // which start out empty.
  McpResourceInfo resource;
  // The || chain converts the arguments in parameter order and stops at the first failure. If both
  // name and mime_type are bad, the error is the one for name.
  if (!frame::arg_str(a[0], a.name(0), uri) || !frame::arg_str(a[1], a.name(1), name) ||
      !optional_text(a[2], a.name(2), resource.description) || !optional_text(a[3], a.name(3), resource.mime_type)) {
    return nullptr;
  }
  resource.uri = std::string(uri);
  resource.name = std::string(name);
  return PyMcpCanonicalResourceInfo::create_in(type, std::move(resource));
}

PyObject* resource_uri(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalResourceInfo>(self,
                                                        [](const McpResourceInfo& r) { return frame::str(r.uri); });
}
PyObject* resource_name(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalResourceInfo>(self,
                                                        [](const McpResourceInfo& r) { return frame::str(r.name); });
}
// An absent description becomes None, while a present but empty one stays an empty str, so callers
// can tell the two apart.
PyObject* resource_description(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalResourceInfo>(
      self, [](const McpResourceInfo& r) { return frame::optional_str(r.description); });
}
PyObject* resource_mime_type(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalResourceInfo>(
      self, [](const McpResourceInfo& r) { return frame::optional_str(r.mime_type); });
}

// Shows just the two required texts; the description and MIME type have to be read through their
// attributes.
PyObject* resource_repr(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalResourceInfo>(self, [](const McpResourceInfo& r) {
    return frame::str("McpCanonicalResourceInfo(uri='" + r.uri + "', name='" + r.name + "')");
  });
}

// The class name is part of the signature text, so these cannot be shared with the tool class even
// though the parameters are the same.
constexpr frame::Signature kResourceToJsonSig{"McpCanonicalResourceInfo.to_json()", {}, 0};
constexpr frame::Signature kResourceToDictSig{"McpCanonicalResourceInfo.to_dict()", {}, 0};
constexpr frame::Signature kResourceFromJsonSig{"McpCanonicalResourceInfo.from_json()", kJsonStrParam, 1};

// In the from_json row the Python class, the signature and the record's own parser have to belong
// together. The reading<> rows likewise pair the class with a function taking that class's record.
PyMethodDef kResourceMethods[] = {
    frame::method<&reading<PyMcpCanonicalResourceInfo, &kResourceToJsonSig, &to_json_text<McpResourceInfo>>>(
        "to_json", kResourceToJsonSig, "Serialize to a JSON string."),
    frame::method<&reading<PyMcpCanonicalResourceInfo, &kResourceToDictSig, &to_json_dict<McpResourceInfo>>>(
        "to_dict", kResourceToDictSig, "Convert to a Python dict."),
    frame::static_method<&from_json<PyMcpCanonicalResourceInfo, &kResourceFromJsonSig, &McpResourceInfo::from_json>>(
        "from_json", kResourceFromJsonSig, "Deserialize from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kResourceGetSets[] = {
    frame::getter<&resource_uri>("uri", "The resource URI."),
    frame::getter<&resource_name>("name", "The resource name."),
    frame::getter<&resource_description>("description", "The resource description (or None)."),
    frame::getter<&resource_mime_type>("mime_type", "The resource MIME type (or None)."),
    frame::end_of_getsets(),
};

// Follows the tool class: equality is defined, hashing is refused, and the zero entry closes the
// list.
PyType_Slot kResourceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&resource_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&resource_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyMcpCanonicalResourceInfo>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// McpCanonicalServerCapabilities

constexpr frame::Param kCapabilitiesNewParams[] = {
    {"tools", false, "False"},   {"tools_list_changed", false, "False"}, {"resources", false, "False"},
    {"resources_list_changed", false, "False"}, {"resources_subscribe", false, "False"},
    {"prompts", false, "False"}, {"prompts_list_changed", false, "False"}, {"logging", false, "False"},
    {"completions", false, "False"}, {"elicitation", false, "False"},
};
// The position of a parameter is its index in flags[] in capabilities_new. Inserting or moving one
// here means renumbering the indices there, since nothing ties a name to its flag and the compiler
// would accept the mix-up.
constexpr frame::Signature kCapabilitiesNewSig{"McpCanonicalServerCapabilities.__new__()", kCapabilitiesNewParams, 10};

// Collects ten independent booleans first and then folds them into six optional capabilities. With
// tools_list_changed=True alone, flags[1] is true but flags[0] is false, so c.tools stays empty
// and has_tools() gives False.
PyObject* capabilities_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<10> a;
  if (!a.parse(kCapabilitiesNewSig, args, nargs, kwnames)) return nullptr;
  // Starts as all false, so an argument left out keeps the False that the signature shows as its
  // default.
  bool flags[10] = {};
  for (std::size_t i = 0; i < 10; ++i) {
    // Only a missing argument is skipped. An explicit None is handed to arg_flag and does not
    // count as left out.
    if (a[i] != nullptr && !frame::arg_flag(a[i], a.name(i), flags[i])) return nullptr;
  }
  // A sub-flag of a capability left out goes with it.
  ServerCapabilities c;
  if (flags[0]) c.tools = mcp::ToolsCapability{flags[1]};
  // The braces fill the fields by position, list-changed first and then subscribe. With
  // resources=True and resources_subscribe=True this is {false, true}; swapping the two would
  // compile and change the meaning.
  if (flags[2]) c.resources = mcp::ResourcesCapability{flags[3], flags[4]};
  if (flags[5]) c.prompts = mcp::PromptsCapability{flags[6]};
  // This capability and the two after it have no sub-flags here. An empty value still makes the
  // optional present, and presence is the whole information.
  if (flags[7]) c.logging = mcp::LoggingCapability{};
  if (flags[8]) c.completions = mcp::CompletionsCapability{};
  if (flags[9]) c.elicitation = mcp::ElicitationCapability{};
  return PyMcpCanonicalServerCapabilities::create_in(type, std::move(c));
}

// One template serves all six has_ methods. The auto parameter takes a pointer to any optional
// member, whatever its type, and the answer covers presence only: tools given with list-changed
// False still counts as True.
template <auto Member>
PyObject* has(const ServerCapabilities& c) {
  return frame::boolean((c.*Member).has_value());
}

// The repr uses lowercase words, unlike Python's True and False, so its text is meant for reading
// and cannot be evaluated as a constructor call.
const char* presence(bool present) { return present ? "true" : "false"; }

PyObject* capabilities_repr(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalServerCapabilities>(self, [](const ServerCapabilities& c) {
    // The leading std::string is needed: adding a literal to the const char* from presence would
    // be pointer arithmetic on two pointers, which does not compile. Sub-flags are not shown, so
    // servers with different ones can print alike.
    return frame::str(std::string("McpCanonicalServerCapabilities(tools=") + presence(c.tools.has_value()) +
                      ", resources=" + presence(c.resources.has_value()) +
                      ", prompts=" + presence(c.prompts.has_value()) + ", logging=" + presence(c.logging.has_value()) +
                      ", completions=" + presence(c.completions.has_value()) +
                      ", elicitation=" + presence(c.elicitation.has_value()) + ")");
  });
}

constexpr frame::Signature kHasToolsSig{"McpCanonicalServerCapabilities.has_tools()", {}, 0};
constexpr frame::Signature kHasResourcesSig{"McpCanonicalServerCapabilities.has_resources()", {}, 0};
constexpr frame::Signature kHasPromptsSig{"McpCanonicalServerCapabilities.has_prompts()", {}, 0};
constexpr frame::Signature kHasLoggingSig{"McpCanonicalServerCapabilities.has_logging()", {}, 0};
constexpr frame::Signature kHasCompletionsSig{"McpCanonicalServerCapabilities.has_completions()", {}, 0};
constexpr frame::Signature kHasElicitationSig{"McpCanonicalServerCapabilities.has_elicitation()", {}, 0};
constexpr frame::Signature kCapabilitiesToJsonSig{"McpCanonicalServerCapabilities.to_json()", {}, 0};
constexpr frame::Signature kCapabilitiesFromJsonSig{"McpCanonicalServerCapabilities.from_json()", kJsonStrParam, 1};

using PyCaps = PyMcpCanonicalServerCapabilities;

// Presence is offered through methods, not attributes, so this class has no getter table. The
// sub-flags have no reader of their own here, and there is no to_dict row as in the tool and
// resource tables.
PyMethodDef kCapabilitiesMethods[] = {
    frame::method<&reading<PyCaps, &kHasToolsSig, &has<&ServerCapabilities::tools>>>(
        "has_tools", kHasToolsSig, "Whether the server has tools capability."),
    frame::method<&reading<PyCaps, &kHasResourcesSig, &has<&ServerCapabilities::resources>>>(
        "has_resources", kHasResourcesSig, "Whether the server has resources capability."),
    frame::method<&reading<PyCaps, &kHasPromptsSig, &has<&ServerCapabilities::prompts>>>(
        "has_prompts", kHasPromptsSig, "Whether the server has prompts capability."),
    frame::method<&reading<PyCaps, &kHasLoggingSig, &has<&ServerCapabilities::logging>>>(
        "has_logging", kHasLoggingSig, "Whether the server has logging capability."),
    frame::method<&reading<PyCaps, &kHasCompletionsSig, &has<&ServerCapabilities::completions>>>(
        "has_completions", kHasCompletionsSig, "Whether the server has completions capability."),
    frame::method<&reading<PyCaps, &kHasElicitationSig, &has<&ServerCapabilities::elicitation>>>(
        "has_elicitation", kHasElicitationSig, "Whether the server has elicitation capability."),
    frame::method<&reading<PyCaps, &kCapabilitiesToJsonSig, &to_json_text<ServerCapabilities>>>(
        "to_json", kCapabilitiesToJsonSig, "Serialize to a JSON string."),
    frame::static_method<&from_json<PyCaps, &kCapabilitiesFromJsonSig, &ServerCapabilities::from_json>>(
        "from_json", kCapabilitiesFromJsonSig, "Deserialize from a JSON string."),
    frame::end_of_methods(),
};

// The new trampoline leads to capabilities_new. As in the other classes, an equality slot comes
// with a refused hash, so use a list and not a set to collect these objects.
PyType_Slot kCapabilitiesSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&capabilities_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&capabilities_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyCaps>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// McpCanonicalServerInfo

constexpr frame::Param kServerInfoNewParams[] = {{"name"}, {"version"}, {"capabilities", false}};
// Index 2, the capabilities, is the only optional parameter; the count matches frame::Args<3> in
// server_info_new.
constexpr frame::Signature kServerInfoNewSig{"McpCanonicalServerInfo.__new__()", kServerInfoNewParams, 3};

// Implements __new__ by copying the texts and, if given, the capabilities record out of its Python
// wrapper. The finished object holds no reference to the wrapper that was passed in.
PyObject* server_info_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kServerInfoNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view name, version;
  if (!frame::arg_str(a[0], a.name(0), name) || !frame::arg_str(a[1], a.name(1), version)) return nullptr;
  // The empty braces leave all capabilities absent. That is the final state when the argument is
  // None or left out, so has_tools() and its siblings then give False.
  ServerInfo info{std::string(name), std::string(version), {}};
  if (frame::given(a[2])) {
    // The holder has to outlive the use of the extracted pointer, so it is declared before extract
    // and lives to the end of this block, after the copy is made.
    frame::SharedBorrow holder;
    auto* capabilities = PyCaps::extract(a[2], a.name(2), holder);
    if (capabilities == nullptr) return nullptr;
    // This copies the record and does not keep the pointer, which must not be used once the holder
    // is gone.
    info.capabilities = capabilities->value;
  }
  return PyMcpCanonicalServerInfo::create_in(type, std::move(info));
}

PyObject* server_info_name(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalServerInfo>(self, [](const ServerInfo& s) { return frame::str(s.name); });
}
PyObject* server_info_version(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalServerInfo>(self, [](const ServerInfo& s) { return frame::str(s.version); });
}
// A fresh wrapper is made from the stored record on each read, so info.capabilities is
// info.capabilities gives False. Compare the results with == and not by identity.
PyObject* server_info_capabilities(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalServerInfo>(self,
                                                      [](const ServerInfo& s) { return PyCaps::create(s.capabilities); });
}

// The capabilities are not part of the text, so two servers with the same name and version look
// equal here even if they offer different things.
PyObject* server_info_repr(PyObject* self) {
  return frame::read_shared<PyMcpCanonicalServerInfo>(self, [](const ServerInfo& s) {
    return frame::str("McpCanonicalServerInfo(name='" + s.name + "', version='" + s.version + "')");
  });
}

constexpr frame::Signature kServerInfoToJsonSig{"McpCanonicalServerInfo.to_json()", {}, 0};
constexpr frame::Signature kServerInfoFromJsonSig{"McpCanonicalServerInfo.from_json()", kJsonStrParam, 1};

// This class offers no to_dict, so Python code that wants a dict has to parse the text from
// to_json() itself.
PyMethodDef kServerInfoMethods[] = {
    frame::method<&reading<PyMcpCanonicalServerInfo, &kServerInfoToJsonSig, &to_json_text<ServerInfo>>>(
        "to_json", kServerInfoToJsonSig, "Serialize to a JSON string."),
    frame::static_method<&from_json<PyMcpCanonicalServerInfo, &kServerInfoFromJsonSig, &ServerInfo::from_json>>(
        "from_json", kServerInfoFromJsonSig, "Deserialize from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kServerInfoGetSets[] = {
    frame::getter<&server_info_name>("name", "The server name."),
    frame::getter<&server_info_version>("version", "The server version."),
    frame::getter<&server_info_capabilities>("capabilities",
                                             "The server capabilities, as a new McpCanonicalServerCapabilities."),
    frame::end_of_getsets(),
};

// Same slot set as the other three classes; the compare slot names this class's own wrapper type
// and has to be changed when the list is copied for a new class.
PyType_Slot kServerInfoSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&server_info_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&server_info_repr>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyMcpCanonicalServerInfo>)},
    {0, nullptr},
};

}  // namespace

// CPython splits the dotted name at its last dot, giving __module__ quorvel._quorvel and __name__
// McpCanonicalToolInfo. The doc is built from the same signature that tool_new parses with, so a
// changed parameter needs no second edit there.
frame::ClassSpec McpCanonicalToolInfoClass::spec() {
  return {"quorvel._quorvel.McpCanonicalToolInfo",
          frame::class_doc("McpCanonicalToolInfo", kToolNewSig,
                           "Information about an MCP tool, as returned by ``tools/list``.\n\nExample:\n    >>> tool = "
                           "McpCanonicalToolInfo(\"echo\", \"Echo the input\", {\"type\": \"object\"})\n    >>> "
                           "tool.input_schema\n    {'type': 'object'}"),
          kToolMethods, kToolGetSets, kToolSlots};
}

frame::ClassSpec McpCanonicalResourceInfoClass::spec() {
  return {"quorvel._quorvel.McpCanonicalResourceInfo",
          frame::class_doc("McpCanonicalResourceInfo", kResourceNewSig,
                           "Information about an MCP resource, as returned by ``resources/list``."),
          kResourceMethods, kResourceGetSets, kResourceSlots};
}

// The nullptr stands where the other specs pass their getter table, as this class has none.
frame::ClassSpec McpCanonicalServerCapabilitiesClass::spec() {
  return {"quorvel._quorvel.McpCanonicalServerCapabilities",
          frame::class_doc(
              "McpCanonicalServerCapabilities", kCapabilitiesNewSig,
              "MCP server capabilities (canonical, from quorvel-mcp).\n\nArgs:\n    tools: The server offers tools.\n"
              "    tools_list_changed: It notifies changes of its tool list (with tools only).\n    resources: The "
              "server offers resources.\n    resources_list_changed: It notifies changes of its resource list (with "
              "resources only).\n    resources_subscribe: Resources can be subscribed to (with resources only).\n"
              "    prompts: The server offers prompts.\n    prompts_list_changed: It notifies changes of its prompt "
              "list (with prompts only).\n    logging: The server accepts logging requests.\n    completions: The "
              "server offers argument completions.\n    elicitation: The server may ask the client for input.\n\n"
              "Unlike the agent framework's boolean-only ``McpServerCapabilities``, this class carries the "
              "protocol's own record, so every dimension of the server's capabilities can be built and read from "
              "Python."),
          kCapabilitiesMethods, nullptr, kCapabilitiesSlots};
}

frame::ClassSpec McpCanonicalServerInfoClass::spec() {
  return {"quorvel._quorvel.McpCanonicalServerInfo",
          frame::class_doc("McpCanonicalServerInfo", kServerInfoNewSig,
                           "MCP server info (canonical, from quorvel-mcp).\n\nArgs:\n    name: The server name.\n    "
                           "version: The server version.\n    capabilities: An McpCanonicalServerCapabilities, or None "
                           "for none."),
          kServerInfoMethods, kServerInfoGetSets, kServerInfoSlots};
}

// A failure stops the chain but does not remove classes already added, so the caller should treat
// false as a failed module import. The capabilities class comes before the server info class,
// whose getter creates instances of it.
bool add_canonical_classes(PyObject* module) {
  return frame::add_class<McpCanonicalToolInfoClass>(module) &&
         frame::add_class<McpCanonicalResourceInfoClass>(module) &&
         frame::add_class<McpCanonicalServerCapabilitiesClass>(module) &&
         frame::add_class<McpCanonicalServerInfoClass>(module);
}

}  // namespace quorvel::python::mcp_area
