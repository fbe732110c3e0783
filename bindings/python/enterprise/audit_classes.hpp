// The audit classes of the enterprise area (enterprise/audit):
//
//   AuditActor     who acted (user, service_account, agent, system; id; role)
//   AuditResource  what was acted on (type; optional id and path)
//   AuditOutcome   success, failure with a reason, partial success, unknown;
//                  == compares with its text form ("failure: <reason>"),
//                  never with another outcome; unhashable
//   AuditEvent     one record; with_tenant_id / with_ip_address copy it,
//                  event id and timestamp included
//   AuditFilter    the criteria of a query; each with_* step returns a new
//                  filter; matches checks an event dict on actor id,
//                  outcome and event type only
//   AuditLogger    the logger over the "memory" or "tracing" store
//
// The logger's operations wait on its store's lock: each runs through
// bridge::call on the process runtime Enterprise, the interpreter lock given
// up for the wait, with a reference on the logger (or store) held until the
// operation ends. Event dicts carry the event type in its dict form (the
// display name in lower case, "dataaccess") and the metadata in ascending
// key order, stored as given (never redacted). Reprs leave their texts
// unescaped between single quotes, except the filter's actor id and the
// logger's store name.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "enterprise/audit/audit_logger.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

namespace audit = quorvel::enterprise::audit;

struct AuditActorClass {
  using Value = audit::AuditActor;
  static constexpr const char* kName = "AuditActor";
  static frame::ClassSpec spec();
};
using PyAuditActor = frame::Class<AuditActorClass>;

struct AuditResourceClass {
  using Value = audit::AuditResource;
  static constexpr const char* kName = "AuditResource";
  static frame::ClassSpec spec();
};
using PyAuditResource = frame::Class<AuditResourceClass>;

struct AuditOutcomeClass {
  using Value = audit::AuditOutcome;
  static constexpr const char* kName = "AuditOutcome";
  static frame::ClassSpec spec();
};
using PyAuditOutcome = frame::Class<AuditOutcomeClass>;

struct AuditEventClass {
  using Value = audit::AuditEvent;
  static constexpr const char* kName = "AuditEvent";
  static frame::ClassSpec spec();
};
using PyAuditEvent = frame::Class<AuditEventClass>;

struct AuditFilterClass {
  using Value = audit::AuditFilter;
  static constexpr const char* kName = "AuditFilter";
  static frame::ClassSpec spec();
};
using PyAuditFilter = frame::Class<AuditFilterClass>;

// The logger, the store it was made over (for clear, "memory" only) and the
// name it was made with.
struct AuditLoggerHandle {
  std::shared_ptr<audit::AuditLogger> logger;
  std::shared_ptr<audit::InMemoryAuditStorage> memory;  // null for "tracing"
  std::string store_name;
};
struct AuditLoggerClass {
  using Value = AuditLoggerHandle;
  static constexpr const char* kName = "AuditLogger";
  static frame::ClassSpec spec();
};
using PyAuditLogger = frame::Class<AuditLoggerClass>;

}  // namespace quorvel::python::enterprise_bindings
