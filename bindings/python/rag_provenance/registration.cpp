// Registration of the provenance models on a Zantoria or ZantoriaExpress
// connection, the store's fixed name lists, and its two closed
// vocabularies as Python sees them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/white_space.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "rag_provenance/functions.hpp"
#include "rag_provenance/provenance_call.hpp"
#include "zantoria/provenance/store.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"

namespace quorvel::python::rag_provenance {

namespace prov = ::quorvel::zantoria::provenance;
using ::quorvel::zantoria::Zantoria;
using ::quorvel::zantoria::ZantoriaExpress;

namespace {

constexpr std::string_view kRegistrationFailed = "rag_provenance model registration failed: ";
constexpr std::string_view kGenerationFailed = "rag_provenance migration generation failed: ";
constexpr std::string_view kTableCreateFailed = "rag_provenance table create failed: ";

// Builds a new Python list of str from a container of text items, so a caller that changes the
// list does not touch the store's own names.
PyObject* str_list(const auto& items) {
  return frame::list_of(items, [](const auto& item) { return frame::str(item); });
}

}  // namespace

constexpr frame::Param kZtParams[] = {{"zt"}};
constexpr frame::Signature register_rag_provenance_models_sig{"register_rag_provenance_models()", kZtParams, 1};

// Works in four steps: register the models, stop there unless auto_migrate is on, add missing
// constraints to existing tables, then generate and run the migration. A failure in a later step
// does not unregister the models added in the first.
PyObject* register_rag_provenance_models(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  frame::ExclusiveBorrow hold;
  if (!a.parse(register_rag_provenance_models_sig, args, nargs, kwnames)) return nullptr;
  // The exclusive borrow lasts until the function returns, including the waits in which the
  // interpreter lock is released. Another Python thread that tries to use the same connection
  // meanwhile is refused instead of seeing it half set up.
  ZantoriaState* state = arg_exclusive<PyZantoria>(a[0], ZantoriaClass::kName, "zt", hold);
  if (state == nullptr) return nullptr;
  if (auto registered = ::quorvel::zantoria::provenance_models::register_rag_provenance_models(*state->core);
      !registered) {
    return raise_failed(PyExc_RuntimeError, kRegistrationFailed, registered.error().to_string());
  }
  if (!state->core->config().auto_migrate) return frame::none();

  // Tables already there first: the migration below adds missing tables and
  // columns, never a missing constraint.
  auto completed = run_zantoria(
      *state, [db = state->core](Zantoria&) { return prov::add_missing_rag_provenance_constraints(db); });
  // The outer and inner results mean different things. An empty outer one has its Python exception
  // already set and is just passed on; a failed inner one is a store error that still has to be
  // raised.
  if (!completed) return nullptr;
  if (!*completed) return raise_failed(PyExc_RuntimeError, kTableCreateFailed, completed->error().to_string());

  auto generated =
      run_zantoria(*state, [db = state->core](Zantoria&) { return prov::generate_rag_provenance_migration(db); });
  if (!generated) return nullptr;
  if (!*generated) return raise_failed(PyExc_RuntimeError, kGenerationFailed, generated->error().to_string());
  // One statement per wait, the lock taken back in between; what ran stays
  // applied (the generator's statements are not one transaction), and the
  // migration is not recorded: the tables are the store's own.
  for (const std::string& statement : (*generated)->up_sql) {
    std::string_view trimmed = common::trim_white_space(statement);
    // A statement of only spaces and line breaks trims to nothing and is skipped, so no empty SQL
    // is sent.
    if (trimmed.empty()) continue;
    // `trimmed` is only a view into the generated statement, so the operation gets its own string,
    // which it then moves into the call. The closure is therefore good for one run.
    auto ran = run_zantoria(*state, [sql = std::string(trimmed)](Zantoria& db) mutable {
      return db.execute_statement(std::move(sql));
    });
    if (!ran) return nullptr;
    // Ends the loop at the first error: if the third of five statements fails, the fourth and
    // fifth are not sent.
    if (!*ran) return raise_failed(PyExc_RuntimeError, kTableCreateFailed, ran->error().to_string());
  }
  return frame::none();
}

constexpr frame::Param kExpressParams[] = {{"express"}};
constexpr frame::Signature register_rag_provenance_models_express_sig{"register_rag_provenance_models_express()",
                                                                      kExpressParams, 1};

PyObject* register_rag_provenance_models_express(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames) {
  frame::Args<1> a;
  frame::ExclusiveBorrow hold;
  if (!a.parse(register_rag_provenance_models_express_sig, args, nargs, kwnames)) return nullptr;
  // The exclusive borrow covers only access through the Python object. Work that copied
  // `state->express`, as the sweeps do, holds the connection by itself, which is why the use count
  // is tested as well.
  ExpressState* state = arg_exclusive<PyZantoriaExpress>(a[0], ZantoriaExpressClass::kName, "express", hold);
  if (state == nullptr) return nullptr;
  // The registry is shared with every other holder of the express state (a
  // pending coroutine, a transaction, ...): they must not see models appear
  // under them.
  if (state->express.use_count() != 1) {
    // Refused before the first model is added, so the connection is unchanged.
    frame::raise(PyExc_RuntimeError, "cannot register rag_provenance models: ZantoriaExpress is already shared");
    return nullptr;
  }
  for (auto& model : prov::rag_provenance_models()) {
    // A failure here leaves the models already added in the registry and returns before any table
    // is created.
    if (auto added = state->express->add_model(std::move(model)); !added) {
      return raise_failed(PyExc_RuntimeError, kRegistrationFailed, added.error().to_string());
    }
  }
  if (!state->express->handle()->config().auto_migrate) return frame::none();
  auto created = run_express(*state, [](ZantoriaExpress& ex) { return ex.create_tables(); });
  if (!created) return nullptr;
  if (!*created) return raise_failed(PyExc_RuntimeError, kTableCreateFailed, created->error().to_string());
  return frame::none();
}

constexpr frame::Signature rag_provenance_model_names_sig{"rag_provenance_model_names()", {}, 0};

PyObject* rag_provenance_model_names(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(rag_provenance_model_names_sig, args, nargs, kwnames)) return nullptr;
  return str_list(prov::rag_provenance_model_names());
}

