// M-of-N Ed25519 approval from Python, over the trust protocol's
// multi-signature records:
//
//   MultiSigPolicy(threshold, authorized_signers)  keys as hex, either case
//   MultiSigBundle(payload)                        add_signature(seed_hex, payload)
//   MultiSigPolicy.validate(bundle, payload)       a new MultiSigResult
//
// Payloads are `bytes` (subclasses too); bytearray and memoryview are
// refused. Keys come back as lower-case hex. A failed call changes no
// object; the seed given to add_signature and the key derived from it are
// zeroed before the call returns, whichever way it ends. Policies and
// results never change; a bundle only grows, one entry per signature, under
// an exclusive borrow. Every function needs the interpreter lock; nullptr
// means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "ovex/delegation/multi_sig.hpp"
#include "tamrix/area_class.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(MultiSigPolicy, ovex::delegation::MultiSigPolicy);
QV_AREA_CLASS(MultiSigBundle, ovex::records::MultiSigBundle);
QV_AREA_CLASS(MultiSigResult, ovex::delegation::BundleTally);

}  // namespace quorvel::python::tamrix_area
