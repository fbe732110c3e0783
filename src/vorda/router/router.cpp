/*
 * Matches a request's path against a tree of route templates and runs the service for its method.
 * Registration parses a template into pieces, walks or grows the tree, and stores services in an
 * endpoint, which is also listed in the order added. call() splits the path in the same way,
 * searches the tree, then picks a service, the 405 answer or a fallback. Layers wrap the services
 * that exist when they are applied, so the order of route, layer and fallback calls matters.
 */
#include "vorda/router/router.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "common/percent_decode.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

// Indexed by the value of HttpMethod, and parse_method casts an index back, so the order must be
// that of the enum. Elsewhere services[0] stands for GET.
constexpr std::array<std::string_view, kHttpMethodCount> kMethodNames{"GET",   "POST", "PUT",    "DELETE",
                                                                      "PATCH", "HEAD", "OPTIONS"};

using SharedService = std::shared_ptr<const Service>;

SharedService share(Service service) { return std::make_shared<const Service>(std::move(service)); }

// Makes a new service and leaves `inner` alone. Routers that were merged or nested share services
// by pointer, so layering one of them does not alter the other.
SharedService wrap(const Layer& layer, const SharedService& inner) { return share(layer(*inner)); }

// One piece of a route template.
struct Piece {
  // A Literal matches one piece by its text, a Capture one non-empty piece, a Rest all that
  // remains of the path.
  enum class Kind { Literal, Capture, Rest } kind = Kind::Literal;
  std::string text;  // the literal, or the capture's name
};

// Cuts the path at each slash and classifies the pieces: "/users/{id}/files/{*rest}" gives Literal
// users, Capture id, Literal files, Rest rest. An empty piece is a Literal with empty text, so
// "/a/" has two pieces and is a different route from "/a".
Result<std::vector<Piece>, VordaError> parse_template(std::string_view path) {
  const auto refuse = [&](std::string_view why) {
    return Err(VordaError::route_conflict("invalid route path " + std::string(path) + ": " + std::string(why)));
  };
  if (path.empty() || path.front() != '/') return refuse("it must begin with \"/\"");
  std::vector<Piece> pieces;
  // No pieces at all, so the endpoint of "/" sits on the tree's root node.
  if (path == "/") return pieces;
  std::set<std::string, std::less<>> names;
  std::size_t at = 1;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string_view text = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    Piece piece;
    if (!text.empty() && text.front() == '{') {
      // At least three characters, so "{}" is refused here and name.front() below has a character
      // to read.
      if (text.size() < 3 || text.back() != '}') return refuse("a capture is a whole piece: {name}");
      std::string_view name = text.substr(1, text.size() - 2);
      piece.kind = Piece::Kind::Capture;
      if (name.front() == '*') {
        piece.kind = Piece::Kind::Rest;
        name.remove_prefix(1);
        if (slash != std::string_view::npos) return refuse("{*name} must be the last piece");
      }
      // Catches "{*}", whose name is empty once the star is removed, and stray marks such as
      // "{a*}".
      if (name.empty() || name.find_first_of("{}*") != std::string_view::npos) return refuse("a capture needs a name");
      // Request::param gives the first capture of a name, so a second one in the same template
      // could not be reached.
      if (!names.emplace(name).second) return refuse("capture name " + std::string(name) + " given twice");
      piece.text = std::string(name);
    } else {
      if (text.find_first_of("{}") != std::string_view::npos) return refuse("a capture is a whole piece: {name}");
      piece.text = std::string(text);
    }
    pieces.push_back(std::move(piece));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return pieces;
}

// A nested route's path: after a prefix ending in "/" the route's path
// loses its leading slashes ("/admin/" + "/users" is "/admin/users");
// otherwise "/" is the prefix itself and any other path follows it.
std::string join(std::string_view prefix, std::string_view path) {
  // "/api" with "/users" gives "/api/users"; "/api" with "/" gives "/api".
  std::string out(prefix);
  if (!out.empty() && out.back() == '/') {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    out += path;
  } else if (path != "/") {
    out += path;
  }
  if (out.empty()) out = "/";
  return out;
}

// The prefix an unmatched path must lie under for a nested fallback.
std::string fallback_prefix(std::string_view prefix) {
  // "/admin/" becomes "/admin". Router::call looks for a "/" right after the prefix, so the stored
  // form must not end in one; "/" alone is the exception it tests for.
  std::string out(prefix);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (out.empty()) out = "/";
  return out;
}

}  // namespace

std::string_view method_name(HttpMethod method) noexcept {
  const auto i = static_cast<std::size_t>(method);
  return i < kMethodNames.size() ? kMethodNames[i] : std::string_view();
}

// Compared with case, so "get" is no known method and a matched route answers it with its 405
// service.
std::optional<HttpMethod> parse_method(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == name) return static_cast<HttpMethod>(i);
  }
  return std::nullopt;
}

