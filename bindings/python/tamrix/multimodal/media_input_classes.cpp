/*
 * Makes Python image and audio inputs from raw bytes, Base64 text or a file, and gives their
 * content back as bytes, Base64 or, for images, a data URI. The shared work is done by templates
 * over `ImageKind` or `AudioKind`, which supply the class, the format parser and the one optional
 * text that differs; thin wrappers bind each template to its signature. Each way in ends with a
 * complete record moved into a new object, and the readers only borrow it. Base64 is decoded
 * strictly, and a separate pass over refused text works out which fault to report.
 */
#include "tamrix/multimodal/media_input_classes.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/hash.hpp"
#include "common/result.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

namespace mm = tamrix::multimodal;
using tamrix::AgentError;

// ---------------------------------------------------------------------------
// Strict Base64 with the decoder's account of the first fault

bool is_b64_symbol(unsigned char c) {
  // The padding sign '=' is not counted as a symbol; `base64_fault` deals with it separately.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
// Gives the six-bit value of a symbol: 'A' is 0, 'a' is 26, '0' is 52. The argument must already
// have passed `is_b64_symbol`, because anything unmatched falls through to 63, the value of '/'.
unsigned b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

// Why `text` is not canonical padded standard Base64 (called only once the
// strict decoder refused it).
std::string base64_fault(std::string_view text) {
  // Reports the byte as a decimal number, not as a character, so '!' appears as 33. This keeps the
  // message readable for bytes that cannot be printed or are part of a longer UTF-8 sequence.
  const auto symbol = [](std::size_t i, unsigned char c) {
    return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".";
  };
  std::size_t n = 0;  // symbols before the first '='
  // Stops at the first '=' or at the first foreign byte. Later checks can therefore rely on the
  // first `n` bytes all being symbols.
  while (n < text.size() && text[n] != '=') {
    if (!is_b64_symbol(static_cast<unsigned char>(text[n]))) return symbol(n, static_cast<unsigned char>(text[n]));
    ++n;
  }
  // After the first '=' only more of them may follow. For "QQ=A" the scan reaches 'A' and blames
  // the padding at offset 2 (symbol 61); for "QQ=!" it blames the '!' itself at offset 3.
  for (std::size_t i = n; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A symbol after padding: the padding stood inside the data.
    if (is_b64_symbol(c)) return symbol(n, '=');
    if (c != '=') return symbol(i, c);
  }
  // A single left-over symbol carries six bits, too few for a byte, so no amount of padding could
  // complete it. The number reported leaves the padding out: "QUJDR===" gives 5.
  if (n % 4 == 1) return "Invalid input length: " + std::to_string(n);
  const std::size_t pad = text.size() - n;
  // Two left-over symbols need two '=', three need one, and a full group needs none; the outer `%
  // 4` turns the 4 of that last case into 0. "QQ=" has one where two are wanted.
  if (pad != (4 - n % 4) % 4) return "Invalid padding";
  if (n % 4 != 0) {
    const auto last = static_cast<unsigned char>(text[n - 1]);
    // Two symbols hold 12 bits for one byte and leave four spare; three hold 18 bits for two bytes
    // and leave two. Canonical text has these bits at zero: in "QR==" the 'R' is 17, and 17 & 0x0f
    // is 1, so symbol 82 at offset 1 is reported.
    const unsigned mask = n % 4 == 2 ? 0x0f : 0x03;  // the bits past the last whole byte
    if ((b64_value(last) & mask) != 0) {
      return "Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(n - 1) + ".";
    }
  }
  // Reached only if none of the checks above explains the refusal, so that the caller still gets
  // some text.
  return "Invalid padding";
}

// Good input is scanned only by the decoder; the search for a reason runs on failure alone.
Result<std::string, std::string> decode_base64(std::string_view text) {
  if (auto bytes = common::base64_decode(text)) return std::move(*bytes);
  return Err(base64_fault(text));
}

// ---------------------------------------------------------------------------
// What differs between the two inputs

struct ImageKind {
  using Py = PyImageInput;
  using Input = mm::ImageInput;
  // `kNoun` goes into the Base64 error text, while `kClass` and `kExtra` go into the repr.
  // `kExtra` should stay equal to the name used in the parameter and getter tables.
  static constexpr const char* kNoun = "image";
  static constexpr const char* kClass = "ImageInput";
  static constexpr const char* kExtra = "description";
  static Result<mm::ImageFormat, AgentError> parse(std::string_view name) { return mm::parse_image_format(name); }
  // Two overloads, because the constructor writes the field and the getter and repr read it
  // through a const record.
  static std::optional<std::string>& extra(Input& in) { return in.description; }
  static const std::optional<std::string>& extra(const Input& in) { return in.description; }
};

// Must offer the same member names as `ImageKind`, since the templates reach everything that
// differs through them. Here the optional text is the language.
struct AudioKind {
  using Py = PyAudioInput;
  using Input = mm::AudioInput;
  static constexpr const char* kNoun = "audio";
  static constexpr const char* kClass = "AudioInput";
  static constexpr const char* kExtra = "language";
  static Result<mm::AudioFormat, AgentError> parse(std::string_view name) { return mm::parse_audio_format(name); }
  static std::optional<std::string>& extra(Input& in) { return in.language; }
  static const std::optional<std::string>& extra(const Input& in) { return in.language; }
};

// Turns any error of the framework into a ValueError, so a file that `from_file` cannot load
// raises the same exception type as an unknown format.
void raise_config(const AgentError& e) { frame::raise(PyExc_ValueError, e.to_string()); }

constexpr frame::Param kImageNewParams[] = {{"data"}, {"format"}, {"description", false}};
constexpr frame::Param kAudioNewParams[] = {{"data"}, {"format"}, {"language", false}};
constexpr frame::Signature kImageNewSig{"ImageInput.__new__()", kImageNewParams, 3};
constexpr frame::Signature kAudioNewSig{"AudioInput.__new__()", kAudioNewParams, 3};

// Arguments are converted in order (data, format, optional text) and the format name is looked up
// only after that. A call with both a wrongly typed description and an unknown format therefore
// reports the description.
template <class K>
PyObject* input_new(const frame::Signature& sig, PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  typename K::Input in;
  {
    // The inner block ends the hold on the caller's buffer as soon as the bytes are copied, before
    // the remaining arguments are looked at.
    BytesArg bytes;
    if (!arg_bytes(a[0], a.name(0), bytes)) return nullptr;
    // Copied while the lock is held: the caller's buffer is never read later.
    in.data.assign(bytes.view());
  }
  std::string_view format;
  if (!frame::arg_str(a[1], a.name(1), format)) return nullptr;
  // None counts as omitted and leaves the field empty. An empty string is kept as a value, so it
  // reads back as "" and not as None.
  if (a[2] != nullptr && a[2] != Py_None) {
    std::string_view extra;
    if (!frame::arg_str(a[2], a.name(2), extra)) return nullptr;
    K::extra(in).emplace(extra);
  }
  auto parsed = K::parse(format);
  if (!parsed) {
    raise_config(parsed.error());
    return nullptr;
  }
  in.format = *parsed;
  return K::Py::create_in(type, std::move(in));
}

// Binds the template to one kind and its signature, giving a function of the plain shape that the
// slot's trampoline takes.
PyObject* image_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return input_new<ImageKind>(kImageNewSig, type, args, nargs, kwnames);
}
PyObject* audio_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return input_new<AudioKind>(kAudioNewSig, type, args, nargs, kwnames);
}

