// The enterprise layers' value classes: ErrorHandlerConfig (error bodies
// and exception reclassification), CsrfConfig, AuditMiddlewareConfig,
// MetricsConfig, EnterpriseSecurityHeadersConfig and the aggregate
// EnterpriseMiddlewareConfig. Each wraps its platform record
// (vorda/middleware/config/middleware_config.hpp); every object taken in is
// copied and every part a getter returns is a new object over a copy.
//
// Only ErrorHandlerConfig.register_exception changes an object; it takes the
// exclusive borrow ("Already borrowed" while another call holds it), every
// other member a shared one ("Already mutably borrowed" while
// register_exception runs). A refused call changes nothing. Origins pass
// the platform's CORS origin check in order, the first refusal raising its
// ValueError ("origin: ...").
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "vorda/middleware/config/middleware_config.hpp"

namespace quorvel::python::platform {

struct ErrorHandlerConfigClass {
  using Value = vorda::ErrorHandlerConfig;
  static constexpr const char* kName = "ErrorHandlerConfig";
  static frame::ClassSpec spec();
};
using PyErrorHandlerConfig = frame::Class<ErrorHandlerConfigClass>;

struct CsrfConfigClass {
  using Value = vorda::CsrfConfig;
  static constexpr const char* kName = "CsrfConfig";
  static frame::ClassSpec spec();
};
using PyCsrfConfig = frame::Class<CsrfConfigClass>;

struct AuditMiddlewareConfigClass {
  using Value = vorda::AuditMiddlewareConfig;
  static constexpr const char* kName = "AuditMiddlewareConfig";
  static frame::ClassSpec spec();
};
using PyAuditMiddlewareConfig = frame::Class<AuditMiddlewareConfigClass>;

struct MetricsConfigClass {
  using Value = vorda::MetricsConfig;
  static constexpr const char* kName = "MetricsConfig";
  static frame::ClassSpec spec();
};
using PyMetricsConfig = frame::Class<MetricsConfigClass>;

struct EnterpriseSecurityHeadersConfigClass {
  using Value = vorda::EnterpriseSecurityHeadersConfig;
  static constexpr const char* kName = "EnterpriseSecurityHeadersConfig";
  static frame::ClassSpec spec();
};
using PyEnterpriseSecurityHeadersConfig = frame::Class<EnterpriseSecurityHeadersConfigClass>;

struct EnterpriseMiddlewareConfigClass {
  using Value = vorda::EnterpriseMiddlewareConfig;
  static constexpr const char* kName = "EnterpriseMiddlewareConfig";
  static frame::ClassSpec spec();
};
using PyEnterpriseMiddlewareConfig = frame::Class<EnterpriseMiddlewareConfigClass>;

// A list of str checked origin by origin (a single str refused as the
// sequence converters refuse it); `out` is untouched on a refusal.
bool arg_origin_list(PyObject* o, const char* param, std::vector<std::string>& out);

}  // namespace quorvel::python::platform
