/*
 * Gives Python the means to get JSON that fits a schema out of a language model. OutputSchema
 * holds a schema and checks data against it; ResponseSchema pairs one with a name and turns into a
 * ResponseFormat, the value that asks a provider for such output. StructuredOutput extracts and
 * checks the JSON in an answer, either once or, through retry_op and reprompt_llm_call, with
 * further calls to the model under the core coordinator's control. Schemas and data enter through
 * schema_value, or through extract_schema_arg where an OutputSchema is accepted as well.
 */
#include "tamrix/output/output_classes.hpp"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "convert/convert.hpp"
#include "convert/schema_json.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "bridge/call.hpp"
#include "nodes/support/text_support.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

namespace out = tamrix::output;
using tamrix::llm::ResponseFormat;

// py_to_schema_json has already set the exception on failure; the note only adds which parameter
// was at fault. Serves for schemas and for the data that validate checks.
bool schema_value(PyObject* o, const char* param, core::Value& value) {
  if (py_to_schema_json(o, value)) return true;
  frame::add_param_note(param);
  return false;
}

// ---------------------------------------------------------------------------
// OutputSchema

constexpr frame::Param kSchemaParams[] = {{"schema"}};
constexpr frame::Signature kSchemaSig{"OutputSchema.__new__()", kSchemaParams, 1};

// Stores the converted value as it is; its meaning as a schema first counts when validate or a
// parse uses it.
PyObject* schema_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  core::Value value;
  if (!a.parse(kSchemaSig, args, nargs, kwnames) || !schema_value(a[0], a.name(0), value)) return nullptr;
  return PyOutputSchema::create_in(type, std::move(value));
}

constexpr frame::Param kFromJsonParams[] = {{"json_str"}};
constexpr frame::Signature kFromJsonSig{"OutputSchema.from_json()", kFromJsonParams, 1};

// A static method gets no type argument, so this uses create where the constructor uses create_in.
// A text such as "{" fails in the reader and raises a ValueError that begins "invalid JSON schema:
// ".
PyObject* schema_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto parsed = core::json::read(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, "invalid JSON schema: " + parsed.error().to_string());
    return nullptr;
  }
  return PyOutputSchema::create(std::move(*parsed));
}

constexpr frame::Param kDataParams[] = {{"data"}};
constexpr frame::Signature kValidateSig{"OutputSchema.validate()", kDataParams, 1};

// Answers True or raises, never False, so a caller has to catch ValueError rather than test the
// result.
PyObject* schema_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOutputSchema, 1> call;
  core::Value data;
  if (!call.begin(kValidateSig, self, args, nargs, kwnames) || !schema_value(call[0], call.name(0), data)) {
    return nullptr;
  }
  std::vector<out::SchemaViolation> found;
  // Violations are collected in a list and the message joins them: two that display as A and B
  // give "schema validation failed: A; B".
  out::validate_against_schema(data, call.value(), "", found);
  if (found.empty()) Py_RETURN_TRUE;
  std::string message = "schema validation failed: ";
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i > 0) message += "; ";
    message += found[i].display();
  }
  frame::raise(PyExc_ValueError, message);
  return nullptr;
}

constexpr frame::Signature kToDictSig{"OutputSchema.to_dict()", {}, 0};

PyObject* schema_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOutputSchema> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  // The result follows the stored value, so a schema read from "[]" comes back as a list despite
  // the method's name.
  return value_to_py(call.value());
}

PyObject* schema_repr(PyObject* self) {
  return frame::read_shared<PyOutputSchema>(self, [](const core::Value& v) {
    std::string text = core::json::write(v);
    // The limit counts bytes of UTF-8, not characters: 60 bytes of JSON print whole, while 75
    // ASCII bytes print as the first 60 and "...". The cut falls on a character boundary because
    // half a character could not become part of a Python str.
    if (text.size() > 60) {
      text.resize(nodes::cut_at_char_boundary(text, 60).size());
      text += "...";
    }
    return frame::str("OutputSchema(" + text + ")");
  });
}

PyMethodDef kSchemaMethods[] = {
    frame::static_method<&schema_from_json>("from_json", kFromJsonSig, "Create an OutputSchema from a JSON string."),
    frame::method<&schema_validate>("validate", kValidateSig,
                                    "Validate data against this schema.\n\nReturns True, or raises ValueError with "
                                    "the violations."),
    frame::method<&schema_to_dict>("to_dict", kToDictSig, "The schema as a Python object."),
    frame::end_of_methods(),
};