// ---- MethodRouter ----

MethodRouter& MethodRouter::on(HttpMethod method, Service service) {
  // A second call for the same method replaces the first. Layers applied earlier do not wrap a
  // service added here.
  services_[static_cast<std::size_t>(method)] = share(std::move(service));
  return *this;
}

MethodRouter& MethodRouter::layer(const Layer& layer) {
  for (auto& s : services_) {
    if (s) s = wrap(layer, s);
  }
  // Kept as well as applied, because the 405 answer exists only once the route is added; Tree::add
  // wraps it with these.
  layers_.push_back(layer);
  return *this;
}

const Service* MethodRouter::find(HttpMethod method) const noexcept {
  const auto& s = services_[static_cast<std::size_t>(method)];
  return s ? s.get() : nullptr;
}

bool MethodRouter::empty() const noexcept {
  return std::none_of(services_.begin(), services_.end(), [](const auto& s) { return s != nullptr; });
}

// ---- the tree ----

namespace {

// What one template serves. Separate route() calls for the same template fill in different methods
// of the same endpoint.
struct Endpoint {
  std::string template_text;
  std::array<SharedService, kHttpMethodCount> services{};
  SharedService not_allowed;  // the 405 answer, under the route's layers

  std::string allow() const {
    std::string out;
    for (std::size_t i = 0; i < services.size(); ++i) {
      // HEAD counts as served whenever GET is, matching the choice in Router::call: a route with
      // GET and POST gives "GET,POST,HEAD".
      const bool served = services[i] != nullptr ||
                          (static_cast<HttpMethod>(i) == HttpMethod::Head && services[0] != nullptr);
      if (!served) continue;
      if (!out.empty()) out += ',';
      out += kMethodNames[i];
    }
    return out;
  }
};

// One position in the tree, reached by the pieces before it. All templates that capture at this
// position share the one capture node and therefore its name. A rest-capture needs no child node,
// since nothing may follow it.
struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> capture;
  std::string capture_name;
  std::shared_ptr<Endpoint> rest;  // {*name} as the next piece
  std::string rest_name;
  std::shared_ptr<Endpoint> endpoint;
};

SharedService method_not_allowed(const std::shared_ptr<Endpoint>& endpoint) {
  // The endpoint owns this service, so a shared pointer back to it would form a cycle and neither
  // would be freed. The allow list is built per request and so includes methods added later.
  std::weak_ptr<Endpoint> weak = endpoint;
  return share([weak](Request) -> asio::awaitable<Response> {
    Response r;
    r.status = 405;
    if (auto e = weak.lock()) r.headers.push_back({"allow", e->allow()});
    co_return r;
  });
}

SharedService not_found() {
  return share([](Request) -> asio::awaitable<Response> {
    Response r;
    r.status = 404;
    co_return r;
  });
}

// The path's pieces between slashes, as views into it ("/" has none).
std::vector<std::string_view> split_path(std::string_view path) {
  // Empty pieces are kept, as in parse_template: "/a//b" gives "a", "", "b", and "/a/" gives "a",
  // "". find() needs the pieces to be views into the path itself, because it computes offsets from
  // them.
  std::vector<std::string_view> out;
  if (path.empty() || path == "/") return out;
  std::size_t at = path.front() == '/' ? 1 : 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(at));
      break;
    }
    out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// Text with a malformed escape is kept as it was sent. Decoding comes after the split, so "a%2Fb"
// is one piece and is captured as "a/b".
std::string decoded(std::string_view raw) { return common::percent_decode(raw).value_or(std::string(raw)); }

struct Match {
  const Endpoint* endpoint = nullptr;
  std::vector<PathParam> params;
};

// Literal pieces first, then the capture, then the rest-capture; a branch
// that leads nowhere gives way to the next.
bool find(const Node& node, const std::vector<std::string_view>& pieces, std::size_t i, std::string_view path,
          Match& match) {
  // All pieces are used up, so only a template that ends at this node can match; a node that
  // merely leads to longer templates does not.
  if (i == pieces.size()) {
    if (!node.endpoint) return false;
    match.endpoint = node.endpoint.get();
    return true;
  }
  const std::string_view piece = pieces[i];
  if (auto it = node.literals.find(piece); it != node.literals.end()) {
    if (find(*it->second, pieces, i + 1, path, match)) return true;
  }
  // An empty piece is not captured: "/users/" does not match "/users/{id}".
  if (node.capture && !piece.empty()) {
    match.params.push_back({node.capture_name, decoded(piece)});
    if (find(*node.capture, pieces, i + 1, path, match)) return true;
    // Takes back the capture of a failed branch. With "/{a}/x" and "/{*rest}", the path "/1/y"
    // first records a=1, finds no "y", drops it, and then matches with rest=1/y alone.
    match.params.pop_back();
  }
  if (node.rest) {
    // The rest of the path from this piece on, slashes included.
    const std::size_t from = static_cast<std::size_t>(piece.data() - path.data());
    // For "/static/{*file}" and "/static/css/a.css" the piece "css" starts at offset 8, so the
    // capture is "css/a.css". For "/static/" nothing remains and there is no match.
    const std::string_view rest = path.substr(from);
    if (!rest.empty()) {
      match.params.push_back({node.rest_name, decoded(rest)});
      match.endpoint = node.rest.get();
      return true;
    }
  }
  return false;
}

}  // namespace

