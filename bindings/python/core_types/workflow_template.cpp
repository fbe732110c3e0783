// WorkflowTemplate: an immutable template; every change gives a new object.
#include <string>
#include <string_view>

#include "common/quote.hpp"
#include "convert/convert.hpp"
#include "core/workflow/workflow_template.hpp"
#include "core_types/core_types.hpp"
#include "frame/class_helpers.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

// The object stays unchanged because of how its methods are written: each takes a shared borrow,
// and the with_ methods edit a copy. A method that changed the value in place would break callers
// that share one template.
struct WorkflowTemplateClass {
  using Value = core::WorkflowTemplate;
  static constexpr const char* kName = "WorkflowTemplate";
  static frame::ClassSpec spec();
};
using PyWorkflowTemplate = frame::Class<WorkflowTemplateClass>;

namespace {

using frame::read_shared;

// Builds a new Python list of new strings, so the caller may change it without touching the
// template.
PyObject* string_list(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& item) { return frame::str(item); });
}

// A dict argument converted whole; nothing is kept on failure.
bool value_map_arg(PyObject* o, const char* param, core::ValueMap& out) {
  // The type check comes first so that a non-dict is reported under its parameter name; the
  // conversion then runs only on a real dict. Both callers pass a local map and return at once on
  // false.
  return frame::arg_dict(o, param) && py_dict_to_value_map(o, out);
}

constexpr frame::Param kNewParams[] = {{"definition_json"}};
constexpr frame::Signature kNewSig{"WorkflowTemplate.__new__()", kNewParams, 1};

// Takes the JSON of a bare workflow definition. Text made by to_json() describes a whole template
// and belongs to from_json() instead, which uses a different parser.
PyObject* template_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto definition = core::WorkflowDefinition::from_json(text);
  // The parse failure carries the engine's reason into a ValueError; no template object exists yet
  // at this point.
  if (!definition) {
    frame::raise(PyExc_ValueError, "invalid workflow definition: " + definition.error().to_string());
    return nullptr;
  }
  // Only the definition is filled in. Name, description and defaults keep the values a new
  // WorkflowTemplate starts with until a with_ method makes a copy with others.
  core::WorkflowTemplate t;
  t.definition = std::move(definition).value();
  return PyWorkflowTemplate::create_in(type, std::move(t));
}

// with_name / with_description: a copy with one text field replaced.
template <std::string core::WorkflowTemplate::*Field>
PyObject* with_text(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  // A shared borrow is enough, since the receiver is only read.
  frame::MethodCall<PyWorkflowTemplate, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  // The name in the error comes from the signature passed in, so one body reports "name" or
  // "description" as fits the method called.
  if (!frame::arg_str(call[0], sig.params[0].name, text)) return nullptr;
  // Copies everything, definition and defaults included, so each step of a chain such as
  // with_name().with_description() costs one full copy.
  core::WorkflowTemplate copy = call.value();
  copy.*Field = std::string(text);
  // create() is given no type, unlike create_in() in the constructor, so the result is a plain
  // WorkflowTemplate even when `self` is of a subclass.
  return PyWorkflowTemplate::create(std::move(copy));
}

constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kWithNameSig{"WorkflowTemplate.with_name()", kNameParams, 1};
// Fixes the field and the signature, leaving a function of the shape the method table takes. The
// two must name the same field, since nothing ties them together.
PyObject* template_with_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_text<&core::WorkflowTemplate::name>(self, kWithNameSig, args, nargs, kwnames);
}

constexpr frame::Param kDescriptionParams[] = {{"description"}};
constexpr frame::Signature kWithDescriptionSig{"WorkflowTemplate.with_description()", kDescriptionParams, 1};
PyObject* template_with_description(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_text<&core::WorkflowTemplate::description>(self, kWithDescriptionSig, args, nargs, kwnames);
}

constexpr frame::Param kDefaultsParams[] = {{"defaults"}};
constexpr frame::Signature kWithDefaultsSig{"WorkflowTemplate.with_defaults()", kDefaultsParams, 1};

// Converts the dict before copying the template, so a value that cannot be converted costs no copy
// and leaves nothing behind.
PyObject* template_with_defaults(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowTemplate, 1> call;
  if (!call.begin(kWithDefaultsSig, self, args, nargs, kwnames)) return nullptr;
  core::ValueMap defaults;
  if (!value_map_arg(call[0], call.name(0), defaults)) return nullptr;
  // Only the copy gets the new map. With defaults {"who": "Ann"}, a call with {"greeting": "Hi"}
  // gives a template whose sole default is greeting, while the receiver keeps who.
  core::WorkflowTemplate copy = call.value();
  copy.defaults = std::move(defaults);  // replaced, not merged
  return PyWorkflowTemplate::create(std::move(copy));
}

constexpr frame::Signature kParametersSig{"WorkflowTemplate.parameters()", {}, 0};

// The names are worked out by the engine on each call and not stored in the Python object, so they
// follow the definition held.
PyObject* template_parameters(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowTemplate> call;
  if (!call.begin(kParametersSig, self, args, nargs, kwnames)) return nullptr;
  return string_list(call.value().parameters());
}

constexpr frame::Param kInstantiateParams[] = {{"params"}};
constexpr frame::Signature kInstantiateSig{"WorkflowTemplate.instantiate()", kInstantiateParams, 1};

