// UploadFile and Multipart in Python: a parsed multipart/form-data body as
// an extractor handler receives it. Neither class has a constructor; the
// request pipeline (extract_pipeline.hpp) makes them.
//
// UploadFile: read-only properties field_name, filename (None for a plain
// field), content_type (None when the part sent none), size (constant
// time); is_file() (a filename is present); read() (a fresh bytes each
// call: a copy of the memory, or the temporary file read anew; ValueError
// "multipart field read failed: temp file read failed: <why>" when the
// file cannot be read); repr 'UploadFile(field_name="f", filename=None,
// content_type=None, size=5)', present optionals as Some("...").
//
// Multipart: fields(), field(name), fields_named(name), files(), len(),
// repr "Multipart(fields=<n>)"; false when empty; no indexing, no
// iteration. Every accessor hands out the same UploadFile objects.
//
// Thread safety: the values are immutable; every member runs with the
// interpreter lock held (read() of a spilled part keeps it while reading).
#pragma once

#include <Python.h>

#include <vector>

#include "frame/frame.hpp"
#include "vorda/extract/upload_file.hpp"

namespace quorvel::python::platform {

struct UploadFileClass {
  using Value = vorda::extract::UploadFile;
  static constexpr const char* kName = "UploadFile";
  static frame::ClassSpec spec();
};
using PyUploadFile = frame::Class<UploadFileClass>;

// The parts as Python UploadFile objects, in client order.
struct MultipartParts {
  std::vector<frame::Ref> parts;
};

struct MultipartClass {
  using Value = MultipartParts;
  static constexpr const char* kName = "Multipart";
  static frame::ClassSpec spec();
};
using PyMultipart = frame::Class<MultipartClass>;

// A new Multipart over `parts`; nullptr with the error set.
PyObject* make_multipart(std::vector<vorda::extract::UploadFile> parts);

}  // namespace quorvel::python::platform
