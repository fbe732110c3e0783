#include "vorda/extract/annotation_classifier.hpp"

#include <array>
#include <string>
#include <vector>

#include "frame/frame.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;

constexpr std::array<std::string_view, 8> kNames = {"Headers", "Bytes",  "State", "Request",
                                                    "Multipart", "Path", "Query", "TypedHeader"};

// The length of the white-space character ending (back) or starting
// (front) `t`, 0 when there is none. ASCII white space and the Unicode
// space characters that Python's str.strip removes.
std::size_t space_at_front(std::string_view t) noexcept {
  if (t.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (t.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (t.size() >= 3) {
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                    // U+1680
    if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                    // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                    // U+3000
  }
  return 0;
}

std::size_t space_at_back(std::string_view t) noexcept {
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    const std::string_view tail = t.substr(t.size() - n);
    if (space_at_front(tail) == n) return n;
  }
  return 0;
}

std::string_view trim(std::string_view t) noexcept {
  while (std::size_t n = space_at_front(t)) t.remove_prefix(n);
  while (std::size_t n = space_at_back(t)) t.remove_suffix(n);
  return t;
}

// `t` cut at every `sep` outside square brackets.
std::vector<std::string_view> split_top_level(std::string_view t, char sep) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '[') {
      ++depth;
    } else if (t[i] == ']') {
      --depth;
    } else if (t[i] == sep && depth == 0) {
      parts.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(t.substr(start));
  return parts;
}

// The qualifier goes only from the name before the first "[", so a dotted
// type argument ("Path[mod.T]") leaves the marker name intact.
ExtractorCode match_name(std::string_view t) {
  const std::size_t bracket = t.find('[');
  const std::string_view head = t.substr(0, bracket);
  const std::size_t dot = head.rfind('.');
  std::string name(dot == std::string_view::npos ? head : head.substr(dot + 1));
  if (bracket != std::string_view::npos) name += t.substr(bracket);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const std::string_view n = kNames[i];
    if (name == n || (name.size() > n.size() && name.starts_with(n) && name[n.size()] == '[')) {
      return static_cast<ExtractorCode>(i);
    }
  }
  return ExtractorCode::kNone;
}

ExtractorCode classify_text(std::string_view t);

// A two-part union: the part that is not None, classified; nullopt-like
// kNone when neither part is None.
ExtractorCode classify_pair(std::string_view a, std::string_view b, bool& had_none) {
  a = trim(a);
  b = trim(b);
  had_none = true;
  if (b == "None") return classify_text(a);
  if (a == "None") return classify_text(b);
  had_none = false;
  return ExtractorCode::kNone;
}

ExtractorCode bar_union_or_name(std::string_view t) {
  const std::vector<std::string_view> parts = split_top_level(t, '|');
  if (parts.size() == 2) {
    bool had_none = false;
    const ExtractorCode inner = classify_pair(parts[0], parts[1], had_none);
    if (inner != ExtractorCode::kNone) return inner;
  }
  return match_name(t);
}

ExtractorCode classify_text(std::string_view t) {
  t = trim(t);
  for (std::string_view prefix : {std::string_view("Optional["), std::string_view("typing.Optional[")}) {
    if (!t.starts_with(prefix)) continue;
    if (t.size() <= prefix.size() || t.back() != ']') return bar_union_or_name(t);
    const ExtractorCode inner = classify_text(t.substr(prefix.size(), t.size() - prefix.size() - 1));
    return inner != ExtractorCode::kNone ? inner : match_name(t);
  }
  for (std::string_view prefix : {std::string_view("Union["), std::string_view("typing.Union[")}) {
    if (!t.starts_with(prefix)) continue;
    if (t.size() <= prefix.size() || t.back() != ']') return bar_union_or_name(t);
    const std::vector<std::string_view> parts =
        split_top_level(t.substr(prefix.size(), t.size() - prefix.size() - 1), ',');
    if (parts.size() != 2) return bar_union_or_name(t);
    bool had_none = false;
    const ExtractorCode inner = classify_pair(parts[0], parts[1], had_none);
    if (!had_none) return bar_union_or_name(t);
    return inner != ExtractorCode::kNone ? inner : match_name(t);
  }
  return bar_union_or_name(t);
}

