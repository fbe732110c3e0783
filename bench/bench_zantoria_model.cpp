// The model layer's hot texts: the CREATE TABLE statements of a 20-field
// model on PostgreSQL, and masking one 20-field record at the Public
// clearance. bench/bench_zantoria_model.py runs this program and sets its
// figures beside SQLAlchemy's CreateTable compile and a Python dict
// comprehension applying the same masks.
#include <benchmark/benchmark.h>

#include <string>

#include "zantoria/classification/masking.hpp"
#include "zantoria/model/model.hpp"

namespace {

namespace z = quorvel::zantoria;
using quorvel::core::Value;
using DC = z::DataClassification;

// id, then 19 fields cycling through the column types, some unique,
// indexed or nullable, as a typical table has them.
z::ModelDefinition ddl_model() {
  auto m = z::ModelDefinition::create("Wide", "wide_table").value();
  m = std::move(m).field("id", z::FieldType::integer(), z::FieldOptions().primary_key()).value();
  const z::FieldType types[] = {z::FieldType::text(), z::FieldType::integer(), z::FieldType::float_(),
                                z::FieldType::boolean(), z::FieldType::timestamp()};
  for (int i = 1; i < 20; ++i) {
    z::FieldOptions o;
    if (i % 3 == 0) o.nullable();
    if (i % 7 == 0) o.unique();
    if (i % 5 == 0) o.index();
    m = std::move(m).field("col_" + std::to_string(i), types[i % 5], o).value();
  }
  m.dialect = z::DatabaseDialect::Postgres;
  return m;
}

// 20 text fields: the key, then in turn Public, PII redacted, GDPR last
// four, Sensitive encrypted.
z::ModelDefinition mask_model() {
  auto m = z::ModelDefinition::create("Person", "people").value();
  m = std::move(m).field("id", z::FieldType::integer(), z::FieldOptions().primary_key()).value();
  for (int i = 1; i < 20; ++i) {
    z::FieldOptions o;
    switch (i % 4) {
      case 0: o.classification(DC::Public); break;
      case 1: o.classification(DC::PII).masking(z::MaskingStrategy::Redact); break;
      case 2: o.classification(DC::GDPR).masking(z::MaskingStrategy::LastFour); break;
      default: o.classification(DC::Sensitive).masking(z::MaskingStrategy::Encrypt); break;
    }
    m = std::move(m).field("f" + std::to_string(i), z::FieldType::text(), o).value();
  }
  m.index_fields();  // as registration leaves it
  return m;
}

Value mask_record() {
  quorvel::core::ValueMap rec;
  rec.insert("id", Value(42));
  for (int i = 1; i < 20; ++i) rec.insert("f" + std::to_string(i), Value("value-number-" + std::to_string(i * 1111)));
  return Value(std::move(rec));
}

void BM_CreateTable20Fields(benchmark::State& state) {
  const auto m = ddl_model();
  for (auto _ : state) {
    auto ddl = z::build_create_table_sql(m);
    benchmark::DoNotOptimize(ddl);
  }
}
BENCHMARK(BM_CreateTable20Fields);

void BM_MaskRecord20Fields(benchmark::State& state) {
  const auto m = mask_model();
  const auto rec = mask_record();
  const z::classification::ReadContext ctx{DC::Public};
  for (auto _ : state) {
    auto shown = z::classification::apply_read_classification(m, rec, ctx);
    benchmark::DoNotOptimize(shown);
  }
}
BENCHMARK(BM_MaskRecord20Fields);

}  // namespace

BENCHMARK_MAIN();
