#include "vorda/extract/multipart_classes.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;
using vorda::extract::UploadFile;

// Both classes are immutable once made: nothing ever borrows them
// exclusively, so members read the value directly.
const UploadFile& upload(PyObject* self) { return PyUploadFile::of(self)->value; }
const MultipartParts& parts_of(PyObject* self) { return PyMultipart::of(self)->value; }

PyObject* optional_str(const std::optional<std::string>& s) { return s ? frame::str(*s) : frame::none(); }

PyObject* field_name(PyObject* self) { return frame::str(upload(self).name); }
PyObject* filename(PyObject* self) { return optional_str(upload(self).filename); }
PyObject* content_type(PyObject* self) { return optional_str(upload(self).content_type); }
PyObject* size(PyObject* self) { return PyLong_FromUnsignedLongLong(upload(self).content->size()); }

constexpr frame::Signature kIsFileSig{"UploadFile.is_file()", {}, 0};
constexpr frame::Signature kReadSig{"UploadFile.read()", {}, 0};

PyObject* is_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUploadFile> call;
  if (!call.begin(kIsFileSig, self, args, nargs, kwnames)) return nullptr;
  return PyBool_FromLong(call.value().filename.has_value() ? 1 : 0);
}

PyObject* read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUploadFile> call;
  if (!call.begin(kReadSig, self, args, nargs, kwnames)) return nullptr;
  auto bytes = call.value().read();
  if (!bytes) {
    frame::raise(PyExc_ValueError, bytes.error().to_string());
    return nullptr;
  }
  return PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size()));
}

std::string optional_literal(const std::optional<std::string>& s) {
  return s ? "Some(" + frame::debug_quoted(*s) + ")" : std::string("None");
}

PyObject* upload_repr(PyObject* self) {
  const UploadFile& u = upload(self);
  return frame::str("UploadFile(field_name=" + frame::debug_quoted(u.name) + ", filename=" +
                    optional_literal(u.filename) + ", content_type=" + optional_literal(u.content_type) +
                    ", size=" + std::to_string(u.content->size()) + ")");
}

PyMethodDef kUploadMethods[] = {
    frame::method<&is_file>("is_file", kIsFileSig, "True when the part is a file upload (it has a filename)."),
    frame::method<&read>("read", kReadSig,
                         "The whole content as new bytes; a part held in a temporary file is read anew."),
    frame::end_of_methods(),
};

PyGetSetDef kUploadGetSets[] = {
    frame::getter<&field_name>("field_name", "The form field name."),
    frame::getter<&filename>("filename", "The upload's file name, or None for a plain form field."),
    frame::getter<&content_type>("content_type", "The part's Content-Type, or None when it sent none."),
    frame::getter<&size>("size", "The content length in bytes."),
    frame::end_of_getsets(),
};

PyType_Slot kUploadSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&upload_repr>)},
    {0, nullptr},
};

constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kFieldsSig{"Multipart.fields()", {}, 0};
constexpr frame::Signature kFieldSig{"Multipart.field()", kNameParams, 1};
constexpr frame::Signature kFieldsNamedSig{"Multipart.fields_named()", kNameParams, 1};
constexpr frame::Signature kFilesSig{"Multipart.files()", {}, 0};

// A new list of the parts `keep` accepts, in order.
template <class Keep>
PyObject* list_where(const MultipartParts& parts, Keep keep) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const Ref& part : parts.parts) {
    if (keep(upload(part.get())) && PyList_Append(list.get(), part.get()) != 0) return nullptr;
  }
  return list.release();
}

PyObject* fields(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMultipart> call;
  if (!call.begin(kFieldsSig, self, args, nargs, kwnames)) return nullptr;
  return list_where(call.value(), [](const UploadFile&) { return true; });
}

PyObject* files(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMultipart> call;
  if (!call.begin(kFilesSig, self, args, nargs, kwnames)) return nullptr;
  return list_where(call.value(), [](const UploadFile& u) { return u.filename.has_value(); });
}

PyObject* field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMultipart, 1> call;
  if (!call.begin(kFieldSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  for (const Ref& part : call.value().parts) {
    if (upload(part.get()).name == name) return Ref::borrow(part.get()).release();
  }
  return frame::none();
}

PyObject* fields_named(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMultipart, 1> call;
  if (!call.begin(kFieldsNamedSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  return list_where(call.value(), [&](const UploadFile& u) { return u.name == name; });
}

Py_ssize_t multipart_len(PyObject* self) { return static_cast<Py_ssize_t>(parts_of(self).parts.size()); }

PyObject* multipart_repr(PyObject* self) {
  return frame::str("Multipart(fields=" + std::to_string(parts_of(self).parts.size()) + ")");
}

PyMethodDef kMultipartMethods[] = {
    frame::method<&fields>("fields", kFieldsSig, "A new list of every part, in the order the client sent them."),
    frame::method<&field>("field", kFieldSig, "The first part whose field name equals name, or None."),
    frame::method<&fields_named>("fields_named", kFieldsNamedSig,
                                 "A new list of every part whose field name equals name, in order."),
    frame::method<&files>("files", kFilesSig, "A new list of the parts that have a filename, in order."),
    frame::end_of_methods(),
};

PyType_Slot kMultipartSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&multipart_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&multipart_len>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec UploadFileClass::spec() {
  return {"quorvel._quorvel.UploadFile",
          "One part of a multipart/form-data body: a form field or a file upload. Content up to 1 MiB is held in "
          "memory, larger content in a temporary file removed when the last reference goes.",
          kUploadMethods, kUploadGetSets, kUploadSlots};
}

frame::ClassSpec MultipartClass::spec() {
  return {"quorvel._quorvel.Multipart",
          "A parsed multipart/form-data body: its parts as UploadFile objects, in the order the client sent them.",
          kMultipartMethods, nullptr, kMultipartSlots};
}

PyObject* make_multipart(std::vector<UploadFile> parts) {
  MultipartParts value;
  value.parts.reserve(parts.size());
  for (UploadFile& part : parts) {
    Ref obj = Ref::steal(PyUploadFile::create(std::move(part)));
    if (!obj) return nullptr;
    value.parts.push_back(std::move(obj));
  }
  return PyMultipart::create(std::move(value));
}

}  // namespace quorvel::python::platform
