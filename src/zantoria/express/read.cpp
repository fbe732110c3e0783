// Read by primary key, with the handle's query cache in front of the read
// pool. The cache holds records as the database gave them, unmasked, under
// keys that carry the tenant; every record leaves masked for the clearance
// its caller had when the read started, whether it came from the cache or
// the database.
#include "zantoria/express/read.hpp"

#include <array>
#include <charconv>
#include <memory>
#include <mutex>

#include "zantoria/express/create.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/express_log.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/nodes/crud/record_id.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;
using core::Value;
using core::ValueMap;

namespace express {

namespace {

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::size_t digits_at = 0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) digits_at = 1;
  if (digits_at == text.size()) return std::nullopt;
  for (std::size_t i = digits_at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // from_chars takes a leading "-" but not "+".
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return out;
}

}  // namespace

Result<Value, ZantoriaError> coerce_primary_key(const ModelDefinition& model, const Value& id) {
  const std::string_view key = model.primary_key_name();
  const FieldDef* field = model.field_by_name(key);
  if (field == nullptr || id.is_null()) return id;
  switch (field->field_type.inner_type().kind()) {
    case FieldType::Kind::Uuid:
      if (id.as_integer() != nullptr) {
        return Err(ZantoriaError::query_build("primary key '" + std::string(key) +
                                              "' is Uuid and cannot accept an integer id (model: '" + model.name +
                                              "')"));
      }
      break;
    case FieldType::Kind::Text:
      if (const auto* i = id.as_integer()) return Value(std::to_string(*i));
      break;
    case FieldType::Kind::Integer:
      if (const auto* s = id.as_string()) {
        if (auto parsed = parse_i64(s->view())) return Value(*parsed);
        return Err(ZantoriaError::query_build("primary key '" + std::string(key) +
                                              "' expects Integer but received string '" + s->str() +
                                              "' which cannot be parsed as i64 (model: '" + model.name + "')"));
      }
      break;
    default: break;
  }
  return id;
}

Result<ReadStatement, ZantoriaError> build_read_statement(const ModelDefinition& model, const Value& coerced_id,
                                                          const std::optional<std::string>& tenant_id,
                                                          bool include_deleted) {
  QV_TRY_ASSIGN(auto select, build_select_by_pk_sql(model, coerced_id, include_deleted));
  QV_TRY_ASSIGN(auto scoped, append_tenant_predicate(model, std::move(select), tenant_id));
  return ReadStatement{render_placeholders(scoped.sql, model.dialect), std::move(scoped.params)};
}

Result<std::optional<cache::QueryCacheKey>, ZantoriaError> read_cache_key(const std::string& namespace_,
                                                                         const ModelDefinition& model,
                                                                         const Value& coerced_id,
                                                                         const std::optional<std::string>& tenant_id) {
  if (coerced_id.as_integer() == nullptr && coerced_id.as_string() == nullptr) {
    return std::optional<cache::QueryCacheKey>();
  }
  QV_TRY_ASSIGN(auto key, cache::QueryCacheKey::for_model(namespace_, model, "read",
                                                          event_payload::format_record_id_for_cache(model.fields, coerced_id),
                                                          tenant_id));
  return std::optional<cache::QueryCacheKey>(std::move(key));
}

}  // namespace express

namespace {

using Found = std::optional<ValueMap>;

// What every read by key of one model without a tenant shares: its SELECT,
// rendered for the dialect, and the decoder of its rows, made from the first
// row read (every row of one statement text has the same columns). Building
// the text costs more than SQLite takes to run it.
struct ReadShape {
  std::string sql;
  mutable std::once_flag decoder_made;
  mutable std::optional<express::RecordDecoder> decoder;
};

// The shapes of the models read last, process-wide; an entry names its model
// by its control block, so a model gone is never mistaken for a new one at
// the same address.
class ReadShapes {
 public:
  std::shared_ptr<const ReadShape> find(const std::shared_ptr<const ModelDefinition>& model, bool include_deleted) {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_) {
      if (e.shape && e.include_deleted == include_deleted && same_owner(e.model, model)) return e.shape;
    }
    return nullptr;
  }
  void keep(const std::shared_ptr<const ModelDefinition>& model, bool include_deleted,
            std::shared_ptr<const ReadShape> shape) {
    std::lock_guard lock(mu_);
    entries_[next_] = Entry{model, include_deleted, std::move(shape)};
    next_ = (next_ + 1) % entries_.size();
  }