// Produces the JSON of a finished definition, not another template, and leaves the receiver as it
// was; one template can be instantiated again and again with different values.
PyObject* template_instantiate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowTemplate, 1> call;
  if (!call.begin(kInstantiateSig, self, args, nargs, kwnames)) return nullptr;
  // The dict is a required argument, so a caller with no values to give passes {}. How it combines
  // with the stored defaults is settled in the engine's instantiate().
  core::ValueMap params;
  if (!value_map_arg(call[0], call.name(0), params)) return nullptr;
  auto definition = call.value().instantiate(params);
  // A refusal by the engine becomes ValueError, the same type as for bad JSON in the constructor;
  // the prefix tells the two apart.
  if (!definition) {
    frame::raise(PyExc_ValueError, "template instantiation failed: " + definition.error().to_string());
    return nullptr;
  }
  return frame::str(definition->to_json());
}

// Read-only from Python; with_name() is the way to get another value.
PyObject* template_name(PyObject* self) {
  return read_shared<PyWorkflowTemplate>(self, [](const core::WorkflowTemplate& t) { return frame::str(t.name); });
}

PyObject* template_description(PyObject* self) {
  return read_shared<PyWorkflowTemplate>(self,
                                         [](const core::WorkflowTemplate& t) { return frame::str(t.description); });
}

constexpr frame::Signature kToJsonSig{"WorkflowTemplate.to_json()", {}, 0};

// Serializes the template itself, placeholders still in place, where instantiate() gives the
// definition with values filled in. Its counterpart is from_json().
PyObject* template_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkflowTemplate> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().to_json());
}

constexpr frame::Param kFromJsonParams[] = {{"json_str"}};
constexpr frame::Signature kFromJsonSig{"WorkflowTemplate.from_json()", kFromJsonParams, 1};

// A static method: the first argument is ignored and no object is borrowed, hence Args in place of
// MethodCall. Called through a subclass it still returns a plain WorkflowTemplate, because
// create() gets no type.
PyObject* template_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto t = core::WorkflowTemplate::from_json(text);
  // The prefix differs from the constructor's, so the message shows which of the two JSON forms
  // was being read.
  if (!t) {
    frame::raise(PyExc_ValueError, "deserialization failed: " + t.error().to_string());
    return nullptr;
  }
  return PyWorkflowTemplate::create(std::move(t).value());
}

// Shows the name and the placeholder names but neither the description nor the definition. It asks
// the engine for the parameters anew, so a repr of a big template does the same work as
// parameters().
PyObject* template_repr(PyObject* self) {
  return read_shared<PyWorkflowTemplate>(self, [](const core::WorkflowTemplate& t) {
    std::string out = "WorkflowTemplate(name=";
    common::append_quoted(out, t.name);
    out += ", params=";
    common::append_quoted_list(out, t.parameters());
    out += ')';
    return frame::str(out);
  });
}

// from_json is entered as a static method, matching its unused first argument; the others are
// called on an object. The end entry is what stops CPython's walk through the table.
PyMethodDef kMethods[] = {
    frame::method<&template_with_name>("with_name", kWithNameSig, "Set the template name."),
    frame::method<&template_with_description>("with_description", kWithDescriptionSig, "Set the template description."),
    frame::method<&template_with_defaults>("with_defaults", kWithDefaultsSig, "Set default parameter values."),
    frame::method<&template_parameters>("parameters", kParametersSig,
                                        "Extract all parameter names found in ``{{...}}`` placeholders."),
    frame::method<&template_instantiate>("instantiate", kInstantiateSig,
                                         "Instantiate the template with concrete parameter values.\n\nReturns a JSON "
                                         "string of the resulting workflow definition."),
    frame::method<&template_to_json>("to_json", kToJsonSig, "Serialize the template to JSON."),
    frame::static_method<&template_from_json>("from_json", kFromJsonSig, "Deserialize a template from JSON."),
    frame::end_of_methods(),
};

// Getters without setters: assignment would go round the copy that the with_ methods make.
PyGetSetDef kGetSets[] = {
    frame::getter<&template_name>("name", "The template name."),
    frame::getter<&template_description>("description", "The template description."),
    frame::end_of_getsets(),
};

// No comparison is supplied, so to compare two templates by content use what they expose, such as
// to_json().
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&template_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&template_repr>)},
    {0, nullptr},
};

}  // namespace

// class_doc gets kNewSig, the signature template_new parses with, so the documented constructor
// follows the real one.
frame::ClassSpec WorkflowTemplateClass::spec() {
  return {"builtins.WorkflowTemplate",
          frame::class_doc("WorkflowTemplate", kNewSig,
                           "A parameterized workflow definition with ``{{variable}}`` placeholders.\n\nTemplates wrap "
                           "a WorkflowDefinition and allow substituting placeholder\nvalues in node configs with "
                           "concrete parameters.\n\nArgs:\n    definition_json: JSON string of the workflow "
                           "definition.\n\nExample:\n\n```python\ntemplate = "
                           "WorkflowTemplate(definition_json).with_name(\"greeter\")\ntemplate.parameters()  # e.g. "
                           "[\"who\"]\nworkflow_json = template.instantiate({\"who\": \"Ann\"})\n```"),
          kMethods, kGetSets, kSlots};
}

// False means the class was not added, and the caller has to pass the failure on.
bool add_template_class(PyObject* module) { return frame::add_class<WorkflowTemplateClass>(module); }

}  // namespace quorvel::python
