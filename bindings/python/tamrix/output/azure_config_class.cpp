/*
 * Exposes the settings of an Azure OpenAI deployment as a Python value. The constructor converts
 * the four strings and leaves the check of their content to build, so an object exists only for
 * settings that build accepted; chat_url and repr then ask the stored configuration for its URL
 * and change nothing.
 */
#include "tamrix/output/azure_config_class.hpp"

#include <string>
#include <utility>

#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::deployment::AzureOpenAiConfig;

// All four are strings, so swapping two here or in the call to build would compile and pass the
// type conversion unnoticed.
constexpr frame::Param kNewParams[] = {{"endpoint"}, {"deployment"}, {"api_version"}, {"api_key"}};
constexpr frame::Signature kNewSig{"AzureOpenAiConfig.__new__()", kNewParams, 4};

PyObject* azure_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string endpoint, deployment, version, key;
  if (!frame::arg_text(a[0], a.name(0), endpoint) || !frame::arg_text(a[1], a.name(1), deployment) ||
      !frame::arg_text(a[2], a.name(2), version) || !frame::arg_text(a[3], a.name(3), key)) {
    return nullptr;
  }
  auto built = AzureOpenAiConfig::build(std::move(endpoint), std::move(deployment), std::move(version), std::move(key));
  if (!built) {
    frame::raise(PyExc_ValueError, built.error().to_string());
    return nullptr;
  }
  // `type` is the class Python was asked to construct, so it is passed on rather than fixed here.
  return PyAzureOpenAiConfig::create_in(type, std::move(*built));
}

constexpr frame::Signature kChatUrlSig{"AzureOpenAiConfig.chat_url()", {}, 0};

PyObject* azure_chat_url(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAzureOpenAiConfig> call;
  if (!call.begin(kChatUrlSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().chat_url());
}

// Shows the URL alone, which keeps the key out of logs and tracebacks that print the object.
PyObject* azure_repr(PyObject* self) {
  return frame::read_shared<PyAzureOpenAiConfig>(self, [](const AzureOpenAiConfig& c) {
    return frame::str("AzureOpenAiConfig(chat_url=" + common::quoted(c.chat_url()) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&azure_chat_url>("chat_url", kChatUrlSig, "Returns the full chat completions URL for this deployment."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&azure_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&azure_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec AzureOpenAiConfigClass::spec() {
  // CPython takes the part before the last dot as the module, so __module__ reads "builtins". The
  // null in the getset place means that the settings cannot be read back as properties.
  return {"builtins.AzureOpenAiConfig",
          frame::class_doc("AzureOpenAiConfig", kNewSig,
                           "Configuration for an Azure OpenAI Service deployment.\n\nArgs:\n    endpoint: The Azure "
                           "OpenAI endpoint URL.\n    deployment: The deployment name (e.g. \"gpt-4o\").\n    "
                           "api_version: The API version string (e.g. \"2024-10-21\").\n    api_key: The Azure API "
                           "key."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::tamrix_area
