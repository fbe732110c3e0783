// ml::register_all(): fills the ML registration lists (ml/core/registration.hpp)
// once per process, at module start-up, before any call from Python.
//
// There are no static initialisers: one table in register_all.cpp names the
// family registration functions in load order, and register_all runs it
// under std::call_once, so a second call (from any thread) adds nothing.
// Each family pushes its records in its own order; since a list reads newest
// first, list_registered_estimators() gives the reverse of the load order.
// The ML binding area calls it first thing in its registration, so the
// module links the ML library (and loads OpenBLAS and oneTBB) only once it
// has ML classes to show.
#pragma once

#include <mutex>
#include <span>

namespace quorvel::ml {

using RegisterFamily = void (*)();

// Runs the family table once per process. Thread-safe.
void register_all();

// The table's rule, for any table and flag: runs every row in order the
// first time `once` is passed, and nothing on later calls.
void register_families_once(std::once_flag& once, std::span<const RegisterFamily> families);

}  // namespace quorvel::ml