PyType_Slot kSchemaSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&schema_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&schema_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ResponseSchema and ResponseFormat

constexpr frame::Param kFromSchemaParams[] = {{"name"}, {"schema"}};
constexpr frame::Signature kFromSchemaSig{"ResponseSchema.from_schema()", kFromSchemaParams, 2};

// Fills the local `rs` field by field, so a bad schema after a good name leaves nothing behind.
PyObject* response_schema_from_schema(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  out::ResponseSchema rs;
  if (!a.parse(kFromSchemaSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), rs.name) ||
      !schema_value(a[1], a.name(1), rs.schema)) {
    return nullptr;
  }
  return PyResponseSchema::create(std::move(rs));
}

constexpr frame::Param kStrictParams[] = {{"strict", false, "False"}};
constexpr frame::Signature kIntoFormatSig{"ResponseSchema.into_response_format()", kStrictParams, 1};

PyObject* response_schema_into_format(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyResponseSchema, 1> call;
  bool strict = false;
  // An absent argument is null and leaves `strict` at false; the "False" in kStrictParams has to
  // match this initial value.
  if (!call.begin(kIntoFormatSig, self, args, nargs, kwnames) ||
      (call[0] != nullptr && !frame::arg_flag(call[0], call.name(0), strict))) {
    return nullptr;
  }
  // Name and schema are copied out of the borrowed object, so it can make further formats, and the
  // new format does not depend on it.
  const out::ResponseSchema& rs = call.value();
  return PyResponseFormat::create({ResponseFormat::JsonSchema{rs.name, rs.schema, strict}});
}

constexpr frame::Signature kHintSig{"ResponseSchema.system_prompt_hint()", {}, 0};

PyObject* response_schema_hint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyResponseSchema> call;
  if (!call.begin(kHintSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().system_prompt_hint());
}

PyObject* response_schema_repr(PyObject* self) {
  return frame::read_shared<PyResponseSchema>(self, [](const out::ResponseSchema& rs) {
    return frame::str("ResponseSchema(name=" + frame::debug_quoted(rs.name) + ")");
  });
}

PyMethodDef kResponseSchemaMethods[] = {
    frame::static_method<&response_schema_from_schema>("from_schema", kFromSchemaSig,
                                                       "Create a ResponseSchema from a name and a JSON schema."),
    frame::method<&response_schema_into_format>("into_response_format", kIntoFormatSig,
                                                "The ResponseFormat that asks a provider for this schema."),
    frame::method<&response_schema_hint>("system_prompt_hint", kHintSig,
                                         "A system prompt line asking for JSON matching this schema."),
    frame::end_of_methods(),
};

// There is no Py_tp_new entry; from_schema is the factory for these objects.
PyType_Slot kResponseSchemaSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&response_schema_repr>)},
    {0, nullptr},
};

constexpr frame::Signature kJsonObjectSig{"ResponseFormat.json_object()", {}, 0};

PyObject* format_json_object(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Parsing against an empty signature is still needed to turn down arguments that were passed.
  frame::Args<0> a;
  if (!a.parse(kJsonObjectSig, args, nargs, kwnames)) return nullptr;
  return PyResponseFormat::create({ResponseFormat::JsonObject{}});
}

constexpr frame::Param kJsonSchemaParams[] = {{"name"}, {"schema"}, {"strict", false, "False"}};
constexpr frame::Signature kJsonSchemaSig{"ResponseFormat.json_schema()", kJsonSchemaParams, 3};

// Goes straight to a format without a ResponseSchema. Unlike into_response_format it can move its
// parts, since `js` belongs to this call; without a third argument js.strict keeps the default of
// its type.
PyObject* format_json_schema(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  ResponseFormat::JsonSchema js;
  if (!a.parse(kJsonSchemaSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), js.name) ||
      !schema_value(a[1], a.name(1), js.schema) || (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), js.strict))) {
    return nullptr;
  }
  return PyResponseFormat::create({std::move(js)});
}

PyObject* format_repr(PyObject* self) {
  return frame::read_shared<PyResponseFormat>(self, [](const ResponseFormat& f) {
    // The format is a variant, and whatever is not JsonSchema prints as json_object(), so another
    // alternative would need its own branch. `strict` prints in lower case, true or false, not as
    // Python's True.
    const auto* js = std::get_if<ResponseFormat::JsonSchema>(&f.format);
    if (js == nullptr) return frame::str("ResponseFormat.json_object()");
    return frame::str("ResponseFormat.json_schema(name=" + frame::debug_quoted(js->name) +
                      ", strict=" + (js->strict ? "true" : "false") + ")");
  });
}