constexpr frame::Param kB64Params[] = {{"encoded"}, {"format"}};
constexpr frame::Signature kImageB64Sig{"ImageInput.from_base64()", kB64Params, 2};
constexpr frame::Signature kAudioB64Sig{"AudioInput.from_base64()", kB64Params, 2};

// The format is settled before the decoding, so an unknown format is reported even when the data
// is bad too, and no large text is decoded in vain. There is no parameter for the description or
// language, so that field stays empty.
template <class K>
PyObject* input_from_base64(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view encoded, format;
  if (!a.parse(sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), encoded) ||
      !frame::arg_str(a[1], a.name(1), format)) {
    return nullptr;
  }
  auto parsed = K::parse(format);
  if (!parsed) {
    raise_config(parsed.error());
    return nullptr;
  }
  auto bytes = decode_base64(encoded);
  if (!bytes) {
    // For an image holding '!' at offset 2 the message contains "invalid base64 image data:
    // Invalid symbol 33, offset 2."
    raise_config(AgentError::config("invalid base64 " + std::string(K::kNoun) + " data: " + bytes.error()));
    return nullptr;
  }
  typename K::Input in;
  in.data = std::move(*bytes);
  in.format = *parsed;
  // `create` rather than `create_in`: a static method is not handed a type, so the object is of
  // the class itself.
  return K::Py::create(std::move(in));
}

// The unnamed first parameter is the self slot of the C calling convention, which a static method
// has no use for.
PyObject* image_from_base64(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return input_from_base64<ImageKind>(kImageB64Sig, args, nargs, kwnames);
}
PyObject* audio_from_base64(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return input_from_base64<AudioKind>(kAudioB64Sig, args, nargs, kwnames);
}

constexpr frame::Param kPathParams[] = {{"path"}};
constexpr frame::Signature kImageFileSig{"ImageInput.from_file()", kPathParams, 1};
constexpr frame::Signature kAudioFileSig{"AudioInput.from_file()", kPathParams, 1};

