/*
 * Fills a Python module with the platform's classes by walking one constant table of function
 * pointers, each taking the module and answering with a bool. Class rows point at instantiations
 * of frame::add_class, exception rows at a small template that fixes the exception id at compile
 * time, so a single loop serves both kinds. Registration order is simply row order: moving a row
 * moves the class in the module. The ASGI engine and the multipart classes stay out of the table
 * and have entry points of their own. Each entry point returns true when its additions succeeded
 * and false at the first that failed.
 */
#include "vorda/register.hpp"

#include "frame/exceptions.hpp"

#include "vorda/asgi_engine.hpp"
#include "vorda/auth_classes.hpp"
#include "vorda/config_classes.hpp"
#include "vorda/enterprise_classes.hpp"
#include "vorda/engine_classes.hpp"
#include "vorda/event_bus_class.hpp"
#include "vorda/extract/multipart_classes.hpp"
#include "vorda/handler_meta_classes.hpp"
#include "vorda/health_classes.hpp"
#include "vorda/http_client_classes.hpp"
#include "vorda/jwt_classes.hpp"
#include "vorda/mcp_authenticator_class.hpp"
#include "vorda/mcp_server_class.hpp"
#include "vorda/middleware_class.hpp"
#include "vorda/override_class.hpp"
#include "vorda/probe_classes.hpp"
#include "vorda/prepared_classes.hpp"
#include "vorda/registry_classes.hpp"
#include "vorda/service_client_classes.hpp"
#include "vorda/service_registry_classes.hpp"
#include "vorda/session_store_class.hpp"
#include "vorda/settings_classes.hpp"
#include "vorda/vorda_class.hpp"
#include "vorda/ws_classes.hpp"

