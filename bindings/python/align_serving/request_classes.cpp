// InferenceRequest, InferenceResponse, InferenceTiming,
// InferenceFinishReason and StreamToken: what goes into a generation and
// what comes out. Immutable values; the response and the engine's tokens
// hold the engine's records unchanged.
#include <cmath>
#include <string>
#include <utility>

#include "align_serving/serving_classes.hpp"
#include "common/float_text.hpp"
#include "common/utf8.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::align_serving {
namespace {

using PyRequest = frame::Class<InferenceRequestClass>;
using PyResponse = frame::Class<InferenceResponseClass>;
using PyTiming = frame::Class<InferenceTimingClass>;
using PyFinishReason = frame::Class<InferenceFinishReasonClass>;

constexpr std::size_t kShownPromptChars = 50;
// Indexed by the numeric value of the enum in debug_name, so the entries must stay in the order of
// serving::InferenceFinishReason's enumerators. These spellings appear only in StreamToken's repr;
// elsewhere the wire names are used.
constexpr std::string_view kFinishDebug[] = {"MaxTokens", "StopSequence", "EndOfSequence", "Cancelled"};

PyObject* u64(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

// The remainder keeps the index inside the table for a value outside the enum, at the price of a
// wrong name: 5 % 4 is 1 and gives "StopSequence".
std::string_view debug_name(serving::InferenceFinishReason reason) {
  return kFinishDebug[static_cast<std::size_t>(reason) % std::size(kFinishDebug)];
}

// The prompt as a representation shows it: its first 50 scalar values, and
// "..." when there were more. Python gave us well-formed UTF-8, so a
// scalar value starts at every byte that is not a continuation byte.
std::string shown_prompt(std::string_view prompt) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    // The top two bits of a continuation byte are 10. "é" is the bytes C3 A9: C3 & C0 is C0 and
    // counts, A9 & C0 is 80 and is skipped.
    if ((static_cast<unsigned char>(prompt[i]) & 0xC0) == 0x80) continue;
    // Tested before counting, so the cut happens when the 51st character starts, and at its first
    // byte, which means a character is never split. Fifty "é" are 100 bytes and come back whole,
    // without dots; one more letter starts at i = 100, and the result is those 100 bytes plus
    // "...".
    if (chars == kShownPromptChars) return std::string(prompt.substr(0, i)) + "...";
    ++chars;
  }
  return std::string(prompt);
}

// ---------------------------------------------------------------------------
// InferenceRequest

constexpr frame::Param kRequestParams[] = {{"prompt"}, {"sampling", false}};
constexpr frame::Signature kRequestSig{"InferenceRequest.__new__()", kRequestParams, 2};

PyObject* request_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kRequestSig, args, nargs, kwnames)) return nullptr;
  std::string prompt;
  serving::SamplingParams sampling;
  // a[1] is passed on without a null test, unlike the optional arguments of the other constructors
  // here, so arg_sampling is what deals with an omitted sampling. The prompt is converted first,
  // so its error wins when both are bad.
  if (!frame::arg_text(a[0], a.name(0), prompt) || !arg_sampling(a[1], a.name(1), sampling)) return nullptr;
  // Neither argument carries an id, so the one that request_id returns is set inside make.
  // Building the request in another way would have to supply it.
  return PyRequest::create_in(type, serving::InferenceRequest::make(std::move(prompt), std::move(sampling)));
}

// No lossy_utf8 here, unlike response_text: the prompt came from a Python str through arg_text and
// goes back as it is.
PyObject* request_prompt(PyObject* self) {
  return frame::read_shared<PyRequest>(self, [](const serving::InferenceRequest& r) { return frame::str(r.prompt); });
}
PyObject* request_id(PyObject* self) {
  return frame::read_shared<PyRequest>(self, [](const serving::InferenceRequest& r) { return frame::str(r.id); });
}
PyObject* request_repr(PyObject* self) {
  return frame::read_shared<PyRequest>(self, [](const serving::InferenceRequest& r) {
    return frame::str("InferenceRequest(prompt=\"" + shown_prompt(r.prompt) + "\")");
  });
}