PyMethodDef kFormatMethods[] = {
    frame::static_method<&format_json_object>("json_object", kJsonObjectSig, "Loose JSON output."),
    frame::static_method<&format_json_schema>("json_schema", kJsonSchemaSig,
                                              "Schema-enforced JSON output under a name."),
    frame::end_of_methods(),
};

PyType_Slot kFormatSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&format_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// StructuredOutput and RetryConfig

constexpr frame::Param kStructuredParams[] = {{"schema"}, {"max_retries", false, "3"}};
constexpr frame::Signature kStructuredSig{"StructuredOutput.__new__()", kStructuredParams, 2};

PyObject* structured_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kStructuredSig, args, nargs, kwnames)) return nullptr;
  out::RetryConfig retry;
  // Read before the schema, so when both arguments are bad the max_retries error is the one
  // raised. Left out, the number is whatever RetryConfig starts with, which the "3" in
  // kStructuredParams has to match; the correction template cannot be set here and stays
  // RetryConfig's own.
  if (a[1] != nullptr && !frame::arg_u32(a[1], a.name(1), retry.max_retries)) return nullptr;
  core::Value schema;
  if (!extract_schema_arg(a[0], a.name(0), schema)) return nullptr;
  return PyStructuredOutput::create_in(type, out::StructuredOutput(std::move(schema), std::move(retry)));
}

constexpr frame::Param kRawParams[] = {{"raw_text"}};
constexpr frame::Signature kParseSig{"StructuredOutput.parse()", kRawParams, 1};

// One attempt with no call to a model. A failed extraction or check is a ValueError here, whereas
// parse_with_retry reports a failed run as RuntimeError.
PyObject* structured_parse(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStructuredOutput, 1> call;
  std::string_view raw;
  if (!call.begin(kParseSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), raw)) {
    return nullptr;
  }
  auto found = out::extract_and_validate(raw, call.value().schema());
  if (!found) {
    frame::raise(PyExc_ValueError, "structured output parse failed: " + found.error().display());
    return nullptr;
  }
  return value_to_py(*found);
}

// A correction round owns a copy of the coordinator and shares of the
// client and interceptor, so a Ctrl-C may leave it to finish by itself.
constexpr bridge::Policy kRetryCalls{bridge::on(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

// Everything is taken by value because a coroutine's frame keeps its parameters: after a Ctrl-C
// structured_parse_with_retry returns and its locals go, while this may still be running.
boost::asio::awaitable<Result<core::Value, tamrix::AgentError>> retry_op(out::StructuredOutput coordinator,
                                                                       std::string raw, std::string model,
                                                                       LlmClientState client) {
  RowTask task;
  // Written to be callable more than once: the model and the client's handles are copied out of
  // the captures each time and only the prompt is moved. The lambda is a plain function returning
  // reprompt_llm_call's awaitable; as that coroutine owns its arguments, it does not refer back to
  // the captures.
  auto ask = [model = std::move(model), client = std::move(client)](std::string prompt) {
    return reprompt_llm_call(model, std::move(prompt), client.client, client.interceptor);
  };
  co_return co_await coordinator.parse_with_retry(std::move(raw), std::move(ask));
}

constexpr frame::Param kRetryParseParams[] = {{"raw_text"}, {"llm_client"}, {"model", false, "\"mock-model\""}};
constexpr frame::Signature kRetryParseSig{"StructuredOutput.parse_with_retry()", kRetryParseParams, 3};

PyObject* structured_parse_with_retry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStructuredOutput, 3> call;
  std::string raw;
  // Used when the third argument is absent; kRetryParseParams states the same text as the default.
  std::string model = "mock-model";
  if (!call.begin(kRetryParseSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), raw)) {
    return nullptr;
  }
  // `client` points into the LlmClient object, so `held` has to last until retry_op's by-value
  // parameter has taken its copy below.
  frame::SharedBorrow held;
  const LlmClientState* client = extract_llm_client(call[1], call.name(1), held);
  if (client == nullptr || (call[2] != nullptr && !frame::arg_text(call[2], call.name(2), model))) return nullptr;
  // call.value() is copied too, so the coroutine works on its own coordinator and not on the one
  // inside the Python object.
  auto outcome = bridge::call(kRetryCalls, retry_op(call.value(), std::move(raw), std::move(model), *client));
  return outcome_to_py(
      std::move(outcome), [](const core::Value& v) { return value_to_py(v); },
      [](const tamrix::AgentError& e) {
        frame::raise(PyExc_RuntimeError, "structured output with retry failed: " + e.to_string());
      });
}

