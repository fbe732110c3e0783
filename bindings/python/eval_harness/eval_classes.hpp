// The Python classes EvalRunner and ProbeSeeder and the function
// rag_metric_names.
//
// EvalRunner holds k, the judge model, a share of an LlmClient and one
// judgment cache made with the object and shared by all its runs; a run
// composes the five metric judges afresh (short texts and shares only) and
// drives the spine on the distillation runtime with the interpreter lock
// released. ProbeSeeder holds the client share, model and version pin; each
// seed is one LLM call. Ctrl-C cancels a run or a seed. Both are immutable:
// methods take a shared borrow, so many threads may call one object.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/call.hpp"
#include "frame/frame.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tools/distill/eval/judge.hpp"

namespace quorvel::python::eval_harness {

// Every run and seed: LLM calls on the distillation runtime; Ctrl-C cancels
// the operation, which owns everything it uses.
inline constexpr bridge::Policy kRuns{bridge::on(ProcessRuntime::Distill), bridge::Interrupted::cancel};

struct EvalRunnerState {
  std::uint64_t k = 1;  // never 0
  std::string model;    // as passed
  std::shared_ptr<const tamrix::llm::LlmClient> client;
  std::shared_ptr<tools::distill::InMemoryJudgeCache> cache;
};

struct EvalRunnerClass {
  using Value = EvalRunnerState;
  static constexpr const char* kName = "EvalRunner";
  static frame::ClassSpec spec();
};
using PyEvalRunner = frame::Class<EvalRunnerClass>;

struct ProbeSeederState {
  std::shared_ptr<const tamrix::llm::LlmClient> client;
  std::string model;
  std::string version;
};

struct ProbeSeederClass {
  using Value = ProbeSeederState;
  static constexpr const char* kName = "ProbeSeeder";
  static frame::ClassSpec spec();
};
using PyProbeSeeder = frame::Class<ProbeSeederClass>;

struct ProbeHarnessState {
  EvalRunnerState runner;  // the runner's configuration and shares
  std::uint64_t max_retries = 0;
  // The expectation judge's client and model, once attached.
  std::shared_ptr<const tamrix::llm::LlmClient> judge_client;
  std::string judge_model;
};

struct ProbeHarnessClass {
  using Value = ProbeHarnessState;
  static constexpr const char* kName = "ProbeHarness";
  static frame::ClassSpec spec();
};
using PyProbeHarness = frame::Class<ProbeHarnessClass>;

bool add_eval_runner_class(PyObject* module);
bool add_probe_harness_class(PyObject* module);
bool add_probe_seeder_class(PyObject* module);
bool add_rag_metric_names(PyObject* module);

}  // namespace quorvel::python::eval_harness