// The nodes and the endpoints list hold the same Endpoint objects: matching goes through the
// nodes, while layering, merging and listing go through the list.
struct Router::Tree {
  Node root;
  std::vector<std::shared_ptr<Endpoint>> endpoints;  // in the order added
  SharedService fallback = not_found();
  // Tells a fallback that was set from the default 404. merge() and nest() carry over only one
  // that was set; layering the default leaves this false.
  bool own_fallback = false;
  // Fallbacks of nested routers, by prefix; the longest matching one answers.
  std::vector<std::pair<std::string, SharedService>> nested_fallbacks;

  // The endpoint of `text`, made when new. RouteConflict when the pieces
  // clash with another template's capture names.
  Result<std::shared_ptr<Endpoint>, VordaError> endpoint_for(const std::string& text,
                                                            const std::vector<Piece>& pieces) {
    // Follows the pieces down from the root and creates the nodes that are lacking. "/users/{id}"
    // and "/users/{name}/x" clash, because both captures would need the same node under different
    // names.
    Node* node = &root;
    const auto clash = [&](std::string_view other) {
      return Err(VordaError::route_conflict(text + " differs from a route's capture " + std::string(other) +
                                            " only in its name"));
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      if (p.kind == Piece::Kind::Literal) {
        auto& child = node->literals[p.text];
        if (!child) child = std::make_unique<Node>();
        node = child.get();
      } else if (p.kind == Piece::Kind::Capture) {
        if (!node->capture) {
          node->capture = std::make_unique<Node>();
          node->capture_name = p.text;
        } else if (node->capture_name != p.text) {
          return clash(node->capture_name);
        }
        node = node->capture.get();
      } else {
        if (!node->rest) {
          node->rest_name = p.text;
          node->rest = make_endpoint(text);
        } else if (node->rest_name != p.text) {
          return clash(node->rest_name);
        }
        // Can return from inside the loop because parse_template allows a rest-capture only as the
        // last piece.
        return node->rest;
      }
    }
    if (!node->endpoint) node->endpoint = make_endpoint(text);
    return node->endpoint;
  }

  std::shared_ptr<Endpoint> make_endpoint(const std::string& text) {
    auto e = std::make_shared<Endpoint>();
    e->template_text = text;
    // Set after the shared pointer exists, since the 405 service takes a weak pointer to it.
    e->not_allowed = method_not_allowed(e);
    endpoints.push_back(e);
    return e;
  }

  Result<void, VordaError> add(const std::string& text, const std::array<SharedService, kHttpMethodCount>& services,
                               const std::vector<Layer>& layers) {
    auto pieces = parse_template(text);
    if (!pieces) return Err(std::move(pieces).error());
    auto endpoint = endpoint_for(text, *pieces);
    if (!endpoint) return Err(std::move(endpoint).error());
    Endpoint& e = **endpoint;
    // Must be read before the services are copied in. Only the call that brings the first services
    // wraps the 405 answer, so later calls for the same template do not wrap it again.
    const bool fresh = std::none_of(e.services.begin(), e.services.end(), [](const auto& s) { return s != nullptr; });
    // All methods are checked before one is stored, so a conflict leaves the endpoint's services
    // as they were.
    for (std::size_t i = 0; i < services.size(); ++i) {
      if (services[i] && e.services[i]) {
        return Err(VordaError::route_conflict("method " + std::string(kMethodNames[i]) + " of " + text +
                                              " is given twice"));
      }
    }
    for (std::size_t i = 0; i < services.size(); ++i) {
      if (services[i]) e.services[i] = services[i];
    }
    if (fresh) {
      for (const auto& l : layers) e.not_allowed = wrap(l, e.not_allowed);
    }
    return {};
  }
};

Router::Router() : tree_(std::make_shared<Tree>()) {}

Result<void, VordaError> Router::route(std::string_view path, MethodRouter methods) {
  return tree_->add(std::string(path), methods.services_, methods.layers_);
}

Result<void, VordaError> Router::route(std::string_view path, HttpMethod method, Service service) {
  MethodRouter methods;
  methods.on(method, std::move(service));
  return route(path, std::move(methods));
}

