// Zantoria, the database framework: models and their tables, migrations, a
// record API, generated workflow nodes per model, tenancy, classification
// and provenance, over common's SQL layer (PostgreSQL, MySQL/MariaDB,
// SQLite). This header names its entry points; each has its own header with
// the detail, and src/zantoria/README.md maps the folders.
//
//   auto db = co_await Zantoria::connect(ZantoriaConfig::for_url(url));
//   QV_TRY((*db)->register_model(std::move(user_model)));
//   auto ex = co_await ZantoriaExpress::create_new("sqlite::memory:", true);
//   auto row = co_await (*ex)->create("User", {{"name", Value("ada")}});
//
// Entry points:
//   - Zantoria (connection/zantoria.hpp): the database object; connect opens
//     the pools from a ZantoriaConfig, register_model and create_tables take
//     models, execute_raw* run hand-written statements.
//   - ModelDefinition (model/model.hpp): one table's declaration and DDL.
//   - ZantoriaExpress (express/express.hpp): create, read, update, delete,
//     list, count, bulk, upsert and aggregates on registered models.
//   - ZantoriaExpressSync (express_sync/express_sync.hpp): the blocking
//     record API and its transactions, for synchronous callers.
//   - ZantoriaEngine (engine/engine.hpp): a database object bundled with
//     validation, a read-side classification policy and slow-query tracking.
//   - MigrationManager (migration/manager.hpp): generate, apply and roll
//     back migrations against the live schema.
//   - LazyZantoria (lazy/lazy_zantoria.hpp): connects on first use.
//   - ZantoriaError (error/error.hpp): the one error of the framework.
//
// Threads, ownership and failure rules are those of each entry point's own
// header; nothing here adds state.
#pragma once

#include "zantoria/connection/zantoria.hpp"
#include "zantoria/engine/engine.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express_sync/express_sync.hpp"
#include "zantoria/lazy/lazy_zantoria.hpp"
#include "zantoria/migration/manager.hpp"
#include "zantoria/model/model.hpp"