// The record comes complete from the framework's own loader, format included, which is why no
// format argument is parsed here.
template <class K>
PyObject* input_from_file(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view path;
  if (!a.parse(sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), path)) return nullptr;
  auto loaded = K::Input::from_file(std::string(path));
  if (!loaded) {
    raise_config(loaded.error());
    return nullptr;
  }
  return K::Py::create(std::move(*loaded));
}

PyObject* image_from_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return input_from_file<ImageKind>(kImageFileSig, args, nargs, kwnames);
}
PyObject* audio_from_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return input_from_file<AudioKind>(kAudioFileSig, args, nargs, kwnames);
}

// `prefix` then the data's Base64, as an ASCII str (no UTF-8 check).
PyObject* base64_str(std::string_view prefix, std::string_view data) {
  std::string out;
  // Base64 writes four characters for every three bytes begun: 5 bytes need (5 + 2) / 3 * 4 = 8,
  // and none need 0. Reserving the exact size avoids growing the string while a large input is
  // encoded.
  out.reserve(prefix.size() + (data.size() + 2) / 3 * 4);
  out.append(prefix);
  common::base64_encode_to(out, data);
  // A maximum character of 127 makes CPython allocate a compact ASCII string with one byte per
  // character, so the text can be copied in directly. This requires the prefix to be ASCII as
  // well.
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(out.size()), 127);
  if (s == nullptr) return nullptr;
  std::memcpy(PyUnicode_1BYTE_DATA(s), out.data(), out.size());
  return s;
}

constexpr frame::Signature kImageToB64Sig{"ImageInput.to_base64()", {}, 0};
constexpr frame::Signature kAudioToB64Sig{"AudioInput.to_base64()", {}, 0};
constexpr frame::Signature kDataUriSig{"ImageInput.to_data_uri()", {}, 0};

// The signature is a template argument by reference, so the kind and its error texts are both
// fixed at compile time. The borrow in `call` protects the data, which is encoded from the record
// without an extra copy.
template <class K, const frame::Signature& Sig>
PyObject* input_to_base64(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<typename K::Py> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return base64_str({}, call.value().data);
}

// Exists for images only. With the MIME type image/png and the single byte 0x41 the result is
// "data:image/png;base64,QQ==".
PyObject* image_to_data_uri(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyImageInput> call;
  if (!call.begin(kDataUriSig, self, args, nargs, kwnames)) return nullptr;
  const mm::ImageInput& in = call.value();
  return base64_str("data:" + std::string(mm::mime_type(in.format)) + ";base64,", in.data);
}

// The name is derived from the stored format value, not from the string the caller once passed.
template <class K>
PyObject* input_format(PyObject* self) {
  return frame::read_shared<typename K::Py>(
      self, [](const typename K::Input& in) { return frame::str(mm::format_name(in.format)); });
}
template <class K>
PyObject* input_data(PyObject* self) {
  return frame::read_shared<typename K::Py>(self, [](const typename K::Input& in) {
    // The length is passed explicitly, so zero bytes inside the data do not cut it short. Each
    // read copies the whole content into a new bytes object.
    return PyBytes_FromStringAndSize(in.data.data(), static_cast<Py_ssize_t>(in.data.size()));
  });
}
template <class K>
PyObject* input_extra(PyObject* self) {
  return frame::read_shared<typename K::Py>(self, [](const typename K::Input& in) {
    const auto& extra = K::extra(in);
    return extra ? frame::str(*extra) : frame::none();
  });
}

// Shows the size in bytes in place of the data, and the optional text as `Some(...)` or `None`: an
// image of four bytes without a description gives `ImageInput(format='png', size=4,
// description=None)`.
template <class K>
PyObject* input_repr(PyObject* self) {
  return frame::read_shared<typename K::Py>(self, [](const typename K::Input& in) {
    const auto& extra = K::extra(in);
    return frame::str(std::string(K::kClass) + "(format='" + std::string(mm::format_name(in.format)) +
                      "', size=" + std::to_string(in.data.size()) + ", " + K::kExtra + "=" +
                      (extra ? "Some(" + frame::debug_quoted(*extra) + ")" : std::string("None")) + ")");
  });
}

PyMethodDef kImageMethods[] = {
    frame::static_method<&image_from_base64>(
        "from_base64", kImageB64Sig,
        "Creates an ImageInput from a base64-encoded string.\n\nArgs:\n    encoded: Base64-encoded image data.\n    "
        "format: Image format string (png, jpeg, gif, webp).\n\nReturns:\n    ImageInput: Decoded image input.\n\n"
        "Raises:\n    ValueError: If the base64 data or format is invalid."),
    frame::static_method<&image_from_file>(
        "from_file", kImageFileSig,
        "Creates an ImageInput from a file path.\n\nThe image format is detected from the file extension.\n\nArgs:\n "
        "   path: Path to the image file.\n\nReturns:\n    ImageInput: Loaded image input.\n\nRaises:\n    "
        "ValueError: If the file cannot be read or format is unrecognized."),
    frame::method<&input_to_base64<ImageKind, kImageToB64Sig>>("to_base64", kImageToB64Sig,
                                                               "Returns the image data as a base64-encoded string."),
    frame::method<&image_to_data_uri>("to_data_uri", kDataUriSig, "Returns the data URI for embedding in API requests."),
    frame::end_of_methods(),
};

