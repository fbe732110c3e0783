// llm_error_to_python over every kind of the LLM client's error, inside the
// embedded interpreter: the class each one is raised as and its message,
// which is the error's whole display text.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "frame/exceptions.hpp"
#include "frame/frame.hpp"
#include "pending_error.hpp"
#include "tamrix/llm_error/llm_error.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace llm = quorvel::tamrix::llm;
namespace tamrix = quorvel::tamrix;
using quorvel::net::NetError;
using quorvel::python::tamrix_area::llm_error_to_python;
using quorvel::python::tamrix_area::raise_llm_error;

struct Case {
  const char* label;
  llm::LlmClientError error;
  const char* raised_as;  // the class name
  const char* message;
};

std::vector<Case> cases() {
  return {
      {"http, request timed out", llm::LlmClientError::http(NetError::make(NetError::Kind::Timeout, "after 60 s")),
       "LlmTimeoutError", "HTTP error: request timed out: after 60 s"},
      {"http, connect timed out", llm::LlmClientError::http(NetError::make(NetError::Kind::ConnectTimeout, "h")),
       "LlmTimeoutError", "HTTP error: connect timed out: h"},
      {"http, refused", llm::LlmClientError::http(NetError::make(NetError::Kind::Connect, "refused")),
       "LlmError", "HTTP error: could not connect: refused"},
      {"api error", llm::LlmClientError::api_error("OpenAI", 400, "bad input"), "LlmApiError",
       "API error from OpenAI: 400 - bad input"},
      {"missing key", llm::LlmClientError::missing_api_key("Anthropic"), "LlmAuthError",
       "missing API key for provider: Anthropic"},
      {"invalid key bytes", llm::LlmClientError::invalid_api_key_bytes(7), "LlmError",
       "per-request api_key contains a control character or non-ASCII byte (len=7)"},
      {"unsupported provider", llm::LlmClientError::unsupported_provider("Anthropic does not support embeddings"),
       "LlmProviderError", "unsupported provider for model: Anthropic does not support embeddings"},
      {"deserialization", llm::LlmClientError::deserialization("expected value"), "LlmError",
       "deserialization error: expected value"},
      {"no keys", llm::LlmClientError::no_keys_configured(), "LlmAuthError",
       "no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY"},
      {"ssrf", llm::LlmClientError::ssrf_blocked("loopback address"), "LlmError",
       "SSRF blocked: loopback address"},
      {"plain message", llm::LlmClientError::egress_refused("refused as asked"), "ValueError", "refused as asked"},
      {"non-finite sampling",
       llm::LlmClientError::non_finite_sampling("temperature", std::numeric_limits<double>::infinity()),
       "LlmError", "sampling field 'temperature' must be finite, got inf"},
      {"retries exhausted", llm::LlmClientError::retries_exhausted(4, "HTTP 503"), "LlmTimeoutError",
       "retries exhausted after 4 attempts: HTTP 503"},
      {"preset without model", llm::LlmClientError::deployment_model_missing("groq"), "LlmError",
       "deployment preset 'groq' requires a model id but none was set"},
      {"model id rejected", llm::LlmClientError::model_id_rejected(tamrix::SpliceSafetyError::path_traversal("a/../b")),
       "LlmError", nullptr},
      {"auth", llm::LlmClientError::auth(tamrix::AuthError::credential_expired()), "LlmError", nullptr},
      {"bedrock preset",
       llm::LlmClientError::bedrock_preset(tamrix::DeploymentError::auth(tamrix::AuthError::credential_expired())),
       "LlmError", nullptr},
      {"from env", llm::LlmClientError::from_env(tamrix::FromEnvError::missing_env_var("GROQ_API_KEY")),
       "LlmError", nullptr},
  };
}

TEST(LlmErrorToPython, EveryKindRaisesItsClassWithTheWholeDisplayText) {
  std::vector<std::size_t> kinds_seen;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    const std::string display = c.error.to_string();
    kinds_seen.push_back(static_cast<std::size_t>(c.error.kind()));
    auto pending = llm_error_to_python(c.error);
    EXPECT_FALSE(PyErr_Occurred()) << "the mapping raises nothing itself";
    EXPECT_EQ(raise_llm_error(pending), nullptr);
    ASSERT_TRUE(PyErr_Occurred());
    auto raised = quorvel::python::testing::take_pending_error();
    EXPECT_EQ(raised.type, c.raised_as);
    EXPECT_EQ(raised.text, display);
    if (c.message != nullptr) EXPECT_EQ(raised.text, c.message);
  }
  // Every one of the sixteen kinds is in the table.
  std::sort(kinds_seen.begin(), kinds_seen.end());
  kinds_seen.erase(std::unique(kinds_seen.begin(), kinds_seen.end()), kinds_seen.end());
  EXPECT_EQ(kinds_seen.size(), 16u);
}

TEST(LlmErrorToPython, TheFamilySharesOneRootThatIsNoRuntimeError) {
  PyObject* root = frame::exception(frame::ExceptionId::LlmError);
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(PyObject_IsSubclass(root, PyExc_RuntimeError));
  EXPECT_TRUE(PyObject_IsSubclass(root, PyExc_Exception));
  for (auto id : {frame::ExceptionId::LlmApiError, frame::ExceptionId::LlmAuthError,
                  frame::ExceptionId::LlmProviderError, frame::ExceptionId::LlmTimeoutError}) {
    PyObject* cls = frame::exception(id);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(PyObject_IsSubclass(cls, root), 1) << frame::exception_name(id);
  }
  // The plain-message kind stays outside the family.
  auto pending = llm_error_to_python(llm::LlmClientError::egress_refused("x"));
  raise_llm_error(pending);
  EXPECT_FALSE(PyErr_ExceptionMatches(root));
  PyErr_Clear();
}

}  // namespace
