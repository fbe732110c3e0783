#include "vorda/router/router_handler.hpp"

#include "common/log.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLogTarget = "quorvel_vorda::server";

// A streamed body goes out chunk by chunk, each as soon as it is given.
class WriterSink final : public BodySink {
 public:
  explicit WriterSink(net::server::ResponseWriter& writer) : writer_(writer) {}
  asio::awaitable<Result<void, net::NetError>> send(std::string_view bytes) override {
    if (auto written = writer_.write(bytes); !written) co_return written;
    co_return co_await writer_.flush();
  }

 private:
  net::server::ResponseWriter& writer_;
};

}  // namespace

asio::awaitable<void> RouterHandler::handle(net::server::ServerRequest& request, net::server::ResponseWriter& writer) {
  Response response = co_await router_->call(Request::from(std::move(request)));
  if (response.websocket) {
    auto accepted = writer.accept_websocket(std::move(response.websocket));
    if (!accepted) common::log::debug(kLogTarget, "WebSocket upgrade refused", {{"error", accepted.error().to_string()}});
    co_return;
  }
  if (response.stream) {
    auto started = co_await writer.start_stream(response.status, std::move(response.headers));
    if (!started) co_return;
    WriterSink sink(writer);
    co_await response.stream(sink);
    (void)co_await writer.finish();
    co_return;
  }
  net::server::ServerResponse out;
  out.status = response.status;
  out.headers = std::move(response.headers);
  out.body = std::move(response.body);
  auto sent = co_await writer.respond(std::move(out));
  if (!sent && (sent.error().kind() == net::NetError::Kind::InvalidHeader ||
                sent.error().kind() == net::NetError::Kind::InvalidRequest)) {
    // A header or status a handler set that the server will not write: say
    // so once rather than leave the client with the server's bare 500.
    common::log::warn(kLogTarget, "response refused by the server", {{"error", sent.error().to_string()}});
    net::server::ServerResponse error;
    error.status = 500;
    (void)co_await writer.respond(std::move(error));
  }
}

}  // namespace quorvel::vorda
