// ImageInput and AudioInput: one image or audio clip for the multimodal
// classes, its bytes exactly as given, its format and an optional text
// (description, language hint).
//
//   ImageInput(data, format, description=None) / AudioInput(data, format,
//   language=None)
//       data: bytes, bytearray or a sequence of ints 0-255, copied (a str
//       TypeError, a value past 255 OverflowError); format: a str, Unicode
//       lower-cased, then png, jpeg (or jpg), gif, webp / mp3, wav, ogg,
//       flac, m4a exactly; ValueError "configuration error: unsupported
//       image format: <lowered>" (audio alike).
//   from_base64(encoded, format)  strict padded standard Base64 (no white
//       space, trailing bits zero); ValueError "configuration error: invalid
//       base64 image data: <fault>", the fault "Invalid symbol B, offset N.",
//       "Invalid last symbol B, offset N.", "Invalid padding" or "Invalid
//       input length: N" (B a byte value). The format is checked first.
//   from_file(path)  the extension checked before the file is opened
//       (tamrix ImageInput::from_file), errors as ValueError.
//   to_base64(), to_data_uri() (image only), format, data (a fresh bytes
//       each time), description / language, repr.
//
// Immutable; any number of threads may use one at once. Needs the
// interpreter lock; nullptr means an exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/multimodal/multimodal_input.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(ImageInput, tamrix::multimodal::ImageInput);
QV_AREA_CLASS(AudioInput, tamrix::multimodal::AudioInput);

// The image and audio arguments of the multimodal consumers, borrowed shared
// until `holder` goes: TypeError naming `param` for any other object.
const tamrix::multimodal::ImageInput* extract_image_arg(PyObject* o, const char* param, frame::SharedBorrow& holder);
const tamrix::multimodal::AudioInput* extract_audio_arg(PyObject* o, const char* param, frame::SharedBorrow& holder);

}  // namespace quorvel::python::tamrix_area
