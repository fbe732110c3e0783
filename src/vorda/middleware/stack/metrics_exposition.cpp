/*
 * Looks the recorder up in the slot on each request, so one placed there after the route was
 * registered is rendered without building the service again.
 */
#include "vorda/middleware/stack/metrics_exposition.hpp"

#include <string>

namespace quorvel::vorda {

Service metrics_exposition_service(const common::metrics::RecorderSlot& recorders) {
  return [recorders = &recorders](Request) -> boost::asio::awaitable<Response> {
    const common::metrics::MetricsRecorder* recorder = recorders->get();
    co_return Response::bytes(200, std::string(kPrometheusContentType),
                              recorder == nullptr ? std::string() : recorder->render_prometheus());
  };
}

}  // namespace quorvel::vorda
