#include "frame/binding_helpers.hpp"

#include "common/uuid.hpp"

namespace quorvel::python {

bool parse_uuid_text(std::string_view text, std::string& out) {
  auto id = common::parse_uuid(text);
  if (!id) {
    frame::raise(PyExc_ValueError, "invalid UUID: " + id.error());
    return false;
  }
  out = std::move(id.value());
  return true;
}

StateLock::~StateLock() {
  if (mu_ == nullptr) return;
  if (std::uncaught_exceptions() > uncaught_at_entry_) mu_->poisoned_.store(true, std::memory_order_release);
  mu_->owner_.store(std::thread::id(), std::memory_order_relaxed);
  mu_->mu_.unlock();
}

StateLock lock_state_or_raise(StateMutex& m) {
  // Only this thread can have stored its own id, so a relaxed read suffices.
  if (m.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    frame::raise(PyExc_RuntimeError, "Already borrowed");
    return {};
  }
  if (!m.mu_.try_lock()) {
    // Waiting with the interpreter lock would deadlock against a holder
    // that needs it (a callback, a conversion) to finish.
    frame::GilRelease release;
    m.mu_.lock();
  }
  if (m.poisoned()) {
    m.mu_.unlock();
    frame::raise(PyExc_RuntimeError, "internal state corrupted (lock poisoned)");
    return {};
  }
  m.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  StateLock lock;
  lock.mu_ = &m;
  lock.uncaught_at_entry_ = std::uncaught_exceptions();
  return lock;
}

bool py_dict_to_string_map(PyObject* o, const char* param, std::optional<StringMap> not_passed,
                           std::optional<StringMap>& out) {
  if (o == nullptr) {
    out = std::move(not_passed);
    return true;
  }
  if (o == Py_None) {
    out.reset();
    return true;
  }
  if (!frame::arg_dict(o, param)) return false;
  StringMap map;
  map.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(o, &pos, &key, &value)) {
    std::string_view k, v;
    if (!frame::arg_str(key, param, k) || !frame::arg_str(value, param, v)) return false;
    map.insert_or_assign(std::string(k), std::string(v));
  }
  out = std::move(map);
  return true;
}

bool warn_deprecated(std::string_view text) {
  frame::Ref warnings = frame::Ref::steal(PyImport_ImportModule("warnings"));
  if (!warnings) return false;
  frame::Ref message = frame::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!message) return false;
  frame::Ref r =
      frame::Ref::steal(PyObject_CallMethod(warnings.get(), "warn", "OO", message.get(), PyExc_DeprecationWarning));
  return static_cast<bool>(r);
}

DictWriter::DictWriter() : dict_(frame::Ref::steal(PyDict_New())) { ok_ = static_cast<bool>(dict_); }

DictWriter& DictWriter::set(const char* key, PyObject* value) {
  frame::Ref held = frame::Ref::steal(value);
  if (ok_) ok_ = held && PyDict_SetItemString(dict_.get(), key, held.get()) == 0;
  return *this;
}

}  // namespace quorvel::python