PyObject* structured_max_retries(PyObject* self) {
  // unsigned long has at least 32 bits, so a 32-bit count converts without loss.
  return frame::read_shared<PyStructuredOutput>(
      self, [](const out::StructuredOutput& s) { return PyLong_FromUnsignedLong(s.retry().max_retries); });
}

PyObject* structured_repr(PyObject* self) {
  return frame::read_shared<PyStructuredOutput>(self, [](const out::StructuredOutput& s) {
    return frame::str("StructuredOutput(max_retries=" + std::to_string(s.retry().max_retries) + ")");
  });
}

PyMethodDef kStructuredMethods[] = {
    frame::method<&structured_parse>("parse", kParseSig,
                                     "Extract JSON from an LLM answer and validate it against the schema."),
    frame::method<&structured_parse_with_retry>(
        "parse_with_retry", kRetryParseSig,
        "Parse with automatic retry: on failure, ask the LLM again with a correction prompt.\n\nArgs:\n    "
        "raw_text: The LLM's first answer.\n    llm_client: The LlmClient the correction prompts go to (its "
        "governance, if any, checks each one).\n    model: The model the correction prompts name (default: "
        "\"mock-model\").\n\nReturns:\n    The extracted, validated value.\n\nRaises:\n    RuntimeError: When no "
        "attempt succeeds or a correction call fails."),
    frame::end_of_methods(),
};

PyGetSetDef kStructuredGetSets[] = {
    frame::getter<&structured_max_retries>("max_retries", "The maximum number of retries configured."),
    frame::end_of_getsets(),
};

PyType_Slot kStructuredSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&structured_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&structured_repr>)},
    {0, nullptr},
};

constexpr frame::Param kRetryParams[] = {{"max_retries", false, "3"}, {"template", false, "None"}};
constexpr frame::Signature kRetrySig{"RetryConfig.__new__()", kRetryParams, 2};

// Sets max_retries first and the template second: with_template is called on the config that
// already has the count, and its result replaces that config as a whole.
PyObject* retry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kRetrySig, args, nargs, kwnames)) return nullptr;
  out::RetryConfig retry;
  std::optional<std::string> text;
  if ((a[0] != nullptr && !frame::arg_u32(a[0], a.name(0), retry.max_retries)) ||
      !frame::arg_optional_str(a[1], a.name(1), text)) {
    return nullptr;
  }
  if (text) {
    constexpr std::string_view kMissing = "template must contain both {errors} and {schema} placeholders";
    // Both markers must occur, in either order: "Fix {errors}" alone is refused for want of
    // {schema}. The test is on exact text, so "{ schema }" does not count.
    if (text->find("{errors}") == std::string::npos || text->find("{schema}") == std::string::npos) {
      frame::raise(PyExc_ValueError, kMissing);
      return nullptr;
    }
    // with_template can refuse as well, and a refusal gets the same message; `text` is spent after
    // the move.
    auto replaced = retry.with_template(std::move(*text));
    if (!replaced) {
      frame::raise(PyExc_ValueError, kMissing);
      return nullptr;
    }
    retry = std::move(*replaced);
  }
  return PyRetryConfig::create_in(type, std::move(retry));
}

PyObject* retry_max(PyObject* self) {
  return frame::read_shared<PyRetryConfig>(
      self, [](const out::RetryConfig& r) { return PyLong_FromUnsignedLong(r.max_retries); });
}
// Shows RetryConfig's own template when the constructor got none.
PyObject* retry_template(PyObject* self) {
  return frame::read_shared<PyRetryConfig>(self,
                                           [](const out::RetryConfig& r) { return frame::str(r.correction_template); });
}
PyObject* retry_repr(PyObject* self) {
  return frame::read_shared<PyRetryConfig>(self, [](const out::RetryConfig& r) {
    return frame::str("RetryConfig(max_retries=" + std::to_string(r.max_retries) + ")");
  });
}

