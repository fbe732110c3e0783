// The platform's Python function objects called as the server calls them,
// on the platform runtime with the interpreter lock released: the
// exception overrides (which no Python class fills yet), router handlers,
// tools and the scheduler's task body; and what registration leaves in the
// core and on its event bus.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include "../pending_error.hpp"
#include "bridge/block_on.hpp"
#include "bridge/process_runtimes.hpp"
#include "core/value/json.hpp"
#include "vorda/error/error_response.hpp"
#include "vorda/python_handlers.hpp"
#include "vorda/vorda_object.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace platform = quorvel::python::platform;
namespace vorda = quorvel::vorda;
namespace core = quorvel::core;
using quorvel::python::ProcessRuntime;

constexpr const char* kCode = R"(
class Outer:
    class Inner(Exception):
        pass

class Base(Exception):
    pass

class Derived(Base):
    pass

def raise_value(d):
    raise ValueError("bad")

def raise_inner(d):
    raise Outer.Inner("nested")

def raise_derived(d):
    raise Derived("sub")

seen = []
def tool(args):
    seen.append(type(args).__name__)
    return {"got": args}

def tool_raises(args):
    raise KeyError("k")

def tool_bytes(args):
    return b"x"

def tool_int_key(args):
    return {"ok": 1, 2: "not a name"}
)";

class PythonHandlers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
    globals_ = PyDict_New();
    PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
    frame::Ref run = frame::Ref::steal(PyRun_String(kCode, Py_file_input, globals_, globals_));
    ASSERT_TRUE(run) << quorvel::python::testing::take_pending_error().text;
  }

  static platform::SharedCallable fn(const char* name) {
    return std::make_shared<const frame::SharedRef>(PyDict_GetItemString(globals_, name));
  }

  template <class T>
  static T run(boost::asio::awaitable<T> op) {
    auto rt = quorvel::python::process_runtime(ProcessRuntime::Platform);
    EXPECT_TRUE(rt);
    frame::GilRelease release;
    return quorvel::python::block_on(**rt, std::move(op));
  }

  static platform::SharedOverrides overrides(std::vector<vorda::StatusOverride> list) {
    auto o = std::make_shared<platform::ExceptionOverrides>();
    o->list = std::move(list);
    return o;
  }

  static inline PyObject* globals_ = nullptr;
};

struct OverrideCase {
  const char* func;
  std::vector<vorda::StatusOverride> overrides;
  int status;
  std::string body;
  std::string error_class;  // empty: no header
};

TEST_F(PythonHandlers, ExceptionOverridesDecideTheAnswer) {
  const OverrideCase cases[] = {
      {"raise_value", {}, 400, R"({"error":"invalid input: Python handler raised: bad","code":"INVALID_INPUT"})", ""},
      {"raise_value", {{"ValueError", "E_BAD", 422}}, 422, R"({"code":"E_BAD","error":"Request rejected"})",
       "ValueError"},
      {"raise_value", {{"ValueError", "E_BAD", 503}}, 503, R"({"code":"E_BAD","error":"Internal server error"})",
       "ValueError"},
      {"raise_value", {{"ValueError", "E", 499}}, 499, R"({"code":"E","error":"Request rejected"})", "ValueError"},
      {"raise_value", {{"ValueError", "E", 500}}, 500, R"({"code":"E","error":"Internal server error"})",
       "ValueError"},
      {"raise_value", {{"ValueError", "FIRST", 409}, {"ValueError", "SECOND", 410}}, 409,
       R"({"code":"FIRST","error":"Request rejected"})", "ValueError"},
      {"raise_derived", {{"Base", "E_BASE", 409}}, 400,
       R"({"error":"invalid input: Python handler raised: sub","code":"INVALID_INPUT"})", ""},
      {"raise_inner", {{"Inner", "E", 409}, {"__main__.Outer.Inner", "E", 409}}, 400,
       R"({"error":"invalid input: Python handler raised: nested","code":"INVALID_INPUT"})", ""},
      {"raise_inner", {{"Outer.Inner", "E_NEST", 418}}, 418, R"({"code":"E_NEST","error":"Request rejected"})",
       "Outer.Inner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.func) + " -> " + std::to_string(c.status));
    vorda::ApiHandlerRegistration reg{
        std::make_shared<const platform::PythonHandler>(std::vector<vorda::HandlerParam>{}, fn(c.func),
                                                        overrides(c.overrides)),
        65536};
    auto answer = [](vorda::ApiHandlerRegistration r) -> boost::asio::awaitable<vorda::Response> {
      vorda::Request request;
      request.method = "POST";
      request.target = "/api/h";
      co_return co_await vorda::invoke_api_handler(r, std::move(request));
    };
    vorda::Response response = run(answer(reg));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    auto header = response.header("x-vorda-error-class");
    if (c.error_class.empty()) {
      EXPECT_FALSE(header);
    } else {
      ASSERT_TRUE(header);
      EXPECT_EQ(*header, c.error_class);
    }
  }
}

TEST_F(PythonHandlers, OverridesAreReadAtRaiseTime) {
  auto shared = overrides({});
  platform::PythonHandler handler({}, fn("raise_value"), shared);
  auto first = run(handler.call({}));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "invalid input: Python handler raised: bad");
  shared->list = {{"ValueError", "LATE", 409}};
  auto second = run(handler.call({}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().status(), 409);
}

TEST_F(PythonHandlers, RouterHandlersIgnoreOverrides) {
  platform::PythonRouterHandler handler({}, fn("raise_value"));
  auto out = run(handler.call({}));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "invalid input: Python handler raised: bad");
}