Result<void, VordaError> Router::merge(const Router& other) {
  // The services come with the layers already wrapped around them. A conflict ends the loop, and
  // the routes added before it stay.
  for (const auto& e : other.tree_->endpoints) {
    auto added = tree_->add(e->template_text, e->services, {});
    if (!added) return added;
  }
  // A fallback set on this router wins; the other's is taken only when this one has none of its
  // own.
  if (!tree_->own_fallback && other.tree_->own_fallback) {
    tree_->fallback = other.tree_->fallback;
    tree_->own_fallback = true;
  }
  for (const auto& nested : other.tree_->nested_fallbacks) tree_->nested_fallbacks.push_back(nested);
  return {};
}

Result<void, VordaError> Router::nest(std::string_view prefix, const Router& other) {
  if (prefix.empty() || prefix.front() != '/') {
    return Err(VordaError::route_conflict("invalid nest prefix " + std::string(prefix) + ": it must begin with \"/\""));
  }
  for (const auto& e : other.tree_->endpoints) {
    auto added = tree_->add(join(prefix, e->template_text), e->services, {});
    if (!added) return added;
  }
  // The other's fallback answers only under the prefix, and a default 404 is not recorded, so such
  // paths go on to this router's fallback.
  if (other.tree_->own_fallback) tree_->nested_fallbacks.emplace_back(fallback_prefix(prefix), other.tree_->fallback);
  for (const auto& [p, s] : other.tree_->nested_fallbacks) {
    // Prefixes add up with each level: a fallback at "/admin" nested under "/api" is stored at
    // "/api/admin".
    tree_->nested_fallbacks.emplace_back(fallback_prefix(join(prefix, p)), s);
  }
  return {};
}

Router& Router::fallback(Service service) {
  // Replaces the present fallback together with the layers around it; only layers applied after
  // this call wrap the new one.
  tree_->fallback = share(std::move(service));
  tree_->own_fallback = true;
  return *this;
}

Router& Router::layer(const Layer& layer) {
  // Covers the routes, 405 answers and fallbacks present now. Routes added later stay outside this
  // layer, and of several layers the last applied is the outermost.
  for (auto& e : tree_->endpoints) {
    for (auto& s : e->services) {
      if (s) s = wrap(layer, s);
    }
    e->not_allowed = wrap(layer, e->not_allowed);
  }
  tree_->fallback = wrap(layer, tree_->fallback);
  for (auto& [prefix, s] : tree_->nested_fallbacks) s = wrap(layer, s);
  return *this;
}

std::vector<std::string> Router::templates() const {
  std::vector<std::string> out;
  out.reserve(tree_->endpoints.size());
  for (const auto& e : tree_->endpoints) {
    // Endpoints that hold no service are left out.
    if (std::any_of(e->services.begin(), e->services.end(), [](const auto& s) { return s != nullptr; })) {
      out.push_back(e->template_text);
    }
  }
  return out;
}

asio::awaitable<Response> Router::call(Request request) const {
  // A view into request.target, so each use of it must come before the request is moved into the
  // service below.
  const std::string_view path = request.path();
  Match match;
  const Service* service = nullptr;
  if (find(tree_->root, split_path(path), 0, path, match)) {
    const Endpoint& e = *match.endpoint;
    const auto method = parse_method(request.method);
    if (method) {
      const auto& chosen = e.services[static_cast<std::size_t>(*method)];
      if (chosen) {
        service = chosen.get();
      } else if (*method == HttpMethod::Head && e.services[0]) {
        // HEAD without a service of its own runs the GET one; request.method still says HEAD.
        service = e.services[0].get();
      }
    }
    // Reached for a method the route does not serve and for a name parse_method does not know.
    if (service == nullptr) service = e.not_allowed.get();
    // Set before the service runs, so the layers wrapped around it can read the route and captures
    // too.
    request.matched_route = e.template_text;
    request.params = std::move(match.params);
  } else {
    service = tree_->fallback.get();
    std::size_t best = 0;
    for (const auto& [prefix, s] : tree_->nested_fallbacks) {
      // The prefix must end at a piece boundary: "/api" covers "/api" and "/api/x" but not
      // "/apix".
      const bool under = path.starts_with(prefix) && (path.size() == prefix.size() || prefix == "/" ||
                                                      path[prefix.size()] == '/');
      // The longest prefix wins, so "/api/v1" beats "/api" for "/api/v1/z". Between equal prefixes
      // the one recorded later wins.
      if (under && prefix.size() >= best) {
        best = prefix.size();
        service = s.get();
      }
    }
  }
  // The service is held by a plain pointer into the tree, so the router must stay alive and
  // unaltered until the response is ready.
  co_return co_await (*service)(std::move(request));
}

}  // namespace quorvel::vorda
