/*
 * Awaits the inner service and then sets the header on its finished answer, which is why the
 * layer's value wins over one set further in.
 */
#include "vorda/middleware/stack/response_header_layer.hpp"

#include <memory>
#include <utility>

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

asio::awaitable<Response> serve_with_header(std::shared_ptr<const net::Header> header,
                                            std::shared_ptr<const Service> inner, Request request) {
  Response response = co_await (*inner)(std::move(request));
  response.set_header(header->name, header->value);
  co_return response;
}

}  // namespace

Layer override_response_header_layer(net::Header header) {
  // One immutable copy of the header serves all wrapped services and requests; each call copies
  // only the pointer.
  auto shared = std::make_shared<const net::Header>(std::move(header));
  return [shared = std::move(shared)](Service inner) -> Service {
    return [shared, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_with_header(shared, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
