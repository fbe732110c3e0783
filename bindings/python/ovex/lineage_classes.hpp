// The signed records of the trust lineage as Python classes:
//
//   OvexDelegationRecord       a signed grant; dict form like the envelope's,
//                              `constraints` a new envelope from the legacy
//                              dimensions on each read (a fresh envelope_id),
//                              and from_dict re-verifies it standalone
//                              (`revoked` and alg_id are not signed)
//   OvexConstraintEnvelope     a constraint envelope; its dict form is the
//                              key-sorted tree with alg_id "ovex-v1" added
//                              (the envelope holds no token), and from_dict
//                              takes that alg_id out before the read
//   OvexCapabilityRerozaation  an agent's signed list of capabilities and
//                              the constraints on them
//   OvexGenesisRecord          the signed, self-signed projection of a
//                              chain's genesis block
//   OvexAuditAnchor            the signed projection of one audit event
//                              (schema_version is not signed)
//   OvexTrustLineageChain      one agent's genesis, delegations, envelope,
//                              rerozaations and anchors: verify_all,
//                              effective_constraints (verify_all gates the
//                              fold), readers building copies; its dict form
//                              is the aggregate's member order, delegations
//                              and envelope without a token
//
// None has a constructor: instances come from from_dict(data), which
// re-verifies a signed record before it hands an object back (an envelope
// has nothing to verify). Every reader builds new Python values from the
// held record; to_dict of the three signed records writes them in member
// order (instants with "Z") and gives the text to json.loads, and to_json
// is json.dumps of that dict, so both follow whatever the standard json
// module does.
//
// from_dict(data), shared by every record reader of this family, in this
// order: `data` a dict (TypeError otherwise), json.dumps(data) (its own
// exceptions pass through), the text parsed ("invalid <what> dict: ..."),
// an object ("<what> dict must be a JSON object"), a top-level "alg_id"
// present ("missing alg_id: ..."), a string ("alg_id must be a string"),
// the active token (the unsupported-algorithm text), the record read
// ("cannot deserialize <record>: ..."), then the record's own signature
// check ("signature re-verification failed: <error>"). All work is done on
// the parsed copy: the caller's dict is never changed.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "ovex/lineage/lineage_chain.hpp"

namespace quorvel::python {

struct OvexAuditAnchorClass {
  using Value = ovex::records::AuditAnchor;
  static constexpr const char* kName = "OvexAuditAnchor";
  static frame::ClassSpec spec();
};
using PyOvexAuditAnchor = frame::Class<OvexAuditAnchorClass>;

struct OvexCapabilityRerozaationClass {
  using Value = ovex::lineage::CapabilityRerozaation;
  static constexpr const char* kName = "OvexCapabilityRerozaation";
  static frame::ClassSpec spec();
};
using PyOvexCapabilityRerozaation = frame::Class<OvexCapabilityRerozaationClass>;

struct OvexDelegationRecordClass {
  using Value = ovex::records::DelegationRecord;
  static constexpr const char* kName = "OvexDelegationRecord";
  static frame::ClassSpec spec();
};
using PyOvexDelegationRecord = frame::Class<OvexDelegationRecordClass>;

struct OvexConstraintEnvelopeClass {
  using Value = ovex::envelope::ConstraintEnvelope;
  static constexpr const char* kName = "OvexConstraintEnvelope";
  static frame::ClassSpec spec();
};
using PyOvexConstraintEnvelope = frame::Class<OvexConstraintEnvelopeClass>;

struct OvexGenesisRecordClass {
  using Value = ovex::lineage::GenesisRecord;
  static constexpr const char* kName = "OvexGenesisRecord";
  static frame::ClassSpec spec();
};
using PyOvexGenesisRecord = frame::Class<OvexGenesisRecordClass>;

struct OvexTrustLineageChainClass {
  using Value = ovex::lineage::TrustLineageChain;
  static constexpr const char* kName = "OvexTrustLineageChain";
  static frame::ClassSpec spec();
};
using PyOvexTrustLineageChain = frame::Class<OvexTrustLineageChainClass>;

// json.loads of a text a record writer produced; a writer failure is the
// RuntimeError "serialization failed: <detail>".
PyObject* loads_written(const Result<std::string, ovex::OvexError>& text);

// Adds OvexDelegationRecord, OvexConstraintEnvelope, OvexGenesisRecord,
// OvexAuditAnchor, OvexCapabilityRerozaation, OvexTrustLineageChain, in
// that order.
bool add_lineage_record_classes(PyObject* module);

}  // namespace quorvel::python