PyGetSetDef kImageGetters[] = {
    frame::getter<&input_format<ImageKind>>("format", "The image format string."),
    frame::getter<&input_data<ImageKind>>("data", "The raw image data as bytes."),
    frame::getter<&input_extra<ImageKind>>("description", "Optional description of the image."),
    frame::end_of_getsets(),
};

PyType_Slot kImageSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&image_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&input_repr<ImageKind>>)},
    {0, nullptr},
};

// Matches the image table except that there is no `to_data_uri`.
PyMethodDef kAudioMethods[] = {
    frame::static_method<&audio_from_base64>(
        "from_base64", kAudioB64Sig,
        "Creates an AudioInput from a base64-encoded string.\n\nArgs:\n    encoded: Base64-encoded audio data.\n    "
        "format: Audio format string.\n\nReturns:\n    AudioInput: Decoded audio input.\n\nRaises:\n    ValueError: "
        "If the base64 data or format is invalid."),
    frame::static_method<&audio_from_file>(
        "from_file", kAudioFileSig,
        "Creates an AudioInput from a file path.\n\nThe audio format is detected from the file extension.\n\nArgs:\n "
        "   path: Path to the audio file.\n\nReturns:\n    AudioInput: Loaded audio input.\n\nRaises:\n    "
        "ValueError: If the file cannot be read or format is unrecognized."),
    frame::method<&input_to_base64<AudioKind, kAudioToB64Sig>>("to_base64", kAudioToB64Sig,
                                                               "Returns the audio data as a base64-encoded string."),
    frame::end_of_methods(),
};

PyGetSetDef kAudioGetters[] = {
    frame::getter<&input_data<AudioKind>>("data", "The raw audio data as bytes."),
    frame::getter<&input_format<AudioKind>>("format", "The audio format string."),
    frame::getter<&input_extra<AudioKind>>("language", "Optional language hint."),
    frame::end_of_getsets(),
};

PyType_Slot kAudioSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&audio_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&input_repr<AudioKind>>)},
    {0, nullptr},
};

}  // namespace

// Lends the record inside a Python image to other binding code. The pointer is good only while
// `holder` keeps the borrow and the caller keeps the object alive; null means the argument was not
// accepted.
const mm::ImageInput* extract_image_arg(PyObject* o, const char* param, frame::SharedBorrow& holder) {
  auto* obj = PyImageInput::extract(o, param, holder);
  return obj != nullptr ? &obj->value : nullptr;
}

const mm::AudioInput* extract_audio_arg(PyObject* o, const char* param, frame::SharedBorrow& holder) {
  auto* obj = PyAudioInput::extract(o, param, holder);
  return obj != nullptr ? &obj->value : nullptr;
}

frame::ClassSpec ImageInputClass::spec() {
  return {"builtins.ImageInput",
          frame::class_doc(
              "ImageInput", kImageNewSig,
              "An image input for vision processing.\n\nContains raw image bytes, format metadata, and an optional "
              "description.\n\nExample:\n    img = ImageInput(png_bytes, \"png\")\n    img = "
              "ImageInput.from_base64(encoded, \"jpeg\")\n    img = ImageInput.from_file(\"photo.png\")\n\nRaises:\n "
              "   ValueError: If the format string is not recognized.\n\nThis Raises entry restates the constructor's: "
              "only the class documentation\nreaches help()."),
          kImageMethods, kImageGetters, kImageSlots};
}

// Audio has its own method, getter and slot tables, so a method added to the image class does not
// appear here by itself.
frame::ClassSpec AudioInputClass::spec() {
  return {"builtins.AudioInput",
          frame::class_doc(
              "AudioInput", kAudioNewSig,
              "An audio input for transcription processing.\n\nContains raw audio bytes, format metadata, and an "
              "optional language hint.\n\nExample:\n    audio = AudioInput(mp3_bytes, \"mp3\")\n    audio = "
              "AudioInput.from_file(\"speech.wav\")\n    audio = AudioInput(wav_bytes, \"wav\", language=\"en\")\n\n"
              "Raises:\n    ValueError: If the format string is not recognized."),
          kAudioMethods, kAudioGetters, kAudioSlots};
}

}  // namespace quorvel::python::tamrix_area