PyGetSetDef kRetryGetSets[] = {
    frame::getter<&retry_max>("max_retries", "Maximum number of retry attempts."),
    frame::getter<&retry_template>("template", "The correction prompt template."),
    frame::end_of_getsets(),
};

PyType_Slot kRetrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&retry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&retry_repr>)},
    {0, nullptr},
};

}  // namespace

// Accepts an OutputSchema or a value that schema_value can convert. The type is tested first so
// that a failed borrow of a real OutputSchema is reported as such and not tried again as a plain
// conversion. The schema is copied, which lets the borrow end on return.
bool extract_schema_arg(PyObject* o, const char* param, core::Value& value) {
  if (PyOutputSchema::check(o)) {
    frame::SharedBorrow held;
    auto* schema = PyOutputSchema::extract(o, param, held);
    if (schema == nullptr) return false;
    value = schema->value;
    return true;
  }
  return schema_value(o, param, value);
}

// Sends one prompt and gives back the answer's text. The interceptor, when there is one, decides
// before a request is even built, so a refusal means that the model is not called. Refusals and
// client errors both come back as an AgentError, which leaves the retry loop one error type to
// handle. The parameters are by value so that they last across the awaits.
boost::asio::awaitable<Result<std::string, tamrix::AgentError>> reprompt_llm_call(
    std::string model, std::string prompt, std::shared_ptr<const tamrix::llm::LlmClient> client,
    tamrix::executor::InterceptorHandle interceptor) {
  RowTask task;
  if (interceptor) {
    const tamrix::executor::OutboundEffect effect{tamrix::executor::OutboundEffectKind::LlmCall, model};
    auto allowed = co_await tamrix::executor::adjudicate_async(interceptor, effect);
    if (!allowed) co_return Err(std::move(allowed).error());
  }
  tamrix::llm::LlmRequest request;
  // Moved only now, since the effect above was made from `model` and the check had to finish
  // first.
  request.model = std::move(model);
  tamrix::llm::ConversationTurn turn;
  turn.role = tamrix::llm::MessageRole::User;
  turn.content = std::move(prompt);
  turn.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  // The prompt is the request's single message: the model sees none of the earlier exchange, so
  // whatever it needs for the correction has to be in the prompt.
  request.messages.push_back(std::move(turn));
  auto answer = co_await client->complete(request);
  if (!answer) co_return Err(tamrix::AgentError::from_llm_client_error(std::move(answer).error()));
  co_return std::move(answer->content);
}

frame::ClassSpec OutputSchemaClass::spec() {
  return {"builtins.OutputSchema",
          frame::class_doc("OutputSchema", kSchemaSig,
                           "A JSON schema for validating structured LLM output.\n\nWraps a JSON schema definition "
                           "and provides validation methods."),
          kSchemaMethods, nullptr, kSchemaSlots};
}

// The class text is plain, without a signature, as there is no constructor to describe;
// ResponseFormat does the same.
frame::ClassSpec ResponseSchemaClass::spec() {
  return {"builtins.ResponseSchema", "A named JSON Schema for structured LLM output.", kResponseSchemaMethods, nullptr,
          kResponseSchemaSlots};
}

frame::ClassSpec ResponseFormatClass::spec() {
  return {"builtins.ResponseFormat",
          "Response format specification for structured LLM output.\n\njson_object() asks for loose JSON output; "
          "json_schema() for schema-enforced output.",
          kFormatMethods, nullptr, kFormatSlots};
}

frame::ClassSpec StructuredOutputClass::spec() {
  return {"builtins.StructuredOutput",
          frame::class_doc("StructuredOutput", kStructuredSig,
                           "Coordinator for parsing and validating structured LLM output.\n\nExtracts JSON from "
                           "free-text LLM responses, validates it against a schema and optionally retries with "
                           "correction prompts on failure."),
          kStructuredMethods, kStructuredGetSets, kStructuredSlots};
}

// The first null stands for the method table: RetryConfig has properties but no methods.
frame::ClassSpec RetryConfigClass::spec() {
  return {"builtins.RetryConfig",
          frame::class_doc("RetryConfig", kRetrySig,
                           "Configuration for automatic retry with correction prompts.\n\nControls how many times "
                           "the parser re-prompts the LLM when parsing or validation fails."),
          nullptr, kRetryGetSets, kRetrySlots};
}

}  // namespace quorvel::python::tamrix_area
