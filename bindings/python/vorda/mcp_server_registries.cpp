// McpServer's registries (mcp_server_class.hpp) and the adapters through
// which the server calls the registered Python callables.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "frame/method_call.hpp"
#include "vorda/mcp_server_class.hpp"
#include "vorda/python_handlers.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;
using vorda::VordaError;

// The reference points into the object's own state, so it is good only while self is alive.
// Callers take their borrow first and call this afterwards.
vorda::McpServer& server_of(PyObject* self) { return *PyMcpServer::of(self)->value->server; }

// On false the callers return nullptr at once, so a refused borrow must leave a Python exception
// set. The guard is declared by the caller and spans the rest of its method, calls back into
// Python included.
bool take_shared(PyObject* self, frame::SharedBorrow& b) { return b.take(PyMcpServer::of(self)->borrow); }
bool take_exclusive(PyObject* self, frame::ExclusiveBorrow& b) { return b.take(PyMcpServer::of(self)->borrow); }

// Copies the text out, because the view refers to memory tied to the Python object while registry
// entries outlive the call. On failure out keeps its old value.
bool text_arg(PyObject* o, const char* param, std::string& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out.assign(text);
  return true;
}

// An argument that was not given leaves out as it was, which for the callers means empty. On a
// failed conversion out already holds an empty string, so a caller must return on false and not
// read it.
bool optional_text_arg(PyObject* o, const char* param, std::optional<std::string>& out) {
  if (!frame::given(o)) return true;
  out.emplace();
  return text_arg(o, param, *out);
}

// The callable sits behind a shared_ptr so that the adapters can be copied freely: a copy raises
// only the shared_ptr's count and leaves the Python reference count alone, so copying needs no
// interpreter lock.
SharedCallable hold(PyObject* callable) { return std::make_shared<const frame::SharedRef>(callable); }

// A missing value becomes None, while an empty string stays an empty str. A null Ref means that
// building the str failed, and callers test for it.
Ref optional_str(const std::optional<std::string>& s) {
  return s ? Ref::steal(frame::str(*s)) : Ref::borrow(Py_None);
}

// The pending Python error's text as "<type>: <message>", cleared.
std::string error_text() { return frame::take_error_text(true); }

// str() of the pending exception, cleared.
std::string raised_text() {
  // PyErr_Fetch clears the error indicator and hands over three references, any of which may be
  // null. Normalizing comes before the text is taken because the fetched value need not yet be an
  // exception instance. With no error pending the result is an empty string.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  return v ? exception_text(v.get()) : std::string();
}

// A dynamic resource's reader: the callable with the URI, a str back.
struct ResourceReader {
  SharedCallable callable;
  Result<std::optional<std::string>, VordaError> operator()(std::string_view uri) const {
    // Taken before any Ref is created: locals are destroyed in reverse order, so the references
    // below are dropped while the lock is still held.
    frame::GilAcquire gil;
    Ref arg = Ref::steal(frame::str(uri));
    if (!arg) return Err(VordaError::invalid_input("Python resource handler raised: " + raised_text()));
    // An exception from the callable must not stay pending once the platform code resumes, so
    // raised_text() both reads and clears it. A handler raising ValueError("gone") yields an error
    // ending in "Python resource handler raised: gone".
    Ref out = Ref::steal(PyObject_CallOneArg(callable->get(), arg.get()));
    if (!out) return Err(VordaError::invalid_input("Python resource handler raised: " + raised_text()));
    std::string_view text;
    if (!frame::arg_str(out.get(), "return value", text)) {
      return Err(VordaError::invalid_input("resource handler must return str, got: " + error_text()));
    }
    // The text is copied here because the view depends on out, which is released on return.
    return std::optional<std::string>(std::string(text));
  }
};

