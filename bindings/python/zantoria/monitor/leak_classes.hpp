// LeakDetector, CheckoutGuard and LeakRecord: the framework's checkout table
// (zantoria/leak/leak_detector.hpp) from Python. A LeakDetector here is
// attached to no pool: it sees only the checkouts and check-ins its caller
// reports, directly or through a CheckoutGuard, which checks in exactly once,
// when its `with` block ends or when it is collected.
//
// The table is shared by the detector and its guards, so it outlives a
// collected LeakDetector while a guard remains. Its calls never wait and
// keep the interpreter lock.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>

#include "frame/frame.hpp"
#include "zantoria/leak/leak_detector.hpp"

namespace quorvel::python::zantoria_area {

struct LeakDetectorClass {
  using Value = std::shared_ptr<::quorvel::zantoria::LeakDetector>;
  static constexpr const char* kName = "LeakDetector";
  static frame::ClassSpec spec();
};
using PyLeakDetector = frame::Class<LeakDetectorClass>;

struct LeakRecordClass {
  using Value = ::quorvel::zantoria::LeakRecord;
  static constexpr const char* kName = "LeakRecord";
  static frame::ClassSpec spec();
};
using PyLeakRecord = frame::Class<LeakRecordClass>;

// One open checkout of a detector; dropping it checks the checkout in unless
// that was done already.
class Checkout {
 public:
  Checkout(std::shared_ptr<::quorvel::zantoria::LeakDetector> detector, std::uint64_t id) noexcept
      : detector_(std::move(detector)), id_(id) {}
  Checkout(Checkout&& other) noexcept
      : detector_(std::move(other.detector_)), id_(other.id_), released_(std::exchange(other.released_, true)) {}
  Checkout& operator=(Checkout&&) = delete;
  ~Checkout() { release(); }

  // Checks in once; later calls do nothing.
  void release() noexcept {
    if (released_) return;
    released_ = true;
    detector_->checkin(id_);
  }

 private:
  std::shared_ptr<::quorvel::zantoria::LeakDetector> detector_;
  std::uint64_t id_;
  bool released_ = false;
};

struct CheckoutGuardClass {
  using Value = Checkout;
  static constexpr const char* kName = "CheckoutGuard";
  static frame::ClassSpec spec();
};
using PyCheckoutGuard = frame::Class<CheckoutGuardClass>;

}  // namespace quorvel::python::zantoria_area
