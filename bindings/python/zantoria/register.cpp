#include "zantoria/register.hpp"

#include <iterator>
#include <string>

#include "frame/exceptions.hpp"
#include "frame/frame.hpp"
#include "zantoria/express/aggregate_classes.hpp"
#include "zantoria/classification/caller_clearance.hpp"
#include "zantoria/classification/classification_classes.hpp"
#include "zantoria/classification/classification_functions.hpp"
#include "zantoria/fabric/data_fabric_class.hpp"
#include "zantoria/inspector/debug_agent_class.hpp"
#include "zantoria/error/error_enhancer_class.hpp"
#include "zantoria/express/express_call.hpp"
#include "zantoria/express_sync/express_sync_class.hpp"
#include "zantoria/model/field_classes.hpp"
#include "zantoria/express/filter_classes.hpp"
#include "zantoria/inspector/inspector_class.hpp"
#include "zantoria/connection/lazy_zantoria_class.hpp"
#include "zantoria/monitor/leak_classes.hpp"
#include "zantoria/monitor/logging_config_class.hpp"
#include "zantoria/migration/migration_classes.hpp"
#include "zantoria/model/model_definition_class.hpp"
#include "zantoria/monitor/pool_monitor_classes.hpp"
#include "zantoria/connection/pool_size_classes.hpp"
#include "zantoria/tenancy/query_interceptor_class.hpp"
#include "zantoria/monitor/query_statistics_classes.hpp"
#include "zantoria/classification/retention_classes.hpp"
#include "zantoria/inspector/schema_cache_class.hpp"
#include "zantoria/validation/validation_classes.hpp"
#include "zantoria/validation/validator_classes.hpp"
#include "zantoria/validation/strict_mode_class.hpp"
#include "zantoria/tenancy/tenant_context_class.hpp"
#include "zantoria/express_sync/transaction_sync_class.hpp"
#include "zantoria/transaction/transaction_class.hpp"
#include "zantoria/express/write_scope_class.hpp"
#include "zantoria/engine/zantoria_engine_classes.hpp"
#include "zantoria/connection/zantoria_class.hpp"
#include "zantoria/connection/zantoria_config_class.hpp"

