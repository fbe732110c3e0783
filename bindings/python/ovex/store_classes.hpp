// The trust stores as Python classes (ovex/store/trust_store.hpp):
//
//   OvexMemoryStore()                          in process memory
//   OvexFilesystemStore(base_dir, passphrase)  a directory tree; store_key,
//                                              load_key keep age files
//   OvexSqlxStore(database_url, max_connections=1)  SQLite or PostgreSQL
//
// Each has block_count(), run on the process runtime "OVEX" with the
// interpreter lock released. The file store's constructor makes its
// directories on the calling thread (FilesystemStore::create: the three
// subdirectories always 0700, through descriptors that refuse a symbolic
// link; the base only when it made it or it already holds the three). The
// SQL store's constructor opens its pool and schema on the OVEX runtime, the
// lock released; a SQLite URL gains "mode=rwc" so a missing file is
// created; max_connections 0 is a ValueError, since such a pool would wait
// its full acquisition limit on every call. Key files are sealed and opened
// (scrypt, the file lock's wait) with the lock released, on copies of the
// arguments. Reprs show no path, passphrase or URL; store failures raise
// through ovex_error_to_pyerr (OvexAuthorityError "StoreError: ovex error
// (fingerprint=...)"), the SQL constructor's as RuntimeError with
// credentials masked.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "ovex/store/filesystem_store.hpp"
#include "ovex/store/memory_store.hpp"
#include "ovex/store/sqlx_store.hpp"

namespace quorvel::python {

struct OvexMemoryStoreClass {
  using Value = std::shared_ptr<ovex::store::MemoryStore>;
  static constexpr const char* kName = "OvexMemoryStore";
  static frame::ClassSpec spec();
};
using PyOvexMemoryStore = frame::Class<OvexMemoryStoreClass>;

struct OvexFilesystemStoreClass {
  using Value = std::shared_ptr<ovex::store::FilesystemStore>;
  static constexpr const char* kName = "OvexFilesystemStore";
  static frame::ClassSpec spec();
};
using PyOvexFilesystemStore = frame::Class<OvexFilesystemStoreClass>;

struct OvexSqlxStoreClass {
  using Value = std::shared_ptr<ovex::store::SqlxStore>;
  static constexpr const char* kName = "OvexSqlxStore";
  static frame::ClassSpec spec();
};
using PyOvexSqlxStore = frame::Class<OvexSqlxStoreClass>;

// OvexMemoryStore, OvexFilesystemStore, OvexSqlxStore.
bool add_store_classes(PyObject* module);

}  // namespace quorvel::python