 private:
  struct Entry {
    std::weak_ptr<const ModelDefinition> model;
    bool include_deleted = false;
    std::shared_ptr<const ReadShape> shape;
  };
  static bool same_owner(const std::weak_ptr<const ModelDefinition>& a,
                         const std::shared_ptr<const ModelDefinition>& b) noexcept {
    return !a.owner_before(b) && !b.owner_before(a);
  }
  std::mutex mu_;
  std::array<Entry, 16> entries_;
  std::size_t next_ = 0;
};

ReadShapes& read_shapes() {
  static ReadShapes* shapes = new ReadShapes();  // never destroyed: reads may run during exit
  return *shapes;
}

// The statement of one read with its arguments.
struct ReadPlan {
  std::shared_ptr<const ReadShape> shape;
  SqlArguments args;
  const std::string& sql() const noexcept { return shape->sql; }
};

Result<ReadPlan, ZantoriaError> plan_read(const std::shared_ptr<const ModelDefinition>& model_ptr, const Value& id,
                                          const std::optional<std::string>& tenant_id,
                                          const std::optional<express::TenantScope>& pair, std::string_view source,
                                          bool include_deleted) {
  const ModelDefinition& model = *model_ptr;
  std::shared_ptr<const ReadShape> shape = tenant_id ? nullptr : read_shapes().find(model_ptr, include_deleted);
  std::vector<Value> values;
  if (shape) {
    values.push_back(id);
  } else {
    QV_TRY_ASSIGN(auto statement, express::build_read_statement(model, id, tenant_id, include_deleted));
    auto made = std::make_shared<ReadShape>();
    made->sql = std::move(statement.sql);
    values = std::move(statement.values);
    shape = std::move(made);
    if (!tenant_id) read_shapes().keep(model_ptr, include_deleted, shape);
  }
  QV_TRY(express::prove_tenant_scope(source, model.multi_tenant_enabled, pair ? &*pair : nullptr, shape->sql,
                                     express::ScopeProofKind::Sql));
  ReadPlan plan{std::move(shape), SqlArguments(model.dialect)};
  for (const Value& v : values) bind_json_value(plan.args, v);
  return plan;
}

// The binding and row reading of pool->statement, built outside the
// coroutine (g++ 12 mishandles lambda temporaries inside one).
struct BindRead {
  std::shared_ptr<const ReadPlan> plan;
  Result<void, sql::SqlError> operator()(sql::Statement& stmt) const { return plan->args.bind_to(stmt); }
};
struct ReadRow {
  std::shared_ptr<const ModelDefinition> model;
  std::shared_ptr<const ReadPlan> plan;
  Result<Found, sql::SqlError> operator()(sql::Statement& stmt) const {
    auto has = stmt.step();
    if (!has) return Err(std::move(has).error());
    if (!*has) return Found();
    const ReadShape& shape = *plan->shape;
    std::call_once(shape.decoder_made, [&] { shape.decoder.emplace(stmt.row(), *model); });
    ValueMap row = shape.decoder->decode(stmt.row());
    (void)stmt.reset();
    return Found(std::move(row));
  }
};

}  // namespace