PyGetSetDef kRequestGetSets[] = {
    frame::getter<&request_prompt>("prompt", "The prompt text."),
    frame::getter<&request_id>("id", "The unique request ID."),
    frame::end_of_getsets(),
};

PyType_Slot kRequestSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&request_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&request_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&request_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// InferenceResponse

template <class F>
PyObject* read_response(PyObject* self, F f) {
  return frame::read_shared<PyResponse>(self, f);
}

// Generated text need not be well-formed UTF-8, for example when generation stops inside a
// multi-byte character. The conversion lets the getter return a str in that case too.
PyObject* response_text(PyObject* self) {
  return read_response(self, [](const serving::InferenceResponse& r) { return frame::str(common::lossy_utf8(r.text)); });
}
PyObject* response_prompt_tokens(PyObject* self) {
  return read_response(self, [](const serving::InferenceResponse& r) { return u64(r.prompt_tokens); });
}
PyObject* response_completion_tokens(PyObject* self) {
  return read_response(self, [](const serving::InferenceResponse& r) { return u64(r.completion_tokens); });
}
PyObject* response_finish_reason(PyObject* self) {
  return read_response(self, [](const serving::InferenceResponse& r) {
    return frame::str(serving::finish_reason_wire(r.finish_reason));
  });
}
PyObject* response_tokens_per_second(PyObject* self) {
  return read_response(self, [](const serving::InferenceResponse& r) { return PyFloat_FromDouble(r.tokens_per_second); });
}
// The engine's duration is first turned into a TimingSpan, so that span_ms does the conversion to
// milliseconds for this class and for InferenceTiming alike.
PyObject* response_total_time_ms(PyObject* self) {
  return read_response(self, [](const serving::InferenceResponse& r) {
    return PyFloat_FromDouble(span_ms(span_of(r.total_time)));
  });
}
PyObject* response_repr(PyObject* self) {
  return read_response(self, [](const serving::InferenceResponse& r) {
    return frame::str("InferenceResponse(tokens=" + std::to_string(r.prompt_tokens) + "/" +
                      std::to_string(r.completion_tokens) +
                      ", reason=" + std::string(serving::finish_reason_wire(r.finish_reason)) + ")");
  });
}

