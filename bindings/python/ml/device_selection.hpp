// Device selection from Python: the module function `device(prefer=None)`
// and the context manager class `use_device(name)`, over
// src/ml/engine/device/.
//
// Each thread has its own pin (a parsed device request, none at first):
// `with use_device("cuda:0"):` pins the thread for the block, and
// `device()` reports the pinned request resolved, or without a pin the
// default CPU dict ("no override; default ladder"). `device(prefer)`
// resolves `prefer` and ignores the pin. A use_device object saves, per
// thread that enters it, the pin it replaced, so one object entered on two
// threads gives each its own pin back on exit; entering it twice on one
// thread keeps the later saved pin only.
//
// Device dicts hold "backend", "accelerator", "device_string",
// "device_count", "available", "diagnostic_source" in that order. A text
// that names no device: ValueError "invalid device string "<text>": <why>"
// (the text quoted with backslash escapes). Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "ml/engine/device/device.hpp"

namespace quorvel::python::ml {

// The pins a use_device object's entries replaced: (thread token, the pin
// that thread had when it last entered), behind the object's state lock.
struct UseDeviceState {
  StateMutex mutex;
  std::vector<std::pair<std::uint64_t, std::optional<quorvel::ml::engine::DeviceRequest>>> by_thread;
};

struct UseDeviceClass {
  struct Value {
    quorvel::ml::engine::DeviceRequest request;
    std::unique_ptr<UseDeviceState> saved;
  };
  static constexpr const char* kName = "use_device";
  static frame::ClassSpec spec();
};
using PyUseDevice = frame::Class<UseDeviceClass>;

// The method-table entry of the device function `name`, or nullptr.
PyMethodDef* device_function(std::string_view name);

}  // namespace quorvel::python::ml