// One message's text under `key`, as the prompt adapter requires it.
Result<std::string, VordaError> message_field(PyObject* message, const char* key) {
  Ref k = Ref::steal(PyUnicode_FromString(key));
  if (!k) return Err(VordaError::invalid_input("message dict lookup failed: " + error_text()));
  // The result is a borrowed reference, kept alive by the message dict. Null has two meanings, a
  // missing key or a failed lookup, and only PyErr_Occurred() tells them apart. For {"role":
  // "user"} the lookup of "content" sets no error, so the caller gets "message dict must have
  // 'content' key".
  PyObject* v = PyDict_GetItemWithError(message, k.get());
  if (v == nullptr) {
    if (PyErr_Occurred()) return Err(VordaError::invalid_input("message dict lookup failed: " + error_text()));
    return Err(VordaError::invalid_input(std::string("message dict must have '") + key + "' key"));
  }
  std::string_view text;
  if (!frame::arg_str(v, key, text)) {
    return Err(VordaError::invalid_input(std::string("message '") + key + "' must be a string: " + error_text()));
  }
  return std::string(text);
}

// A prompt's renderer: the arguments as a dict, a list of message dicts
// back.
struct PromptRenderer {
  SharedCallable callable;
  Result<std::vector<vorda::McpPromptMessage>, VordaError> operator()(const vorda::McpPromptArguments& arguments) const {
    // As in ResourceReader, the lock comes first so that it outlives every Ref in this function.
    frame::GilAcquire gil;
    // A new dict is built for each rendering, so a callable that changes its argument does not
    // alter the caller's map.
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return Err(VordaError::invalid_input("failed to build arguments dict: " + error_text()));
    for (const auto& [key, value] : arguments) {
      Ref v = Ref::steal(frame::str(value));
      // PyDict_SetItemString takes its own reference, so v may drop its own at the end of each
      // round.
      if (!v || PyDict_SetItemString(dict.get(), key.c_str(), v.get()) != 0) {
        return Err(VordaError::invalid_input("failed to build arguments dict: " + error_text()));
      }
    }
    Ref out = Ref::steal(PyObject_CallOneArg(callable->get(), dict.get()));
    if (!out) return Err(VordaError::invalid_input("Python prompt handler raised: " + raised_text()));
    // Only a list or a subclass of it passes; a tuple or a generator is refused even if it would
    // yield valid dicts. An empty list is accepted and gives no messages.
    if (!PyList_Check(out.get())) return Err(VordaError::invalid_input("prompt handler must return a list of message dicts"));
    std::vector<vorda::McpPromptMessage> messages;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(out.get()); ++i) {
      PyObject* m = PyList_GET_ITEM(out.get(), i);
      if (!PyDict_Check(m)) return Err(VordaError::invalid_input("each message must be a dict with 'role' and 'content'"));
      // The first bad message ends the rendering with its error, and the messages gathered so far
      // are discarded, so a caller gets the whole list or none of it.
      auto role = message_field(m, "role");
      if (!role) return Err(std::move(role).error());
      auto content = message_field(m, "content");
      if (!content) return Err(std::move(content).error());
      messages.push_back({std::move(role).value(), std::move(content).value()});
    }
    return messages;
  }
};

// Parsing against an empty signature makes any positional or keyword argument an error. The count
// and list methods do this before they take a borrow.
bool no_args(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  return a.parse(sig, args, nargs, kwnames);
}

// Shared body of the three count methods. They pass lambdas without captures, which convert to
// this plain function pointer; a lambda that captured something would not compile here.
PyObject* count(PyObject* self, std::size_t (*size)(const vorda::McpServer&)) {
  frame::SharedBorrow b;
  if (!take_shared(self, b)) return nullptr;
  return PyLong_FromSize_t(size(server_of(self)));
}

}  // namespace

// The entry is completed before the registry is touched, so a call that fails on any argument
// leaves the tools unchanged.
PyObject* mcp_register_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kMcpRegisterToolSig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!take_exclusive(self, b)) return nullptr;
  vorda::McpToolEntry entry;
  if (!text_arg(a[0], a.name(0), entry.name) || !text_arg(a[1], a.name(1), entry.description)) return nullptr;
  if (frame::given(a[3])) {
    if (!frame::arg_dict(a[3], a.name(3)) || !py_to_json(a[3], entry.input_schema)) return nullptr;
  } else {
    // Without a schema the tool gets {"type": "object", "properties": {}}, an object with no
    // declared properties, so input_schema is filled in either way.
    core::ValueMap schema;
    schema.insert("type", core::Value("object"));
    schema.insert("properties", core::Value(core::ValueMap{}));
    entry.input_schema = core::Value(std::move(schema));
  }
  // The handler lives behind a shared_ptr captured by value, so copies of the entry's function
  // share one PythonToolHandler instead of each making its own.
  auto tool = std::make_shared<const PythonToolHandler>(hold(a[2]));
  entry.handler = [tool](core::Value arguments) { return tool->call(std::move(arguments)); };
  server_of(self).tools.push_back(std::move(entry));
  return frame::none();
}