// getattr(module, name), or an empty Ref with the error cleared.
Ref attr(PyObject* o, const char* name) {
  Ref r = Ref::steal(PyObject_GetAttrString(o, name));
  if (!r) PyErr_Clear();
  return r;
}

Ref call1(PyObject* f, PyObject* arg) {
  if (f == nullptr) return Ref();
  Ref r = Ref::steal(PyObject_CallOneArg(f, arg));
  if (!r) PyErr_Clear();
  return r;
}

// Annotated[T, ...] to T, then a two-argument annotation with None to its
// other argument; a new reference, the input itself when nothing applies.
Ref unwrap(PyObject* a) {
  Ref current = Ref::borrow(a);
  Ref typing = Ref::steal(PyImport_ImportModule("typing"));
  if (!typing) {
    PyErr_Clear();
    return current;
  }
  Ref get_origin = attr(typing.get(), "get_origin");
  Ref get_args = attr(typing.get(), "get_args");
  if (!get_origin || !get_args) return current;
  Ref annotated = attr(typing.get(), "Annotated");
  Ref origin = call1(get_origin.get(), current.get());
  if (origin && annotated && origin.get() == annotated.get()) {
    Ref args = call1(get_args.get(), current.get());
    if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) >= 1) {
      current = Ref::borrow(PyTuple_GET_ITEM(args.get(), 0));
    }
  }
  origin = call1(get_origin.get(), current.get());
  if (origin && origin.get() != Py_None) {
    Ref args = call1(get_args.get(), current.get());
    if (args && PyTuple_Check(args.get()) && PyTuple_GET_SIZE(args.get()) == 2) {
      PyObject* first = PyTuple_GET_ITEM(args.get(), 0);
      PyObject* second = PyTuple_GET_ITEM(args.get(), 1);
      PyObject* none_type = reinterpret_cast<PyObject*>(Py_TYPE(Py_None));
      if (second == none_type) {
        current = Ref::borrow(first);
      } else if (first == none_type) {
        current = Ref::borrow(second);
      }
    }
  }
  return current;
}

}  // namespace

std::string_view extractor_code_name(ExtractorCode code) noexcept {
  const auto i = static_cast<std::size_t>(code);
  return i < kNames.size() ? kNames[i] : std::string_view();
}

ExtractorCode classify_annotation_text(std::string_view text) noexcept {
  try {
    return classify_text(text);
  } catch (...) {  // an allocation failure: nothing recognised
    return ExtractorCode::kNone;
  }
}

ExtractorCode classify_extractor_annotation(PyObject* annotation) noexcept {
  Ref a = unwrap(annotation);
  Ref name = attr(a.get(), "__name__");
  if (name && PyUnicode_Check(name.get())) {
    Py_ssize_t n = 0;
    if (const char* u = PyUnicode_AsUTF8AndSize(name.get(), &n)) {
      const std::string_view text(u, static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (text == kNames[i]) return static_cast<ExtractorCode>(i);
      }
    } else {
      PyErr_Clear();
    }
  }
  if (PyUnicode_Check(a.get())) {
    Py_ssize_t n = 0;
    const char* u = PyUnicode_AsUTF8AndSize(a.get(), &n);
    if (u == nullptr) {
      PyErr_Clear();  // a lone surrogate: no text to read
      return ExtractorCode::kNone;
    }
    return classify_annotation_text(std::string_view(u, static_cast<std::size_t>(n)));
  }
  return ExtractorCode::kNone;
}

PyObject* annotation_type_argument(PyObject* annotation) noexcept {
  Ref a = unwrap(annotation);
  Ref arg = attr(a.get(), "__type_arg__");
  if (!arg || arg.get() == Py_None) return nullptr;
  return arg.release();
}

}  // namespace quorvel::python::platform