namespace {

using ReadOut = Result<std::optional<ValueMap>, ZantoriaError>;

// A read the cache could not answer: what its statement needs and what its
// row goes through afterwards.
struct PendingRead {
  std::shared_ptr<const ModelDefinition> model;
  classification::ReadContext caller;
  std::shared_ptr<cache::InMemoryCacheBackend> cache;
  std::optional<cache::QueryCacheKey> key;
  std::uint64_t epoch = 0;
  std::shared_ptr<const ReadPlan> plan;
};

// Everything of a read by key before its statement: the answer itself when
// the frame refused it or the cache had the row, else the pending read.
struct ReadStart {
  std::optional<ReadOut> answered;
  PendingRead pending;
};

ReadStart start_read(const ZantoriaExpress& ex, const std::string& model_name, const Value& id,
                     const std::optional<std::string>& tenant_id, bool include_deleted) {
  auto refused = [](ZantoriaError e) { return ReadStart{ReadOut(Err(std::move(e))), {}}; };
  auto frame = express::enter(ex, model_name);
  if (!frame) return refused(std::move(frame).error());
  PendingRead p{frame->model, frame->caller, nullptr, std::nullopt, 0, nullptr};
  const ModelDefinition& model = *p.model;
  if (auto ok = express::require_tenant(model, tenant_id); !ok) return refused(std::move(ok).error());
  std::optional<express::TenantScope> pair;
  if (tenant_id) {
    auto checked = express::checked_column_pair(model.tenant_column_name(), *tenant_id);
    if (!checked) return refused(std::move(checked).error());
    pair = std::move(*checked);
  }
  auto coerced = express::coerce_primary_key(model, id);
  if (!coerced) return refused(std::move(coerced).error());

  const std::shared_ptr<Zantoria>& db = ex.handle();
  if (!include_deleted) p.cache = db->query_cache();
  if (p.cache) {
    auto built = express::read_cache_key(db->cache_key(), model, *coerced, tenant_id);
    if (!built) return refused(std::move(built).error());
    p.key = std::move(*built);
  }
  if (p.key) {
    if (auto hit = p.cache->get(*p.key); hit && hit->value.as_object() != nullptr) {
      if (model.multi_tenant_enabled) {
        auto proved = express::prove_tenant_scope(model_name, true, pair ? &*pair : nullptr, p.key->render(),
                                                  express::ScopeProofKind::CacheKey);
        if (!proved) return refused(std::move(proved).error());
      }
      return ReadStart{ReadOut(express::mask_decoded_record(model, *hit->value.as_object(), p.caller)), {}};
    }
    // Noted before the database is read: a write that lands meanwhile and
    // invalidates the model keeps this read's row out of the cache.
    p.epoch = p.cache->invalidation_epoch();
  }
  auto planned = plan_read(p.model, *coerced, tenant_id, pair, model_name, include_deleted);
  if (!planned) return refused(std::move(planned).error());
  p.plan = std::make_shared<const ReadPlan>(std::move(*planned));
  return ReadStart{std::nullopt, std::move(p)};
}

// The statement's row (or its failure) as the read's answer; a found row
// fills the cache first.
ReadOut finish_read(const PendingRead& p, const std::string& model_name, Result<Found, sql::SqlError> row) {
  if (!row) return Err(ZantoriaError::database(std::move(row).error()));
  if (!*row) return ReadOut(std::nullopt);
  if (p.key) {
    // A concurrent reader may have filled the slot since the lookup: its
    // entry stays, and this read returns its own row.
    const auto filled = p.cache->fill_unless_invalidated(*p.key, Value(**row), p.epoch);
    if (filled.kind == cache::SetIfOutcome::Kind::AlreadyPresent) express::debug_cache_slot_populated(model_name);
  }
  return ReadOut(express::mask_decoded_record(*p.model, std::move(**row), p.caller));
}

}  // namespace

boost::asio::awaitable<Result<std::optional<ValueMap>, ZantoriaError>> ZantoriaExpress::read(
    std::string model_name, Value id, express::ReadOptions options) {
  ReadStart start = start_read(*this, model_name, id, options.tenant_id, options.include_deleted);
  if (start.answered) co_return std::move(*start.answered);
  const PendingRead& p = start.pending;
  std::shared_ptr<sql::Pool> pool = db_->read_pool();
  std::string text = p.plan->sql();
  BindRead bind{p.plan};
  ReadRow read{p.model, p.plan};
  auto row = co_await pool->statement(std::move(text), std::move(bind), std::move(read));
  co_return finish_read(p, model_name, std::move(row));
}

Result<std::optional<ValueMap>, ZantoriaError> ZantoriaExpress::read_here(const std::string& model_name,
                                                                          const Value& id,
                                                                          const express::ReadOptions& options) {
  ReadStart start = start_read(*this, model_name, id, options.tenant_id, options.include_deleted);
  if (start.answered) return std::move(*start.answered);
  const PendingRead& p = start.pending;
  BindRead bind{p.plan};
  ReadRow read{p.model, p.plan};
  return finish_read(p, model_name, db_->read_pool()->statement_here(p.plan->sql(), bind, read));
}

}  // namespace quorvel::zantoria