PyObject* mcp_register_resource(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kMcpRegisterResourceSig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!take_exclusive(self, b)) return nullptr;
  std::string uri, name, content;
  std::optional<std::string> description, mime_type;
  if (!text_arg(a[0], a.name(0), uri) || !text_arg(a[1], a.name(1), name) || !text_arg(a[2], a.name(2), content) ||
      !optional_text_arg(a[3], a.name(3), description) || !optional_text_arg(a[4], a.name(4), mime_type)) {
    return nullptr;
  }
  // The platform's order differs from Python's: content is third in the Python signature but last
  // here, after description and mime_type. All five are strings or optional strings, so check
  // positions when changing either list.
  server_of(self).register_resource(std::move(uri), std::move(name), std::move(description), std::move(mime_type),
                                    std::move(content));
  return frame::none();
}

PyObject* mcp_register_dynamic_resource(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kMcpRegisterDynamicSig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!take_exclusive(self, b)) return nullptr;
  std::string uri, name;
  std::optional<std::string> description, mime_type;
  // Index 2 is skipped because it is the handler. It is kept as a Python object below and not
  // converted to text.
  if (!text_arg(a[0], a.name(0), uri) || !text_arg(a[1], a.name(1), name) ||
      !optional_text_arg(a[3], a.name(3), description) || !optional_text_arg(a[4], a.name(4), mime_type)) {
    return nullptr;
  }
  // The callable is only stored here; it runs when the server invokes the reader for a URI.
  server_of(self).register_dynamic_resource(std::move(uri), std::move(name), std::move(description),
                                            std::move(mime_type), ResourceReader{hold(a[2])});
  return frame::none();
}

PyObject* mcp_read_resource(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kMcpReadResourceSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  if (!take_shared(self, b)) return nullptr;
  std::string uri;
  if (!text_arg(a[0], a.name(0), uri)) return nullptr;
  // For a dynamic resource this can run the Python callable while the shared borrow is held. Such
  // a callable may use the reading methods of the same object, but cannot register or remove
  // entries, which need the exclusive borrow.
  auto content = server_of(self).read_resource(std::string_view(uri));
  if (!content) {
    // An exception raised by a callable has become platform error text by now, so Python sees a
    // RuntimeError whatever type the callable raised.
    frame::raise(PyExc_RuntimeError, content.error().to_string());
    return nullptr;
  }
  Ref dict = Ref::steal(PyDict_New());
  // The parts are created together and tested in one condition. On failure the Refs release
  // whatever was built, and nullptr passes the pending exception on.
  Ref u = Ref::steal(frame::str(content->uri)), m = optional_str(content->mime_type), t = optional_str(content->text);
  if (!dict || !u || !m || !t || PyDict_SetItemString(dict.get(), "uri", u.get()) != 0 ||
      PyDict_SetItemString(dict.get(), "mimeType", m.get()) != 0 ||
      PyDict_SetItemString(dict.get(), "text", t.get()) != 0) {
    return nullptr;
  }
  return dict.release();
}

PyObject* mcp_remove_resource(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kMcpRemoveResourceSig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!take_exclusive(self, b)) return nullptr;
  std::string uri;
  if (!text_arg(a[0], a.name(0), uri)) return nullptr;
  return frame::boolean(server_of(self).remove_resource(uri));
}

PyObject* mcp_resource_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_args(kMcpResourceCountSig, args, nargs, kwnames)) return nullptr;
  return count(self, [](const vorda::McpServer& s) { return s.resources.size(); });
}

