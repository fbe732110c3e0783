// Structured output as Python classes, over tamrix/output/structured_output:
//
//   OutputSchema(schema)       a JSON schema (any JSON value); from_json,
//                              validate(data) (True, or ValueError "schema
//                              validation failed: .name: required field
//                              \"name\" is missing"), to_dict
//   ResponseSchema             from_schema(name, schema) only;
//                              into_response_format(strict=False),
//                              system_prompt_hint()
//   ResponseFormat             json_object() or json_schema(name, schema,
//                              strict=False) only
//   StructuredOutput(schema, max_retries=3)
//                              parse(raw_text): the extracted, validated
//                              value, or ValueError "structured output parse
//                              failed: ..."; parse_with_retry(raw_text,
//                              llm_client, model="mock-model"): correction
//                              rounds through reprompt_llm_call on the
//                              area's runtime, the lock released, else
//                              RuntimeError "structured output with retry
//                              failed: <agent error>"
//   RetryConfig(max_retries=3, template=None)
//                              a template must hold {errors} and {schema}
//
// Schemas and data convert with py_to_schema_json (convert/schema_json.hpp),
// whose errors reach the caller unchanged. Every object is immutable after
// construction and may be shared between threads; everything but
// parse_with_retry runs on the calling thread with the interpreter lock
// held.
//
// reprompt_llm_call is the one LLM call of a correction round: the
// governance gate first (a refusal sends nothing), then one user message
// to the client, giving the reply's text (tool calls dropped) or the client
// error as an AgentError.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/llm/chat_records.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/output/structured_output.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(OutputSchema, core::Value);
QV_AREA_CLASS(ResponseSchema, tamrix::output::ResponseSchema);
QV_AREA_CLASS(ResponseFormat, tamrix::llm::ResponseFormat);
QV_AREA_CLASS(StructuredOutput, tamrix::output::StructuredOutput);
QV_AREA_CLASS(RetryConfig, tamrix::output::RetryConfig);

// A schema argument: an OutputSchema's value copied, anything else through
// py_to_schema_json (its errors, with the note naming `param`).
bool extract_schema_arg(PyObject* o, const char* param, core::Value& out);

// Owns copies of everything; the operation may outlive its caller.
boost::asio::awaitable<Result<std::string, tamrix::AgentError>> reprompt_llm_call(
    std::string model, std::string prompt, std::shared_ptr<const tamrix::llm::LlmClient> client,
    tamrix::executor::InterceptorHandle interceptor);

}  // namespace quorvel::python::tamrix_area
