// The tiered audit of governance decisions: every verdict becomes a
// hash-chainable audit event, filed by its posture tier in a memory or
// JSON-lines store, flowed by its zone through the dispatcher, and beside
// it every recorded tool decision leaves an evidence record in a sink.
//
//   auto router = TieredAuditRouter::in_memory();               // or file_backed(dir)
//   TieredAuditDispatcher dispatcher(router);
//   auto event = TieredAuditEvent::from_verdict(verdict, TrustPostureLevel::Supervised);
//   dispatcher.dispatch(event, verdict.zone);                   // Result<PersistenceTier, AuditError>
//   dispatcher.verify_envelope_chain("env-1");                  // none, or the events walked
//   FileObservationSink sink(dir + "/evidence.jsonl");
//   sink.emit(evidence);                                        // Result<void, ObservationError>
//
// The pieces, each with its contracts in its own header:
//   tiered_audit_event.hpp  TieredAuditEvent, PostureTier, the JSON line, the link hash
//   audit_error.hpp         AuditError and its eight messages
//   audit_store.hpp         AuditStore, MemoryAuditStore, FileAuditStore
//   audit_router.hpp        TieredAuditRouter (slots by tier, dropped counter, envelope query)
//   audit_dispatcher.hpp    TieredAuditDispatcher (zone to tier, session buffer, chain walk)
//   observation_sink.hpp    Evidence, ObservationSink and its memory and file forms
//   json_lines_file.hpp     the crash rules both file forms share
//
// Files are created 0600 in the opening call, never through a symbolic
// link, appended one whole record per write with a data sync, and read
// tolerating one torn last line only; the directories made here are 0700.
//
// Thread safety: every type here may be shared between threads; nothing
// starts a thread.
#pragma once

#include "virn/audit/audit_dispatcher.hpp"
#include "virn/audit/audit_error.hpp"
#include "virn/audit/audit_router.hpp"
#include "virn/audit/audit_store.hpp"
#include "virn/audit/observation_sink.hpp"
#include "virn/audit/tiered_audit_event.hpp"
