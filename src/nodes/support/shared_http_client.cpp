/*
 * Finds the io_context behind an executor and hands out the HTTP client stored in it as an asio
 * service. The service is created on first use and builds its client on the first request, giving
 * it the process-wide connection pool. Callers get a plain pointer that they do not own and that
 * ends with the io_context.
 */
#include "nodes/support/shared_http_client.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>

#include "common/async/io_context_of.hpp"

namespace quorvel::nodes {

namespace {

namespace asio = boost::asio;

// Never destroyed: clients of io_contexts torn down at exit may still give
// their sets back.
const std::shared_ptr<net::ConnectionPool>& process_connections() {
  static const auto* pool = new std::shared_ptr<net::ConnectionPool>(net::make_connection_pool());
  return *pool;
}

// Holds the client of its io_context; shut down (and so the client
// destroyed) when the io_context is destroyed, before its other services.
class ClientService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  // The downcast holds because shared_http_client, which installs this service, starts from an
  // io_context.
  explicit ClientService(asio::execution_context& owner)
      : asio::execution_context::service(owner), io_(static_cast<asio::io_context&>(owner)) {}

  net::HttpClient* client() {
    std::lock_guard lock(mutex_);
    // Built under the lock, so threads asking at the same moment share one client.
    if (!client_) {
      net::ClientOptions options;
      options.connections = process_connections();
      client_ = std::make_unique<net::HttpClient>(io_, std::move(options));
    }
    return client_.get();
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mutex_);
    client_.reset();
  }

  asio::io_context& io_;
  std::mutex mutex_;
  std::unique_ptr<net::HttpClient> client_;
};

asio::io_context* find_io_context(const asio::any_io_executor& ex) { return common::async::io_context_of(ex); }

}  // namespace

asio::io_context* io_context_of(const asio::any_io_executor& executor) { return find_io_context(executor); }

net::HttpClient* shared_http_client(const asio::any_io_executor& executor) {
  asio::io_context* io = find_io_context(executor);
  if (io == nullptr) return nullptr;
  // The cast selects the execution_context form of use_service, matching the service's
  // constructor; later calls for the same io_context find the existing service.
  return asio::use_service<ClientService>(static_cast<asio::execution_context&>(*io)).client();
}

Result<net::HttpClient*, core::NodeError> execution_http_client(const boost::asio::any_io_executor& executor) {
  net::HttpClient* client = shared_http_client(executor);
  if (client == nullptr) {
    return Err(core::NodeError::execution_failed("failed to build HTTP client: the execution runs on no io_context"));
  }
  return client;
}

}  // namespace quorvel::nodes
