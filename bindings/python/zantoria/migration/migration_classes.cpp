// Migration (getters, repr) and MigrationManager (construction, table_name,
// repr, and the method table whose bodies are in migration_operations.cpp).
#include "zantoria/migration/migration_classes.hpp"

#include <string>
#include <utility>

#include "bridge/process_runtimes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "zantoria/migration/migration_operations.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using CoreMigration = ::quorvel::zantoria::migration::Migration;
using CoreManager = ::quorvel::zantoria::migration::MigrationManager;
using frame::read_shared;

PyObject* string_list(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}

PyObject* migration_version(PyObject* self) {
  return read_shared<PyMigration>(self, [](const CoreMigration& m) { return frame::str(m.version); });
}
PyObject* migration_description(PyObject* self) {
  return read_shared<PyMigration>(self, [](const CoreMigration& m) { return frame::str(m.description); });
}
PyObject* migration_up_sql(PyObject* self) {
  return read_shared<PyMigration>(self, [](const CoreMigration& m) { return string_list(m.up_sql); });
}
PyObject* migration_down_sql(PyObject* self) {
  return read_shared<PyMigration>(self, [](const CoreMigration& m) { return string_list(m.down_sql); });
}
PyObject* migration_checksum(PyObject* self) {
  return read_shared<PyMigration>(self, [](const CoreMigration& m) { return frame::str(m.checksum); });
}
PyObject* migration_applied_at(PyObject* self) {
  return read_shared<PyMigration>(self, [](const CoreMigration& m) {
    return m.applied_at ? frame::str(m.applied_at->to_rfc3339_offset()) : frame::none();
  });
}

PyObject* migration_repr(PyObject* self) {
  return read_shared<PyMigration>(self, [](const CoreMigration& m) {
    std::string out = "Migration(version=";
    frame::append_debug_quoted(out, m.version);
    out += ", description=";
    frame::append_debug_quoted(out, m.description);
    out += m.applied_at ? ", applied=true)" : ", applied=false)";
    return frame::str(out);
  });
}

PyGetSetDef kMigrationGetSets[] = {
    frame::getter<&migration_version>("version", "The unique version identifier."),
    frame::getter<&migration_description>("description", "Human-readable description of the migration."),
    frame::getter<&migration_up_sql>("up_sql", "SQL statements to apply (move forward)."),
    frame::getter<&migration_down_sql>("down_sql", "SQL statements to revert (roll back)."),
    frame::getter<&migration_checksum>("checksum", "SHA-256 checksum of the up_sql statements."),
    frame::getter<&migration_applied_at>("applied_at",
                                         "When this migration was applied (RFC 3339 string), or None if pending."),
    frame::end_of_getsets(),
};

PyType_Slot kMigrationSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&migration_repr>)},
    {0, nullptr},
};

constexpr frame::Signature kManagerNewSig{"MigrationManager.__new__()", {}, 0};

PyObject* manager_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kManagerNewSig, args, nargs, kwnames)) return nullptr;
  // The manager's work waits only on the database, as the database objects'
  // does.
  auto runtime = process_runtime_guard(ProcessRuntime::Database, "failed to create the asynchronous runtime: ");
  if (!runtime) return nullptr;
  return PyMigrationManager::create_in(
      type, MigrationManagerState{std::move(*runtime), std::make_shared<const CoreManager>()});
}

PyObject* manager_table_name(PyObject* self) {
  return read_shared<PyMigrationManager>(self,
                                         [](const MigrationManagerState& s) { return frame::str(s.manager->table()); });
}

PyObject* manager_repr(PyObject* self) {
  return read_shared<PyMigrationManager>(self, [](const MigrationManagerState& s) {
    std::string out = "MigrationManager(table=";
    frame::append_debug_quoted(out, s.manager->table());
    out += ")";
    return frame::str(out);
  });
}

PyMethodDef kManagerMethods[] = {
    frame::method<&manager_generate_migration>("generate_migration", kGenerateMigrationSig, kGenerateMigrationDoc),
    frame::method<&manager_apply>("apply", kApplySig, kApplyDoc),
    frame::method<&manager_rollback>("rollback", kRollbackSig, kRollbackDoc),
    frame::method<&manager_list_applied>("list_applied", kListAppliedSig, kListAppliedDoc),
    frame::method<&manager_status>("status", kStatusSig, kStatusDoc),
    frame::end_of_methods(),
};

PyGetSetDef kManagerGetSets[] = {
    frame::getter<&manager_table_name>("table_name", "The name of the tracking table"),
    frame::end_of_getsets(),
};

PyType_Slot kManagerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&manager_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec MigrationClass::spec() {
  return {"builtins.Migration",
          "A single schema migration with up/down SQL and metadata.\n\n"
          "Attributes:\n"
          "    version (str): unique version identifier\n"
          "    description (str): human-readable summary of the changes\n"
          "    up_sql (list[str]): statements that apply the migration\n"
          "    down_sql (list[str]): statements that revert it\n"
          "    checksum (str): SHA-256 checksum of the up_sql\n"
          "    applied_at (str or None): RFC 3339 time it was applied, None while pending\n\n"
          "Made by MigrationManager.generate_migration and MigrationManager.list_applied;\n"
          "Python code cannot create or change one.",
          nullptr, kMigrationGetSets, kMigrationSlots};
}

frame::ClassSpec MigrationManagerClass::spec() {
  return {"builtins.MigrationManager",
          frame::class_doc(
              "MigrationManager", kManagerNewSig,
              "Schema migration manager for the database framework.\n\nCompares the registered ModelDefinition schemas "
              "against the actual database,\ngenerates CREATE TABLE / ALTER TABLE migration steps and tracks "
              "applied\nmigrations in the _quorvel_migrations table of that database.\n\nExample:\n    mgr = "
              "MigrationManager()\n    m = mgr.generate_migration(db)\n    mgr.apply(m, db)\n    "
              "print(mgr.list_applied(db))\n    mgr.rollback(m.version, db)\n\nOn PostgreSQL and SQLite apply and "
              "rollback are atomic: their statements and\nthe tracking row are written in one transaction, so a "
              "failing statement\nleaves nothing applied and nothing recorded. MariaDB commits each DDL\nstatement on "
              "its own: there the statements before a failing one stay\napplied and nothing is recorded."),
          kManagerMethods, kManagerGetSets, kManagerSlots};
}

}  // namespace quorvel::python::zantoria_area