PyObject* mcp_prompt_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_args(kMcpPromptCountSig, args, nargs, kwnames)) return nullptr;
  return count(self, [](const vorda::McpServer& s) { return s.prompts.size(); });
}

PyObject* mcp_tool_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_args(kMcpToolCountSig, args, nargs, kwnames)) return nullptr;
  return count(self, [](const vorda::McpServer& s) { return s.tools.size(); });
}

PyObject* mcp_list_resources(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_args(kMcpListResourcesSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  if (!take_shared(self, b)) return nullptr;
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  // The loop walks the registry itself, not a copy, so the shared borrow has to last until the
  // list is complete. Neither text nor reader is touched, so listing does not run any callable.
  for (const auto& r : server_of(self).resources) {
    Ref dict = Ref::steal(PyDict_New());
    Ref uri = Ref::steal(frame::str(r.uri)), name = Ref::steal(frame::str(r.name));
    Ref description = optional_str(r.description), mime = optional_str(r.mime_type);
    // All four keys are set for each resource, with None for a missing description or MIME type,
    // so Python code can index them without checking. PyList_Append adds its own reference to
    // dict.
    if (!dict || !uri || !name || !description || !mime || PyDict_SetItemString(dict.get(), "uri", uri.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "name", name.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "description", description.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "mimeType", mime.get()) != 0 || PyList_Append(list.get(), dict.get()) != 0) {
      return nullptr;
    }
  }
  return list.release();
}

PyObject* mcp_register_prompt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kMcpRegisterPromptSig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!take_exclusive(self, b)) return nullptr;
  std::string name;
  std::optional<std::string> description;
  // The handler at index 1 needs no conversion, so only name and description are read here. The
  // registry is changed at the very end, after the argument list has been checked too.
  if (!text_arg(a[0], a.name(0), name) || !optional_text_arg(a[2], a.name(2), description)) return nullptr;
  std::vector<vorda::McpPromptArgument> arguments;
  if (frame::given(a[3])) {
    if (!frame::arg_sequence(a[3], a.name(3))) return nullptr;
    // PySequence_Fast returns a list or tuple as it is and copies other sequences into a new list.
    // The items read below are borrowed from it, so items must stay alive through the loop.
    Ref items = Ref::steal(PySequence_Fast(a[3], "arguments must be a sequence"));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
      PyObject* d = PySequence_Fast_GET_ITEM(items.get(), i);
      if (!frame::arg_dict(d, a.name(3))) return nullptr;
      vorda::McpPromptArgument argument;
      // The default when the dict has no "required" key: {"name": "who"} declares a required
      // argument.
      argument.required = true;
      PyObject* n = PyDict_GetItemString(d, "name");
      // PyDict_GetItemString sets no exception for a missing key, so one has to be raised before
      // returning nullptr.
      if (n == nullptr) {
        frame::raise(PyExc_ValueError, "prompt argument dict must have 'name' key");
        return nullptr;
      }
      if (!text_arg(n, a.name(3), argument.name)) return nullptr;
      // Unlike the name, a description that is not a str is ignored: {"name": "who",
      // "description": 5} registers the argument without one.
      if (PyObject* desc = PyDict_GetItemString(d, "description"); desc != nullptr && PyUnicode_Check(desc)) {
        std::string_view text;
        if (!frame::arg_str(desc, a.name(3), text)) return nullptr;
        argument.description.emplace(text);
      }
      if (PyObject* req = PyDict_GetItemString(d, "required")) {
        bool flag = true;
        // Anything but a boolean counts as required.
        if (frame::arg_flag(req, a.name(3), flag)) {
          argument.required = flag;
        } else {
          // The failed flag conversion leaves an exception pending. It must be cleared, since
          // returning a result with an exception set makes the interpreter raise SystemError.
          PyErr_Clear();
        }
      }
      arguments.push_back(std::move(argument));
    }
  }
  // The order changes here as well: Python passes name, handler, description, arguments, while the
  // platform takes name, arguments, description, renderer.
  server_of(self).register_prompt(std::move(name), std::move(arguments), std::move(description),
                                  PromptRenderer{hold(a[1])});
  return frame::none();
}

