// The annotation classifier of extractor handlers: which marker a
// parameter's annotation names, decided by class name only (the marker
// module is never imported here), and the type argument a subscripted
// `Path`, `Query` or `TypedHeader` carries.
//
//   ExtractorCode code = classify_extractor_annotation(annotation);  // kPath for Optional[Path[int]]
//   PyObject* convert = annotation_type_argument(annotation);        // int, or nullptr
//
// Both object functions first unwrap `Annotated[T, ...]` to T, then a
// two-argument parameterised annotation one of whose arguments is the type
// of None to the other (each step at most once). Text annotations
// (postponed evaluation) go through classify_annotation_text, which strips
// `Optional[...]`, `Union[..., None]` and `X | None` wrappers and matches the
// name before any "[", without its module qualifier.
//
// Thread safety: the object functions need the interpreter lock and never
// leave a Python exception set; the text function is pure.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>

namespace quorvel::python::platform {

// The codes in the order the text parser tries the names.
enum class ExtractorCode : std::uint8_t {
  kHeaders = 0,
  kBytes = 1,
  kState = 2,
  kRequest = 3,
  kMultipart = 4,
  kPath = 5,
  kQuery = 6,
  kTypedHeader = 7,
  kNone = 255,
};

// The marker name of a code ("Headers" ... "TypedHeader"); empty for kNone.
std::string_view extractor_code_name(ExtractorCode code) noexcept;

// Any object; never raises (every Python error met is cleared).
ExtractorCode classify_extractor_annotation(PyObject* annotation) noexcept;

// A text annotation such as "Optional[Path[int]]".
ExtractorCode classify_annotation_text(std::string_view text) noexcept;

// A new reference to the `__type_arg__` of the unwrapped annotation, or
// nullptr when it is missing or None; never raises.
PyObject* annotation_type_argument(PyObject* annotation) noexcept;

}  // namespace quorvel::python::platform