PyGetSetDef kResponseGetSets[] = {
    frame::getter<&response_text>("text", nullptr),
    frame::getter<&response_prompt_tokens>("prompt_tokens", nullptr),
    frame::getter<&response_completion_tokens>("completion_tokens", nullptr),
    frame::getter<&response_finish_reason>("finish_reason", nullptr),
    frame::getter<&response_tokens_per_second>("tokens_per_second", nullptr),
    frame::getter<&response_total_time_ms>("total_time_ms", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kResponseSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&response_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// InferenceTiming

// Milliseconds as a span rounded to the nearest nanosecond. A duration has
// no negative, infinite or undefined length and no room for 2^64 seconds, so
// such a value is refused before anything is built.
bool arg_ms_span(PyObject* o, const char* param, TimingSpan& out) {
  double ms = 0;
  if (!frame::arg_f64(o, param, ms)) return false;
  // 2^64 is exactly representable as a double and is the first value that no longer fits in
  // uint64_t, hence the strict comparison below. The next lower double is 2^64 - 2048, which still
  // fits.
  constexpr double kSecondsLimit = 18446744073709551616.0;  // 2^64
  const double secs = ms / 1000.0;
  // NaN and the infinities fail isfinite. The range is checked before the casts because converting
  // an out-of-range double to an integer is undefined behaviour. Negative zero is not less than 0,
  // so it passes and becomes an empty span.
  if (!std::isfinite(ms) || ms < 0 || !(secs < kSecondsLimit)) {
    frame::raise(PyExc_ValueError, std::string(param) + " must be a finite, non-negative number of milliseconds, got " +
                                       common::shortest_float(ms));
    return false;
  }
  // Whole seconds are split off before scaling, so only a fraction below 1 is multiplied by 1e9
  // and llround cannot overflow. 1500.25 ms is 1.50025 s: whole is 1, the fraction 0.50025 gives
  // 500250000 nanoseconds, and the span is {1, 500250000}.
  const double whole = std::floor(secs);
  auto nanos = static_cast<std::uint64_t>(std::llround(static_cast<long double>(secs - whole) * 1e9L));
  auto whole_secs = static_cast<std::uint64_t>(whole);
  // Rounding can reach a full second: 999.9999996 ms gives 999999999.6, which rounds to 1000000000
  // and has to be carried, making the span {1, 0}. The increment cannot overflow, because doubles
  // close to 2^64 have no fractional part and so never carry.
  if (nanos >= 1'000'000'000U) {
    nanos -= 1'000'000'000U;
    ++whole_secs;
  }
  // Written only after the checks have passed, so a refused value leaves out as it was. nanos is
  // below 10^9 here and fits in 32 bits.
  out = {whole_secs, static_cast<std::uint32_t>(nanos)};
  return true;
}

constexpr frame::Param kTimingParams[] = {{"prompt_eval_ms", false, "0.0"},
                                          {"generation_ms", false, "0.0"},
                                          {"total_ms", false, "0.0"},
                                          {"tokens_per_second", false, "0.0"}};
constexpr frame::Signature kTimingSig{"InferenceTiming.__new__()", kTimingParams, 4};

PyObject* timing_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kTimingSig, args, nargs, kwnames)) return nullptr;
  TimingValue t;
  // The three times go through arg_ms_span and its range check; tokens_per_second is a bare
  // arg_f64 with no further check here. The values are stored independently: total is not compared
  // with the sum of the other two, nor is the rate worked out from them.
  if ((a[0] != nullptr && !arg_ms_span(a[0], a.name(0), t.prompt_eval)) ||
      (a[1] != nullptr && !arg_ms_span(a[1], a.name(1), t.generation)) ||
      (a[2] != nullptr && !arg_ms_span(a[2], a.name(2), t.total)) ||
      (a[3] != nullptr && !frame::arg_f64(a[3], a.name(3), t.tokens_per_second))) {
    return nullptr;
  }
  return PyTiming::create_in(type, t);
}

template <class F>
PyObject* read_timing(PyObject* self, F f) {
  return frame::read_shared<PyTiming>(self, f);
}

PyObject* timing_prompt_eval(PyObject* self) {
  return read_timing(self, [](const TimingValue& t) { return PyFloat_FromDouble(span_ms(t.prompt_eval)); });
}
PyObject* timing_generation(PyObject* self) {
  return read_timing(self, [](const TimingValue& t) { return PyFloat_FromDouble(span_ms(t.generation)); });
}
PyObject* timing_total(PyObject* self) {
  return read_timing(self, [](const TimingValue& t) { return PyFloat_FromDouble(span_ms(t.total)); });
}
PyObject* timing_tokens_per_second(PyObject* self) {
  return read_timing(self, [](const TimingValue& t) { return PyFloat_FromDouble(t.tokens_per_second); });
}
PyObject* timing_repr(PyObject* self) {
  return read_timing(self, [](const TimingValue& t) {
    return frame::str("InferenceTiming(total=" + common::fixed_float(span_ms(t.total), 1) + "ms, " +
                      common::fixed_float(t.tokens_per_second, 1) + " tok/s)");
  });
}

PyGetSetDef kTimingGetSets[] = {
    frame::getter<&timing_prompt_eval>("prompt_eval_ms", "Time to process the prompt in milliseconds."),
    frame::getter<&timing_generation>("generation_ms", "Time to generate tokens in milliseconds."),
    frame::getter<&timing_total>("total_ms", "Total wall-clock time in milliseconds."),
    frame::getter<&timing_tokens_per_second>("tokens_per_second", "Tokens per second during generation."),
    frame::end_of_getsets(),
};

PyType_Slot kTimingSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&timing_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&timing_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// InferenceFinishReason

constexpr frame::Param kReasonParams[] = {{"reason"}};
constexpr frame::Signature kReasonSig{"InferenceFinishReason.__new__()", kReasonParams, 1};

