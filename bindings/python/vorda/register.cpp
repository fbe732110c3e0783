#include "vorda/register.hpp"

#include "vorda/config_classes.hpp"
#include "vorda/engine_classes.hpp"
#include "vorda/handler_meta_classes.hpp"
#include "vorda/prepared_classes.hpp"
#include "vorda/registry_classes.hpp"
#include "vorda/vorda_class.hpp"
#include "vorda/ws_classes.hpp"

namespace quorvel::python {

namespace {

using namespace platform;

using AddClass = bool (*)(PyObject*);

// The platform's classes in their fixed order, which is their order in the
// module's __all__; the exception classes come last, each after its base.
// A commented row is a class not built yet, kept at its place.
constexpr AddClass kVordaClasses[] = {
    &frame::add_class<VordaClass>,
    // _VordaOverride
    &frame::add_class<VordaConfigClass>,
    &frame::add_class<HandlerParamClass>,
    &frame::add_class<PresetClass>,
    // JwtConfig
    // JwtClaims
    // ApiKeyConfig
    // RbacConfig
    // AuthRateLimitConfig
    // VordaAuthPlugin
    // MiddlewareConfig
    // McpServer
    &frame::add_class<PluginManagerClass>,
    // EventBus
    &frame::add_class<WorkflowRegistryClass>,
    // EntAuthConfig
    // CsrfConfig
    // AuditMiddlewareConfig
    // MetricsConfig
    // MetricsStore
    // EnterpriseSecurityHeadersConfig
    // ErrorHandlerConfig
    // EnterpriseMiddlewareConfig
    // K8sProbeConfig
    // K8sProbeState
    &frame::add_class<OpenApiGeneratorClass>,
    &frame::add_class<HandlerInfoClass>,
    &frame::add_class<VordaEngineClass>,
    &frame::add_class<VordaEngineBuilderClass>,
    &frame::add_class<BackgroundServiceRegistryClass>,
    // HealthStatus
    // ComponentHealth
    // HealthReport
    // HealthMonitorConfig
    // HealthMonitor
    // SessionStore
    // SessionLease
    // AuthorityProjection
    &frame::add_class<VordaRouterClass>,
    &frame::add_class<HttpMethodClass>,
    // AuthGuard
    // MonitoringConfig
    &frame::add_class<VordaSchedulerClass>,
    // SessionConfig
    &frame::add_class<WsBroadcasterClass>,
    &frame::add_class<WsMessageClass>,
    // RateLimitConfig
    // McpAuthenticator
    // HttpClient
    // HttpResponse
    // ServiceClient
    // JsonServiceClient
    // ServiceRegistry
    // LoadBalancer
    //
    // The exception classes:
    // VordaError
    // NotFoundError
    // ValidationError
    // VordaPermissionError
    // ConflictError
    // UnauthorizedError
    // HttpClientError
    // StaleSessionError
    // SessionCustodyHeldError
    // ForgedProjectionError
    // ProjectionNotBoundError
    // AuthorityRecordMismatchError
    // AuthorityCapacityError
    // ServiceClientError
    // ServiceClientHttpError
    // ServiceClientHttpStatusError
    // ServiceClientSerializeError
    // ServiceClientDeserializeError
    // ServiceClientInvalidPathError
    // ServiceClientInvalidHeaderError
};

}  // namespace

bool register_vorda(PyObject* module) {
  for (AddClass add : kVordaClasses) {
    if (!add(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python
