// What the distillation area's classes share: the distiller error as
// Python sees it, the dict field reader of its argument dicts, and the
// JSON forms of the records handed back through json.loads.
//
// Needs the interpreter lock; nullptr / false means a Python exception is
// set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "tools/distill/confirm_ledger.hpp"
#include "tools/distill/distill_engine.hpp"
#include "tools/distill/distill_error.hpp"

namespace quorvel::python::distill_area {

// "<context>: <message>" as ValueError (an invalid fallback-chunker
// configuration, an illegible description, an unknown ingest),
// PermissionError (a reservoir, clearance or governance refusal) or
// RuntimeError (every other kind).
void raise_distill_error(std::string_view context, const tools::distill::DistillError& error);

// The str under `key`: ValueError "missing required field '<key>'" or
// "field '<key>' must be a string"; a failing lookup's own error passes.
bool dict_required_str(PyObject* dict, const char* key, std::string& out);

// The Python error that is set, re-raised as ValueError "<prefix><its
// message>"; false always.
bool reraise_as_value_error(const std::string& prefix);

// {"index_entries":..,"chunks":..,"anchors":..,"description_embeddings":..,
// "chunk_embeddings":..}.
std::string landing_report_json(const tools::distill::DurableLandingReport& report);
// {"ingest_id","confirmed_by","evaluated":{"who","subtree_classification",
// "sensitivity":{"level","compartments"}},"verdict_zone","disposition"}.
std::string ledger_entry_json(const tools::distill::LedgerEntry& entry);

}  // namespace quorvel::python::distill_area