PyObject* reason_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kReasonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  const auto reason = serving::parse_finish_reason(text);
  // An empty result means that the text is no known name. The list in the message is written by
  // hand, as is the one in the class doc, so both have to follow a change to parse_finish_reason.
  if (!reason) {
    frame::raise(PyExc_ValueError, "unknown finish reason: " + std::string(text) +
                                       ". Valid: max_tokens, stop_sequence, end_of_sequence, cancelled");
    return nullptr;
  }
  return PyFinishReason::create_in(type, *reason);
}

// Doubles as the __str__ of the class: for the cancelled reason, str() gives "cancelled" while the
// repr gives "FinishReason(cancelled)".
PyObject* reason_value(PyObject* self) {
  return frame::read_shared<PyFinishReason>(
      self, [](serving::InferenceFinishReason r) { return frame::str(serving::finish_reason_wire(r)); });
}
PyObject* reason_repr(PyObject* self) {
  return frame::read_shared<PyFinishReason>(self, [](serving::InferenceFinishReason r) {
    return frame::str("FinishReason(" + std::string(serving::finish_reason_wire(r)) + ")");
  });
}

PyGetSetDef kReasonGetSets[] = {
    frame::getter<&reason_value>("value", "String representation of the finish reason."),
    frame::end_of_getsets(),
};

// Comparison goes by value through value_richcompare, so a hash based on identity would let equal
// reasons hash differently. PyObject_HashNotImplemented makes hash() raise TypeError instead,
// which also means that a reason cannot be a dict key or a set member.
PyType_Slot kReasonSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&reason_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&reason_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&reason_value>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyFinishReason>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// StreamToken

constexpr frame::Param kTokenParams[] = {{"index"},
                                         {"text"},
                                         {"token_id"},
                                         {"is_final", false, "False"},
                                         {"logprob", false},
                                         {"finish_reason", false}};
constexpr frame::Signature kTokenSig{"StreamToken.__new__()", kTokenParams, 6};

PyObject* token_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kTokenSig, args, nargs, kwnames)) return nullptr;
  serving::StreamToken t;
  // index, text and token_id are required and get no null test, which relies on parse having
  // failed if one is missing. Only is_final may be absent, and then keeps its initial value.
  if (!frame::arg_u32(a[0], a.name(0), t.index) || !frame::arg_text(a[1], a.name(1), t.text) ||
      !frame::arg_u32(a[2], a.name(2), t.token_id) ||
      (a[3] != nullptr && !frame::arg_flag(a[3], a.name(3), t.is_final))) {
    return nullptr;
  }
  // t.logprob is an optional, so the number is read into a plain double first and assigned only on
  // success. A given 0.0 is therefore kept apart from no value at all.
  if (frame::given(a[4])) {
    double logprob = 0;
    if (!frame::arg_f64(a[4], a.name(4), logprob)) return nullptr;
    t.logprob = logprob;
  }
  if (frame::given(a[5])) {
    std::string_view text;
    if (!frame::arg_str(a[5], a.name(5), text)) return nullptr;
    t.finish_reason = serving::parse_finish_reason(text);
    // An empty result here means an unknown name, since an omitted reason does not enter this
    // block. is_final is not consulted: a reason on a token that is not final is accepted.
    if (!t.finish_reason) {
      frame::raise(PyExc_ValueError, "unknown finish reason: " + std::string(text));
      return nullptr;
    }
  }
  return PyStreamToken::create_in(type, std::move(t));
}

template <class F>
PyObject* read_token(PyObject* self, F f) {
  return frame::read_shared<PyStreamToken>(self, f);
}