namespace quorvel::python {

namespace {

using namespace platform;

using AddClass = bool (*)(PyObject*);

// The id is a template argument and not a parameter, so that each id gives a function of its own
// whose type is exactly AddClass. A function taking the id as a second argument could not stand in
// the table beside the add_class rows.
template <frame::ExceptionId E>
bool add_exception(PyObject* module) {
  // The qualified name selects the function of frame that takes the module and the id; the
  // template here shares its name but takes the module alone.
  return frame::add_exception(module, E);
}

// The platform's classes in their fixed order, which is their order in the
// module's __all__; the exception classes come last, each after its base.
// A commented row is a class not built yet, kept at its place.
constexpr AddClass kVordaClasses[] = {
    &frame::add_class<VordaClass>,
    &frame::add_class<VordaOverrideClass>,
    &frame::add_class<VordaConfigClass>,
    &frame::add_class<HandlerParamClass>,
    &frame::add_class<PresetClass>,
    &frame::add_class<JwtConfigClass>,
    &frame::add_class<JwtClaimsClass>,
    &frame::add_class<ApiKeyConfigClass>,
    &frame::add_class<RbacConfigClass>,
    &frame::add_class<AuthRateLimitConfigClass>,
    &frame::add_class<VordaAuthPluginClass>,
    &frame::add_class<MiddlewareConfigClass>,
    &frame::add_class<McpServerClass>,
    &frame::add_class<PluginManagerClass>,
    &frame::add_class<EventBusClass>,
    &frame::add_class<WorkflowRegistryClass>,
    &frame::add_class<EntAuthConfigClass>,
    &frame::add_class<CsrfConfigClass>,
    &frame::add_class<AuditMiddlewareConfigClass>,
    &frame::add_class<MetricsConfigClass>,
    &frame::add_class<MetricsStoreClass>,
    &frame::add_class<EnterpriseSecurityHeadersConfigClass>,
    &frame::add_class<ErrorHandlerConfigClass>,
    &frame::add_class<EnterpriseMiddlewareConfigClass>,
    &frame::add_class<K8sProbeConfigClass>,
    &frame::add_class<K8sProbeStateClass>,
    &frame::add_class<OpenApiGeneratorClass>,
    &frame::add_class<HandlerInfoClass>,
    &frame::add_class<VordaEngineClass>,
    &frame::add_class<VordaEngineBuilderClass>,
    &frame::add_class<BackgroundServiceRegistryClass>,
    &frame::add_class<HealthStatusClass>,
    &frame::add_class<ComponentHealthClass>,
    &frame::add_class<HealthReportClass>,
    &frame::add_class<HealthMonitorConfigClass>,
    &frame::add_class<HealthMonitorClass>,
    &frame::add_class<SessionStoreClass>,
    &frame::add_class<SessionLeaseClass>,
    &frame::add_class<AuthorityProjectionClass>,
    &frame::add_class<VordaRouterClass>,
    &frame::add_class<HttpMethodClass>,
    &frame::add_class<AuthGuardClass>,
    &frame::add_class<MonitoringConfigClass>,
    &frame::add_class<VordaSchedulerClass>,
    &frame::add_class<SessionConfigClass>,
    &frame::add_class<WsBroadcasterClass>,
    &frame::add_class<WsMessageClass>,
    &frame::add_class<RateLimitConfigClass>,
    &frame::add_class<McpAuthenticatorClass>,
    &frame::add_class<HttpClientClass>,
    &frame::add_class<HttpResponseClass>,
    &frame::add_class<ServiceClientClass>,
    &frame::add_class<JsonServiceClientClass>,
    &frame::add_class<ServiceRegistryClass>,
    &frame::add_class<LoadBalancerClass>,
    //
    // The exception classes:
    &add_exception<frame::ExceptionId::VordaError>,
    &add_exception<frame::ExceptionId::NotFoundError>,
    &add_exception<frame::ExceptionId::ValidationError>,
    &add_exception<frame::ExceptionId::VordaPermissionError>,
    &add_exception<frame::ExceptionId::ConflictError>,
    &add_exception<frame::ExceptionId::UnauthorizedError>,
    &add_exception<frame::ExceptionId::HttpClientError>,
    &add_exception<frame::ExceptionId::StaleSessionError>,
    &add_exception<frame::ExceptionId::SessionCustodyHeldError>,
    &add_exception<frame::ExceptionId::ForgedProjectionError>,
    &add_exception<frame::ExceptionId::ProjectionNotBoundError>,
    &add_exception<frame::ExceptionId::AuthorityRecordMismatchError>,
    &add_exception<frame::ExceptionId::AuthorityCapacityError>,
    &add_exception<frame::ExceptionId::ServiceClientError>,
    &add_exception<frame::ExceptionId::ServiceClientHttpError>,
    &add_exception<frame::ExceptionId::ServiceClientHttpStatusError>,
    &add_exception<frame::ExceptionId::ServiceClientSerializeError>,
    &add_exception<frame::ExceptionId::ServiceClientDeserializeError>,
    &add_exception<frame::ExceptionId::ServiceClientInvalidPathError>,
    &add_exception<frame::ExceptionId::ServiceClientInvalidHeaderError>,
};

}  // namespace

// There is no rollback: classes added before a failure stay in the module. If the third row fails,
// the first two classes are already there and the fourth is never tried.
bool register_vorda(PyObject* module) {
  for (AddClass add : kVordaClasses) {
    // Returns at once because the failed row has left the Python error set, and running further
    // rows with an error pending could replace or hide it.
    if (!add(module)) return false;
  }
  // Reached only when each row has succeeded, so true means the whole table is in the module.
  return true;
}

// One class needs no table; the result of add_class is passed on as it is.
bool register_vorda_asgi(PyObject* module) { return frame::add_class<VordaAsgiEngineClass>(module); }

// The && keeps the order and stops early: when UploadFile cannot be added, Multipart is not
// attempted and the first error stays the one reported.
bool register_vorda_extract(PyObject* module) {
  return frame::add_class<platform::UploadFileClass>(module) && frame::add_class<platform::MultipartClass>(module);
}

}  // namespace quorvel::python