constexpr frame::Signature derives_from_edge_fields_sig{"derives_from_edge_fields()", {}, 0};

PyObject* derives_from_edge_fields(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(derives_from_edge_fields_sig, args, nargs, kwnames)) return nullptr;
  return str_list(prov::derives_from_edge_fields());
}

constexpr frame::Param kScopeParams[] = {{"stored", false}};
constexpr frame::Signature cascade_scope_resolve_sig{"cascade_scope_resolve()", kScopeParams, 1};

PyObject* cascade_scope_resolve(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(cascade_scope_resolve_sig, args, nargs, kwnames)) return nullptr;
  std::optional<std::string_view> stored;
  // Without a given value `stored` stays empty, while "" arrives as a present but empty text. The
  // choice of scope is left to the store in both cases.
  if (frame::given(a[0])) {
    std::string_view text;
    if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
    stored = text;
  }
  return frame::str(prov::cascade_scope_resolve(stored));
}

constexpr frame::Param kTierParams[] = {{"tier"}};
constexpr frame::Signature observation_tier_parse_sig{"observation_tier_parse()", kTierParams, 1};

PyObject* observation_tier_parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view tier;
  // The argument is read only after parsing succeeded; either failure leaves its exception set.
  if (!a.parse(observation_tier_parse_sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), tier))
    return nullptr;
  auto parsed = prov::observation_tier_parse(tier);
  // An unknown tier is an answer, not an error: "observed" comes back as text, while "guessed"
  // gives None with no exception set.
  return parsed ? frame::str(*parsed) : frame::none();
}

}  // namespace quorvel::python::rag_provenance