namespace quorvel::python {

namespace {

// One name of the area and what adds it to the module.
struct AreaRow {
  const char* name;
  bool (*add)(PyObject* module);
};

template <frame::ExceptionId Id>
bool add_exception_row(PyObject* module) {
  return frame::add_exception(module, Id);
}

// The area's names in registration order, which is their order in the
// module's __all__: the classes, then the module functions, then the two
// exceptions. Fill a row's adder when its class or function exists; never
// move a row.
constexpr AreaRow kRows[] = {
    // Classes.
    {"PoolSize", &add_pool_size_class},
    {"PoolMetrics", &frame::add_class<zantoria_area::PoolMetricsClass>},
    {"Zantoria", &frame::add_class<ZantoriaClass>},
    {"ZantoriaConfig", &frame::add_class<ZantoriaConfigClass>},
    {"ModelDefinition", &frame::add_class<zantoria_area::ModelDefinition>},
    {"FieldType", &frame::add_class<zantoria_area::FieldTypeClass>},
    {"FieldDef", &frame::add_class<zantoria_area::FieldDefClass>},
    {"FilterCondition", &frame::add_class<FilterConditionClass>},
    {"ZantoriaTransaction", &frame::add_class<ZantoriaTransactionClass>},
    {"TenantContext", &frame::add_class<TenantContextClass>},
    {"WriteScope", &frame::add_class<WriteScopeClass>},
    {"QueryInterceptor", &frame::add_class<QueryInterceptorClass>},
    {"ZantoriaInspector", &frame::add_class<ZantoriaInspectorClass>},
    {"AggregateOp", &frame::add_class<AggregateOpClass>},
    {"AggregateSpec", &frame::add_class<AggregateSpecClass>},
    {"ZantoriaExpress", &frame::add_class<ZantoriaExpressClass>},
    {"ZantoriaExpressSync", &frame::add_class<ZantoriaExpressSyncClass>},
    {"ZantoriaTransactionSync", &frame::add_class<ZantoriaTransactionSyncClass>},
    {"Migration", &frame::add_class<zantoria_area::MigrationClass>},
    {"MigrationManager", &frame::add_class<zantoria_area::MigrationManagerClass>},
    {"LoggingConfig", &frame::add_class<zantoria_area::LoggingConfigClass>},
    {"SchemaCache", &frame::add_class<zantoria_area::SchemaCacheClass>},
    {"StrictMode", &frame::add_class<StrictModeClass>},
    {"ValidationLayer", &frame::add_class<zantoria_area::ValidationLayerClass>},
    {"ErrorEnhancer", &frame::add_class<ErrorEnhancerClass>},
    {"DebugAgent", &frame::add_class<DebugAgentClass>},
    {"FieldValidationError", &frame::add_class<zantoria_area::FieldValidationErrorClass>},
    {"EmailValidator", &frame::add_class<zantoria_area::EmailValidatorClass>},
    {"UrlValidator", &frame::add_class<zantoria_area::UrlValidatorClass>},
    {"UuidValidator", &frame::add_class<zantoria_area::UuidValidatorClass>},
    {"PhoneValidator", &frame::add_class<zantoria_area::PhoneValidatorClass>},
    {"LengthValidator", &frame::add_class<zantoria_area::LengthValidatorClass>},
    {"RangeValidator", &frame::add_class<zantoria_area::RangeValidatorClass>},
    {"PatternValidator", &frame::add_class<zantoria_area::PatternValidatorClass>},
    {"DataClassification", &frame::add_class<zantoria_area::DataClassificationClass>},
    {"RetentionPolicy", &frame::add_class<zantoria_area::RetentionPolicyClass>},
    {"MaskingStrategy", &frame::add_class<zantoria_area::MaskingStrategyClass>},
    {"ComplianceTag", &frame::add_class<zantoria_area::ComplianceTagClass>},
    {"RetentionAction", &frame::add_class<zantoria_area::RetentionActionClass>},
    {"DataClassificationPolicy", &frame::add_class<zantoria_area::DataClassificationPolicyClass>},
    {"DataRetentionEnforcer", &frame::add_class<zantoria_area::DataRetentionEnforcerClass>},
    {"QueryStats", &frame::add_class<zantoria_area::QueryStatsClass>},
    {"QueryEngine", &frame::add_class<zantoria_area::QueryEngineClass>},
    {"LazyZantoria", &frame::add_class<zantoria_area::LazyZantoriaClass>},
    {"ZantoriaEngine", &frame::add_class<zantoria_area::ZantoriaEngineClass>},
    {"ZantoriaEngineBuilder", &frame::add_class<zantoria_area::ZantoriaEngineBuilderClass>},
    {"DataFabricEngine", &frame::add_class<DataFabricEngineClass>},
    {"CrossFieldRule", &frame::add_class<zantoria_area::CrossFieldRuleClass>},
    {"CacheStats", &frame::add_class<CacheStatsClass>},
    {"ModelRetentionPolicy", &frame::add_class<zantoria_area::ModelRetentionPolicyClass>},
    {"PoolMonitorHandle", &frame::add_class<zantoria_area::PoolMonitorHandleClass>},
    {"LeakDetector", &frame::add_class<zantoria_area::LeakDetectorClass>},
    {"LeakRecord", &frame::add_class<zantoria_area::LeakRecordClass>},
    {"CheckoutGuard", &frame::add_class<zantoria_area::CheckoutGuardClass>},
    {"_CallerClearanceGuard", &add_caller_clearance_guard_class},
    // Module functions.
    {"apply_read_classification", &add_apply_read_classification},
    {"mask_value", &add_mask_value},
    {"apply_classification_to_record", &add_apply_classification_to_record},
    {"format_record_id_for_event", &add_format_record_id_for_event},
    {"current_caller_clearance", &add_current_caller_clearance},
    {"set_caller_clearance", &add_set_caller_clearance},
    {"reset_caller_clearance", &add_reset_caller_clearance},
    {"with_caller_clearance", &add_with_caller_clearance},
    // Exceptions.
    {"TenantRequiredError", &add_exception_row<frame::ExceptionId::TenantRequiredError>},
    {"RowClassificationRequiredError", &add_exception_row<frame::ExceptionId::RowClassificationRequiredError>},
};
static_assert(std::size(kRows) == 55 + 8 + 2);

}  // namespace

bool register_zantoria(PyObject* module) {
  for (const AreaRow& row : kRows) {
    if (!row.add(module)) return false;
    // A row whose adder adds some other name would put the order out of
    // step with the table without anyone noticing.
    if (PyObject_HasAttrString(module, row.name) != 1) {
      frame::raise(PyExc_RuntimeError, std::string("database area row ") + row.name + " added no such name");
      return false;
    }
  }
  return true;
}

}  // namespace quorvel::python