PyObject* token_index(PyObject* self) {
  return read_token(self, [](const serving::StreamToken& t) { return u64(t.index); });
}
PyObject* token_text(PyObject* self) {
  return read_token(self, [](const serving::StreamToken& t) { return frame::str(common::lossy_utf8(t.text)); });
}
PyObject* token_id(PyObject* self) {
  return read_token(self, [](const serving::StreamToken& t) { return u64(t.token_id); });
}
// Tests whether a value is present, not whether it is non-zero, so a log-probability of 0.0 comes
// back as 0.0 and not as None.
PyObject* token_logprob(PyObject* self) {
  return read_token(self,
                    [](const serving::StreamToken& t) { return t.logprob ? PyFloat_FromDouble(*t.logprob) : frame::none(); });
}
PyObject* token_is_final(PyObject* self) {
  return read_token(self, [](const serving::StreamToken& t) { return frame::boolean(t.is_final); });
}
PyObject* token_finish_reason(PyObject* self) {
  return read_token(self, [](const serving::StreamToken& t) {
    return t.finish_reason ? frame::str(serving::finish_reason_wire(*t.finish_reason)) : frame::none();
  });
}
PyObject* token_repr(PyObject* self) {
  // The two kinds of token show different fields. A final one hides its text and id: index 7
  // without a reason gives "StreamToken(idx=7, final, reason=None)". One that is not final shows
  // text and id, and leaves out a finish reason even if it has one.
  return read_token(self, [](const serving::StreamToken& t) {
    std::string out = "StreamToken(idx=" + std::to_string(t.index);
    if (t.is_final) {
      out += ", final, reason=";
      out += t.finish_reason ? "Some(" + std::string(debug_name(*t.finish_reason)) + ")" : std::string("None");
    } else {
      out += ", text=" + frame::debug_quoted(t.text) + ", id=" + std::to_string(t.token_id);
    }
    out += ")";
    return frame::str(out);
  });
}

PyGetSetDef kTokenGetSets[] = {
    frame::getter<&token_index>("index", "Token index in the generation sequence (0-based)."),
    frame::getter<&token_text>("text", "The decoded text for this token."),
    frame::getter<&token_id>("token_id", "The token ID in the model's vocabulary."),
    frame::getter<&token_logprob>("logprob", "Log-probability of this token, or None."),
    frame::getter<&token_is_final>("is_final", "Whether this is the final token."),
    frame::getter<&token_finish_reason>("finish_reason", "The finish reason string, or None."),
    frame::end_of_getsets(),
};

PyType_Slot kTokenSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&token_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&token_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec InferenceRequestClass::spec() {
  return {"quorvel.align.InferenceRequest",
          frame::class_doc("InferenceRequest", kRequestSig,
                           "A request for text generation.\n\nExample:\n    req = InferenceRequest(\"Hello\")\n    "
                           "req = InferenceRequest(\"Hello\", sampling=SamplingParams(temperature=0.8))"),
          nullptr, kRequestGetSets, kRequestSlots};
}

// A plain doc string without a signature, matching kResponseSlots, which has no Py_tp_new entry.
frame::ClassSpec InferenceResponseClass::spec() {
  return {"quorvel.align.InferenceResponse", "Response from a completed inference request.", nullptr,
          kResponseGetSets, kResponseSlots};
}

frame::ClassSpec InferenceTimingClass::spec() {
  return {"quorvel.align.InferenceTiming",
          frame::class_doc("InferenceTiming", kTimingSig,
                           "Timing breakdown for an inference request.\n\nExample:\n    timing = "
                           "InferenceTiming(prompt_eval_ms=50.0, generation_ms=200.0, total_ms=250.0, "
                           "tokens_per_second=42.5)"),
          nullptr, kTimingGetSets, kTimingSlots};
}

// kReasonSig serves both reason_new and this doc, so the parameter shown is the one parsed.
frame::ClassSpec InferenceFinishReasonClass::spec() {
  return {"quorvel.align.InferenceFinishReason",
          frame::class_doc("InferenceFinishReason", kReasonSig,
                           "The reason why text generation stopped.\n\nValues: \"max_tokens\", \"stop_sequence\", "
                           "\"end_of_sequence\", \"cancelled\"."),
          nullptr, kReasonGetSets, kReasonSlots};
}

frame::ClassSpec StreamTokenClass::spec() {
  return {"quorvel.align.StreamToken",
          frame::class_doc("StreamToken", kTokenSig, "A single token emitted during streaming generation."), nullptr,
          kTokenGetSets, kTokenSlots};
}

}  // namespace quorvel::python::align_serving
