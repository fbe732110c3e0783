// The registration half of extractor handlers: a Python callable's
// signature read once, through `inspect` and `typing`, into the plan every
// request of its route follows (extract_pipeline.hpp).
//
//   std::optional<ExtractHandlerSpec> spec = introspect_extract_handler("h", func, state, overrides);
//   if (!spec) return nullptr;  // the Python exception that stopped it, unchanged
//
// Each parameter, in signature order: a default with both `dependable` and
// `use_cache` attributes makes it a dependency (`use_cache` must be a bool
// or NumPy bool, else TypeError); otherwise its annotation (the resolved
// type hint, or the raw annotation when `typing.get_type_hints` fails, as
// under postponed evaluation with a local type) is classified by marker
// name (annotation_classifier.hpp), anything unrecognised or missing being
// Plain (the JSON body). A Path, Query or TypedHeader whose type argument
// cannot be resolved keeps its kind without a converter, and a stringized
// subscripted annotation then warns once per process (UserWarning).
//
// Thread safety: needs the interpreter lock; the resulting spec is
// immutable and may be shared by any threads (its Python references drop
// through the pending-release pool when the last holder lacks the lock).
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.hpp"
#include "vorda/vorda_object.hpp"

namespace quorvel::python::platform {

// What a parameter receives; the order is the kinds' numbering.
enum class ExtractParamKind : std::uint8_t {
  Headers,
  Bytes,
  State,
  Depends,
  Request,
  Multipart,
  Path,
  Query,
  TypedHeader,
  Plain,
};

struct ExtractParam {
  std::string name;
  ExtractParamKind kind = ExtractParamKind::Plain;
  // Path, Query, TypedHeader: the converter, empty when unresolved.
  frame::SharedRef type_arg;
  // Depends: the dependable's __qualname__ (else __name__, else empty),
  // the dependable itself (the key of overrides and of the cache) and
  // whether one call serves the whole request.
  std::string dependency_name;
  frame::SharedRef dependable;
  bool use_cache = false;
};

struct ExtractHandlerSpec {
  std::vector<ExtractParam> params;
  std::string name;
  frame::SharedRef callable;
  std::shared_ptr<DependencyOverrides> overrides;
  frame::SharedRef state;  // the state bound at registration; empty: None
};

// The plan of `callable`, or nullopt with the Python exception that stopped
// it: inspect.signature's (TypeError, ValueError), a failing attribute read
// of a parameter, TypeError "Depends(use_cache=...) must be a bool, got
// <type>" for a dependency marker whose use_cache is not one, or TypeError
// "signature parameters item is not a tuple".
std::optional<ExtractHandlerSpec> introspect_extract_handler(std::string name, PyObject* callable, PyObject* state,
                                                             std::shared_ptr<DependencyOverrides> overrides);

// Issues, at most once per process for each (handler, parameter, text),
// the UserWarning that a stringized annotation's type argument was lost;
// nothing for an annotation that is not a str or has no "[". Never fails.
void warn_unresolved_type_arg(std::string_view handler, std::string_view param, PyObject* annotation,
                              std::string_view raw_kind) noexcept;

}  // namespace quorvel::python::platform
