// Migration and MigrationManager: schema migrations of a Zantoria database
// from Python.
//
// A Migration owns a copy of one framework migration record and never
// changes; it has no Python constructor (generate_migration and
// list_applied make them). A MigrationManager owns the framework's manager
// (which keeps only the tracking table's name) and the handle of the
// database runtime, on which each of its methods runs its database work
// with the interpreter lock released. The database object passed to a
// method is held shared for the call; the manager itself is only read, so
// any number of threads may use one manager at once.
//
// Everything here needs the interpreter lock.
//
// The tracking table's version is VARCHAR(255) on MariaDB, which refuses a
// TEXT primary key. apply and rollback are one transaction on PostgreSQL and
// SQLite; MariaDB commits each DDL statement, so it keeps those before a
// failing one.
#pragma once

#include <Python.h>

#include <memory>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "zantoria/migration/manager.hpp"

namespace quorvel::python::zantoria_area {

struct MigrationClass {
  using Value = ::quorvel::zantoria::migration::Migration;
  static constexpr const char* kName = "Migration";
  static frame::ClassSpec spec();
};
using PyMigration = frame::Class<MigrationClass>;

// The database runtime's handle owns nothing: an operation left running by
// an interrupted wait finishes there after the object is gone.
struct MigrationManagerState {
  GuardedRuntime runtime;
  // Shared with every running operation, which may outlive the object.
  std::shared_ptr<const ::quorvel::zantoria::migration::MigrationManager> manager;
};

struct MigrationManagerClass {
  using Value = MigrationManagerState;
  static constexpr const char* kName = "MigrationManager";
  static frame::ClassSpec spec();
};
using PyMigrationManager = frame::Class<MigrationManagerClass>;

}  // namespace quorvel::python::zantoria_area