TEST_F(PythonHandlers, ToolsTakeAndGiveJson) {
  platform::PythonToolHandler tool(fn("tool"));
  auto out = run(tool.call(core::json::read("[1, 2.5, \"x\", null, {\"k\": true}]").value()));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(core::json::write(*out), R"({"got":[1,2.5,"x",null,{"k":true}]})");
  frame::Ref seen = frame::Ref::steal(PyRun_String("seen[-1]", Py_eval_input, globals_, globals_));
  ASSERT_TRUE(seen);
  EXPECT_STREQ(PyUnicode_AsUTF8(seen.get()), "list");

  auto raised = run(platform::PythonToolHandler(fn("tool_raises")).call(core::Value()));
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().to_string(), "invalid input: Python tool handler raised: 'k'");
  // An object of no JSON kind is its text; only a key that is not a name refuses.
  auto bytes = run(platform::PythonToolHandler(fn("tool_bytes")).call(core::Value()));
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  EXPECT_EQ(core::json::write(*bytes), R"("b'x'")");
  auto int_key = run(platform::PythonToolHandler(fn("tool_int_key")).call(core::Value()));
  ASSERT_FALSE(int_key);
  EXPECT_EQ(int_key.error().to_string(),
            "invalid input: failed to convert handler result: TypeError: 'int' object is not an instance of 'str'");
}

TEST_F(PythonHandlers, TheScheduledTaskBodySucceedsAtOnce) {
  auto body = platform::noop_task_body();
  ASSERT_TRUE(body);
  EXPECT_TRUE(run((*body)()));
}

TEST_F(PythonHandlers, RegistrationAnnouncesAndKeepsTheRecord) {
  vorda::VordaConfig config;
  config.event_bus_capacity = 8;
  config.graceful_shutdown_timeout_secs = 5;
  auto object = platform::VordaObject::create(config, vorda::Preset::Saas, nullptr);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->shutdown_timeout_secs, 5u);
  ASSERT_TRUE(object->inner.value);
  EXPECT_EQ(object->inner.value->event_bus.capacity(), 8u);
  // The saas stack: security headers and an enterprise section.
  EXPECT_TRUE(object->inner.value->middleware.security_headers);
  EXPECT_TRUE(object->inner.value->middleware.enterprise);
  vorda::EventReceiver rx = object->inner.value->event_bus.subscribe();

  std::vector<vorda::HandlerParam> params{{"q", vorda::ParamType::Kind::Text, true, std::nullopt, std::nullopt}};
  ASSERT_TRUE(platform::register_python_handler(*object, "greet", PyDict_GetItemString(globals_, "tool"), params,
                                                "says hi", std::nullopt));
  ASSERT_TRUE(platform::register_python_handler(*object, "greet", PyDict_GetItemString(globals_, "tool"),
                                                std::nullopt, "guarded", vorda::AuthGuard(vorda::AuthGuard::RequireAuth{})));
  const auto& handlers = object->inner.value->handlers;
  ASSERT_EQ(handlers.size(), 2u);
  EXPECT_EQ(handlers[0].description, std::optional<std::string>("says hi"));
  EXPECT_EQ(handlers[0].handler->params().size(), 1u);
  EXPECT_FALSE(handlers[0].guard);
  // With a guard the description is not kept.
  EXPECT_FALSE(handlers[1].description);
  EXPECT_TRUE(handlers[1].guard);
  EXPECT_TRUE(handlers[1].handler->params().empty());
  for (int i = 0; i < 2; ++i) {
    auto event = rx.try_recv();
    ASSERT_TRUE(event);
    const auto* registered = std::get_if<vorda::VordaEvent::HandlerRegistered>(&event->kind);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(registered->name, "greet");
  }

  ASSERT_TRUE(platform::take_core(*object));
  EXPECT_FALSE(platform::register_python_handler(*object, "late", PyDict_GetItemString(globals_, "tool"),
                                                 std::nullopt, std::nullopt, std::nullopt));
  auto refused = quorvel::python::testing::take_pending_error();
  EXPECT_EQ(refused.type, "RuntimeError");
  EXPECT_EQ(refused.text, platform::kGuardMessage);
  // The taken core went with its bus: nothing more was announced on it.
  auto nothing = rx.try_recv();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().kind, vorda::EventRecvError::Kind::Closed);
}

TEST_F(PythonHandlers, ANewBusCapacityRebuildsTheBus) {
  vorda::Vorda core = vorda::vorda_default_state();
  vorda::EventReceiver old_rx = core.event_bus.subscribe();
  vorda::VordaConfig same;
  core.set_config(same);
  EXPECT_EQ(core.event_bus.receiver_count(), 1u);
  vorda::VordaConfig bigger;
  bigger.event_bus_capacity = 1024;
  bigger.port = 9;
  core.set_config(bigger);
  EXPECT_EQ(core.event_bus.capacity(), 1024u);
  EXPECT_EQ(core.event_bus.receiver_count(), 0u);
  EXPECT_EQ(core.config.port, 9);
}

}  // namespace