PyObject* mcp_get_prompt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kMcpGetPromptSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  if (!take_shared(self, b)) return nullptr;
  std::string name;
  if (!text_arg(a[0], a.name(0), name)) return nullptr;
  vorda::McpPromptArguments arguments;
  if (frame::given(a[1])) {
    if (!frame::arg_dict(a[1], a.name(1))) return nullptr;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    // PyDict_Next needs pos to start at 0 and yields borrowed references. Keys must be str, so {1:
    // "a"} fails the call, while values of other types are converted below.
    while (PyDict_Next(a[1], &pos, &key, &value)) {
      std::string k;
      if (!text_arg(key, a.name(1), k)) return nullptr;
      std::string v;
      if (PyUnicode_Check(value)) {
        if (!text_arg(value, a.name(1), v)) return nullptr;
      } else if (Ref shown = Ref::steal(PyObject_Str(value)); shown && PyUnicode_Check(shown.get())) {
        if (!text_arg(shown.get(), a.name(1), v)) PyErr_Clear();
      } else {
        // When str() raises, the exception is dropped and the argument is passed on as an empty
        // string, so one such value does not stop the call.
        PyErr_Clear();
      }
      arguments.insert_or_assign(std::move(k), std::move(v));
    }
  }
  // The renderer runs the Python callable under the shared borrow, with the same limits as in
  // mcp_read_resource.
  auto messages = server_of(self).get_prompt(std::string_view(name), arguments);
  if (!messages) {
    frame::raise(PyExc_RuntimeError, messages.error().to_string());
    return nullptr;
  }
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  // The result is rebuilt from the platform's messages, so it holds new dicts with role and
  // content only. Other keys the callable put into its dicts do not come back.
  for (const auto& m : *messages) {
    Ref dict = Ref::steal(PyDict_New());
    Ref role = Ref::steal(frame::str(m.role)), content = Ref::steal(frame::str(m.text));
    if (!dict || !role || !content || PyDict_SetItemString(dict.get(), "role", role.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "content", content.get()) != 0 || PyList_Append(list.get(), dict.get()) != 0) {
      return nullptr;
    }
  }
  return list.release();
}

PyObject* mcp_remove_prompt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kMcpRemovePromptSig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!take_exclusive(self, b)) return nullptr;
  std::string name;
  if (!text_arg(a[0], a.name(0), name)) return nullptr;
  return frame::boolean(server_of(self).remove_prompt(name));
}

PyObject* mcp_list_prompts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!no_args(kMcpListPromptsSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  if (!take_shared(self, b)) return nullptr;
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& p : server_of(self).prompts) {
    // A prompt without arguments is listed with an empty list, not None, so callers can loop over
    // it directly.
    Ref arguments = Ref::steal(PyList_New(0));
    if (!arguments) return nullptr;
    for (const auto& arg : p.arguments) {
      Ref d = Ref::steal(PyDict_New());
      Ref n = Ref::steal(frame::str(arg.name)), desc = optional_str(arg.description);
      // Py_True and Py_False are used without a Ref because the dict takes its own reference. The
      // flag shown is the stored one, so an argument registered without "required" appears as
      // True.
      if (!d || !n || !desc || PyDict_SetItemString(d.get(), "name", n.get()) != 0 ||
          PyDict_SetItemString(d.get(), "description", desc.get()) != 0 ||
          PyDict_SetItemString(d.get(), "required", arg.required ? Py_True : Py_False) != 0 ||
          PyList_Append(arguments.get(), d.get()) != 0) {
        return nullptr;
      }
    }
    Ref dict = Ref::steal(PyDict_New());
    Ref name = Ref::steal(frame::str(p.name)), description = optional_str(p.description);
    if (!dict || !name || !description || PyDict_SetItemString(dict.get(), "name", name.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "description", description.get()) != 0 ||
        PyDict_SetItemString(dict.get(), "arguments", arguments.get()) != 0 ||
        PyList_Append(list.get(), dict.get()) != 0) {
      return nullptr;
    }
  }
  // Ownership of the finished list passes to the caller. The early returns above leave it to the
  // Ref, which frees a partly filled list.
  return list.release();
}

}  // namespace quorvel::python::platform
