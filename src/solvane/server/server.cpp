// The runtime, the router with its peer check and request log, the connection loop and `serve`.
#include "solvane/server/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "solvane/expo/expo.h"
#include "solvane/graph/babel/babel.h"
#include "solvane/server/assets.h"
#include "solvane/server/handlers.h"
#include "solvane/server/hot.h"
#include "solvane/server/watcher.h"
#include "support/fd.h"

namespace solvane_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::ip::tcp;
using http::Response;

namespace {

// The whole head may be large (a long query still gets its defaults), but no single field and
// not too many of them.
constexpr std::size_t header_limit = 2 * 1024 * 1024;
constexpr std::size_t field_limit = 64 * 1024;
constexpr std::size_t field_count_limit = 1000;
constexpr std::size_t body_limit = 2 * 1024 * 1024;
constexpr auto read_timeout = std::chrono::seconds(60);

// The host of a "host[:port]" authority: a bracketed IPv6 literal keeps its brackets.
std::string_view authority_host(std::string_view authority) {
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool is_ipv4(std::string_view host) {
  boost::system::error_code ec;
  asio::ip::make_address_v4(std::string(host), ec);
  return !ec;
}

bool is_bracketed_ipv6(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  boost::system::error_code ec;
  asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
  return !ec;
}

// The host of an absolute URL ("http://127.0.0.1:8000/page" gives "127.0.0.1"), or none.
std::optional<std::string_view> url_host(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  return authority_host(authority);
}

Response method_not_allowed(std::string_view allow) {
  Response response = Response::empty(405);
  response.headers.emplace_back("Allow", std::string(allow));
  return response;
}

bhttp::response<http::SharedBody> to_beast(Response&& response, unsigned version, bool keep_alive) {
  bhttp::response<http::SharedBody> out;
  out.version(version);
  out.result(response.status);
  for (auto& [name, value] : response.headers) out.insert(name, value);
  out.body() = std::move(response.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

// An answer on a connection that is closed afterwards (a request the server will not read on).
// What the client still sends is discarded for a moment, so that closing with unread input does
// not reset the connection before the client has read the answer.
awaitable<void> write_and_close(beast::tcp_stream& stream, Response response) {
  auto out = to_beast(std::move(response), 11, false);
  boost::system::error_code ec;
  stream.expires_after(read_timeout);
  co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  std::array<char, 16384> sink;
  std::size_t discarded = 0;
  stream.expires_after(std::chrono::seconds(2));
  while (!ec && discarded < 16 * 1024 * 1024) {
    discarded += co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
}

// The connection buffer's allocator: a block of 64 KiB or more (a long request head, a large
// body on its way) is mapped on its own, so that it goes back to the system when the connection
// ends; the heap would keep it (see Runtime::create).
template <class T>
struct HeadAllocator {
  using value_type = T;
  static constexpr std::size_t mapped_from = 64 * 1024;

  HeadAllocator() = default;
  template <class U>
  HeadAllocator(const HeadAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < mapped_from) return static_cast<T*>(::operator new(bytes));
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < mapped_from)
      ::operator delete(block);
    else
      ::munmap(block, bytes);
  }
  template <class U>
  bool operator==(const HeadAllocator<U>&) const noexcept {
    return true;
  }
};

using ConnectionBuffer = beast::basic_flat_buffer<HeadAllocator<char>>;

enum class Head : std::uint8_t { complete, closed, too_large };

// Reads until the buffer holds a whole request head (up to the blank line), checking the size
// of the head and of each of its field lines before Beast parses it (Beast's fields hold at most
// 64 KiB each and throw beyond that).
awaitable<Head> read_head(beast::tcp_stream& stream, ConnectionBuffer& buffer) {
  std::size_t line_start = 0;  // where the line being scanned begins
  std::size_t lines = 0;       // lines ended so far
  for (;;) {
    const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
    for (;;) {
      const std::size_t end = data.find("\r\n", line_start);
      const std::size_t length = (end == std::string_view::npos ? data.size() : end) - line_start;
      // The first line (the request line) may be long; field lines may not.
      if (lines > 0 && length > field_limit) co_return Head::too_large;
      if (end == std::string_view::npos) break;
      if (length == 0 && lines > 0) co_return Head::complete;
      if (++lines > field_count_limit) co_return Head::too_large;
      line_start = end + 2;
    }
    if (data.size() > header_limit) co_return Head::too_large;
    boost::system::error_code ec;
    const std::size_t n =
        co_await stream.async_read_some(buffer.prepare(16384), asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    if (ec) co_return Head::closed;
  }
}

Response body_fault(const boost::system::error_code& ec) {
  if (ec == bhttp::error::body_limit) {
    return Response::text(413, "text/plain; charset=utf-8", "Failed to buffer the request body: length limit exceeded");
  }
  return Response::text(400, "text/plain; charset=utf-8", "Failed to buffer the request body: " + ec.message());
}

// One write per line, of a bounded length: lines of concurrent requests never interleave.
void print_log(const http::Request& head, std::string_view accept, unsigned status) {
  (void)support::write_all(2, log_line(http::terminal_text(head.method_string(), 32),
                                       http::terminal_text(head.target()), http::terminal_text(accept), status));
}

// Connections held at once, against the descriptor limit: past the cap a connection gets 503 and
// is closed, so that one client holding many sockets cannot starve the others (or the builds,
// which open files and start workers).
struct ConnectionCount {
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> refusing{0};
  std::size_t cap = 0;  // none until serve sets it
};

ConnectionCount& connection_count() {
  static ConnectionCount count;
  return count;
}

// Every connection's session holds one of these while it runs.
struct Held {
  Held() { connection_count().open.fetch_add(1); }
  ~Held() { connection_count().open.fetch_sub(1); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

// The answer past the cap: 503, then the connection is closed once the client has had a moment
// to read it (closing over unread input would reset it first).
awaitable<void> refuse_busy(tcp::socket socket) {
  struct Refusing {
    Refusing() { connection_count().refusing.fetch_add(1); }
    ~Refusing() { connection_count().refusing.fetch_sub(1); }
  } refusing;
  beast::tcp_stream stream(std::move(socket));
  static constexpr std::string_view answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 38\r\n"
      "Connection: close\r\nRetry-After: 1\r\n\r\ntoo many connections, try again later\n";
  boost::system::error_code ec;
  stream.expires_after(std::chrono::seconds(2));
  co_await asio::async_write(stream, asio::buffer(answer.data(), answer.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 4096> sink;
  std::size_t discarded = 0;
  while (!ec && discarded < 1024 * 1024)
    discarded += co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

awaitable<void> session(tcp::socket socket, std::shared_ptr<const Router> router) {
  Held held;
  beast::tcp_stream stream(std::move(socket));
  ConnectionBuffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(header_limit);
    // The body limit is chosen once the route is known (the content type of /symbolicate is
    // checked on the head alone).
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    stream.expires_after(read_timeout);
    const Head head = co_await read_head(stream, buffer);
    if (head == Head::too_large) {
      co_await write_and_close(stream, Response::empty(431));
      co_return;
    }
    if (head == Head::closed) {
      // A request cut off before its head ended gets no answer.
      co_return;
    }
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        co_await write_and_close(stream, Response::empty(431));
      } else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof && ec != beast::error::timeout &&
                 ec != bhttp::error::partial_message && ec != asio::error::connection_reset) {
        co_await write_and_close(stream, Response::empty(400));
      }
      co_return;
    }
    http::Request& request = parser.get();
    // A request names one host: one with several is refused before any check reads one of them.
    if ((request.version() != 10 && request.version() != 11) || request.count(bhttp::field::host) > 1) {
      co_await write_and_close(stream, Response::empty(400));
      co_return;
    }
    const std::string accept = log_accept(request);
    auto routed = router->route(request);
    std::optional<Response> early;
    if (auto* answer = std::get_if<Response>(&routed)) {
      early = std::move(*answer);
    } else if (std::get<Routed>(routed).route == Route::hot) {
      if (auto refused = handlers::hot_upgrade_refusal(request)) early = std::move(*refused);
    } else if (std::get<Routed>(routed).route == Route::symbolicate) {
      auto type = request.find(bhttp::field::content_type);
      if (type == request.end() || !handlers::is_json_content_type(type->value())) {
        early =
            Response::text(415, "text/plain; charset=utf-8", "Expected request with `Content-Type: application/json`");
      }
    }
    if (!early && !parser.is_done()) {
      if (auto length = parser.content_length(); length && *length > body_limit) {
        early = body_fault(bhttp::error::body_limit);
      } else {
        parser.body_limit(body_limit);
        stream.expires_after(read_timeout);
        co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) early = body_fault(ec);
      }
    }
    if (early) {
      print_log(request, accept, early->status);
      if (!parser.is_done()) {
        co_await write_and_close(stream, std::move(*early));
        co_return;
      }
      auto out = to_beast(std::move(*early), request.version(), request.keep_alive());
      stream.expires_never();
      co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !out.keep_alive()) break;
      continue;
    }

    stream.expires_never();
    if (std::get<Routed>(routed).route == Route::hot) {
      // Logged once, as the handshake answer; the socket is the connection's from here.
      print_log(request, accept, 101);
      handlers::handle_hot(router->context(), std::move(stream), std::move(request), connection_slot());
      co_return;
    }
    Response response;
    try {
      response = co_await router->dispatch(std::get<Routed>(routed), request);
    } catch (const std::exception& e) {
      // A handler that fails unexpectedly answers 500; the server goes on.
      response = Response::text(500, "text/plain; charset=utf-8", std::string("internal error: ") + e.what());
    }
    // Logged when the head is ready, before the body is sent.
    print_log(request, accept, response.status);
    auto out = to_beast(std::move(response), request.version(), request.keep_alive());
    co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !out.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<const Router> router) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment and take the next connection.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    ConnectionCount& count = connection_count();
    if (count.cap != 0 && count.open.load() >= count.cap) {
      // The refusals themselves hold descriptors: past a few, a connection is just closed.
      if (count.refusing.load() < std::max<std::size_t>(8, count.cap / 8))
        asio::co_spawn(executor, refuse_busy(std::move(socket)), asio::detached);
      continue;
    }
    asio::co_spawn(executor, session(std::move(socket), router), asio::detached);
  }
}

std::expected<void, boost::system::error_code> listen(tcp::acceptor& acceptor, const tcp::endpoint& address,
                                                      bool v6_only) {
  boost::system::error_code ec;
  acceptor.open(address.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && v6_only) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind(address, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return std::unexpected(ec);
  }
  return {};
}

support::Error os_error(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return support::Error::from_errno(ec.value());
  }
  return support::Error(ec.message());
}

}  // namespace

std::shared_ptr<void> connection_slot() {
  connection_count().open.fetch_add(1);
  return std::shared_ptr<void>(nullptr, [](void*) { connection_count().open.fetch_sub(1); });
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

void set_connection_cap(std::size_t descriptors) {
  // Half the descriptors, at most 1,024 of them, stay for files, pipes and workers.
  const std::size_t reserve = std::clamp<std::size_t>(descriptors / 2, 16, 1024);
  connection_count().cap = descriptors > reserve + 16 ? descriptors - reserve : 16;
}

std::size_t connection_cap() { return connection_count().cap; }

std::expected<std::unique_ptr<Runtime>, support::Error> Runtime::create() {
  // Every rebuild frees one graph's records and allocates the next one's, and every bundle is a
  // block of megabytes: the heap keeps what was freed for the next build instead of handing it
  // back to the system and faulting it in again, page by page.
  (void)::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  try {
    return std::unique_ptr<Runtime>(new Runtime(cores, std::max(8u, cores)));
  } catch (const std::system_error& e) {
    return std::unexpected(support::Error::from_errno(e.code().value(), "cannot create the asynchronous runtime"));
  } catch (const std::exception& e) {
    return std::unexpected(support::Error(std::string("cannot create the asynchronous runtime: ") + e.what()));
  }
}

Runtime::Runtime(unsigned workers, unsigned blocking)
    : io_(static_cast<int>(workers)), blocking_(blocking), workers_(workers) {}

Runtime::~Runtime() {
  io_.stop();
  blocking_.stop();
  blocking_.join();
}

void Runtime::run() {
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers_; ++i) threads.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& thread : threads) thread.join();
}

namespace {

// The host the client reached, from the Host header; none when it is absent or not visible text.
std::optional<std::string_view> reached_host(const http::Fields& fields) {
  if (fields.find(bhttp::field::host) == fields.end()) return std::nullopt;
  auto value = http::visible_header(fields, "host");
  if (!value) return std::nullopt;
  return authority_host(*value);
}

// Whether an absolute URL (an Origin or a Referer) names the host the client reached: a page of
// another host name or address is another site, whatever the port.
bool names_reached_host(const http::Fields& fields, std::string_view name) {
  const auto host = reached_host(fields);
  const auto value = http::visible_header(fields, name);
  const auto page_host = value ? url_host(*value) : std::nullopt;
  return host && page_host && !page_host->empty() && http::iequals(*page_host, *host);
}

}  // namespace

bool peer_allowed(const http::Fields& fields) {
  if (fields.find(bhttp::field::host) != fields.end()) {
    const auto host = reached_host(fields);
    if (!host) return false;
    if (!http::iequals(*host, "localhost") && !is_ipv4(*host) && !is_bracketed_ipv6(*host)) return false;
  }
  // A page's request names the page's site; only a page of the host the client reached may
  // read anything (another loopback address or "localhost" is another site to the browser). A
  // native client sends no Origin.
  if (fields.find(bhttp::field::origin) != fields.end() && !names_reached_host(fields, "origin")) return false;
  return true;
}

bool fetch_site_allowed(const http::Fields& fields) {
  if (fields.find("sec-fetch-site") == fields.end()) return true;
  const auto site = http::visible_header(fields, "sec-fetch-site");
  if (!site) return false;
  if (http::iequals(*site, "cross-site")) return false;
  if (!http::iequals(*site, "same-site")) return true;
  // Same site is only the scheme and the registrable host: the page must name the host the
  // client reached in its Origin or Referer.
  bool named = false;
  for (const auto field : {bhttp::field::origin, bhttp::field::referer}) {
    const std::string_view name = field == bhttp::field::origin ? "origin" : "referer";
    if (fields.find(field) == fields.end()) continue;
    if (!names_reached_host(fields, name)) return false;
    named = true;
  }
  return named;
}

std::string log_accept(const http::Fields& fields) {
  if (fields.find(bhttp::field::accept) == fields.end()) return "-";
  auto value = http::visible_header(fields, "accept");
  return value ? std::string(*value) : std::string("-");
}

std::string log_line(std::string_view method, std::string_view uri, std::string_view accept, unsigned status) {
  return fmt::format("[solvane] {} {} accept={} -> {}\n", method, uri, accept, http::status_text(status));
}

std::variant<Routed, Response> Router::route(const http::Request& head) const {
  if (!peer_allowed(head)) return Response::empty(403);
  const std::string_view target = head.target();
  const std::string_view path = target.substr(0, target.find('?'));
  const bool get = head.method() == bhttp::verb::get;
  struct Entry {
    std::string_view path;
    Route route;
  };
  static constexpr Entry gets[] = {
      {"/", Route::manifest},
      {"/index.bundle", Route::bundle},
      {"/index.map", Route::source_map},
      {"/.expo/.virtual-krova-entry.bundle", Route::bundle},
      {"/.expo/.virtual-krova-entry.map", Route::source_map},
      {"/_expo/loading", Route::loading},
      {"/status", Route::status},
  };
  for (const Entry& entry : gets) {
    if (path == entry.path) {
      if (!get) return method_not_allowed("GET");
      const bool readable = entry.route == Route::bundle || entry.route == Route::source_map;
      if (readable && !fetch_site_allowed(head)) return Response::empty(403);
      return Routed{entry.route, {}};
    }
  }
  if (path == "/symbolicate") {
    if (head.method() != bhttp::verb::post) return method_not_allowed("POST");
    return Routed{Route::symbolicate, {}};
  }
  if (path == "/hot") {
    if (!get) return method_not_allowed("GET");
    return Routed{Route::hot, {}};
  }
  if (path.starts_with("/assets/")) {
    if (!get) return method_not_allowed("GET");
    if (!fetch_site_allowed(head)) return Response::empty(403);
    return Routed{Route::asset, std::string(path.substr(8))};
  }
  return Response::empty(404);
}

awaitable<Response> Router::dispatch(const Routed& routed, http::Request& request) const {
  const std::string_view target = request.target();
  const std::size_t q = target.find('?');
  std::string query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  switch (routed.route) {
    case Route::manifest:
      co_return co_await handlers::handle_manifest(context_, request.base());
    case Route::bundle:
      co_return co_await handlers::handle_bundle(context_, std::move(query));
    case Route::source_map:
      co_return co_await handlers::handle_source_map(context_, std::move(query));
    case Route::loading:
      co_return handlers::handle_loading();
    case Route::status:
      co_return handlers::handle_status();
    case Route::symbolicate:
      co_return co_await handlers::handle_symbolicate(context_, std::move(request.body()));
    case Route::hot:
      break;  // upgraded by the connection loop
    case Route::asset: {
      auto decoded = assets::percent_decode(routed.param);
      if (!decoded) {
        co_return Response::text(400, "text/plain; charset=utf-8",
                                 "Invalid URL: Cannot parse `path` with value that is not valid percent-encoded UTF-8");
      }
      co_return co_await assets::handle_asset_request(context_, std::move(*decoded));
    }
  }
  co_return Response::empty(404);
}

void run_prewarm_thread(std::string project_root, solvane_graph::Platform platform) {
  const std::string_view name = query::platform_name(platform);
  (void)solvane_expo::expo_build_env(project_root, name, true);
  (void)solvane_graph::babel::prewarm_babel_pool(project_root, name, 4);
}

std::expected<void, support::Error> serve(Runtime& runtime, const tcp::endpoint& address,
                                          std::shared_ptr<state::AppState> state,
                                          const std::function<void(std::uint16_t)>& on_listening) {
  set_connection_cap(raise_descriptor_limit());
  // IPv4 first: with port 0 the system picks the port, and the IPv6 listener takes the same.
  tcp::acceptor v4(runtime.io());
  if (auto bound = listen(v4, address, false); !bound) return std::unexpected(os_error(bound.error()));
  boost::system::error_code ec;
  const std::uint16_t port = v4.local_endpoint(ec).port();
  if (ec) return std::unexpected(os_error(ec));
  if (on_listening) on_listening(port);

  std::optional<watcher::WatcherHandle> watch;
  auto started = watcher::watch_changes(state->project_root(), state->cache_dir(), runtime.io().get_executor());
  if (started) {
    watch.emplace(std::move(started->handle));
    state = state::AppState::attach_reload(std::move(state), std::move(started->sender), std::move(started->notes),
                                           runtime.blocking());
  } else {
    (void)support::write_all(2, fmt::format("solvane: file watcher unavailable, live reload disabled \u2014 {}\n",
                                            started.error().to_string()));
  }
  auto router = std::make_shared<const Router>(Context{state, runtime.blocking()});

  std::optional<tcp::acceptor> v6;
  if (address.address().is_v4()) {
    v6.emplace(runtime.io());
    if (auto bound = listen(*v6, tcp::endpoint(asio::ip::address_v6::loopback(), port), true); !bound) {
      (void)support::write_all(2, fmt::format("solvane: IPv6 loopback bind failed ({}); serving IPv4 only\n",
                                              os_error(bound.error()).to_string()));
      v6.reset();
    }
  }

  // Started once the port is ours: a process that ends at a bind error must not leave the
  // thread reading the configuration caches while their statics are destroyed.
  try {
    std::thread(run_prewarm_thread, state->project_root(), state->default_platform()).detach();
  } catch (const std::system_error&) {
    // Without the warm-up the first requests only pay for it themselves.
  }

  std::vector<tcp::acceptor*> listeners{&v4};
  if (v6) listeners.push_back(&*v6);
  std::size_t running = listeners.size();
  std::exception_ptr failure;
  std::mutex done_mutex;
  for (tcp::acceptor* acceptor : listeners) {
    asio::co_spawn(runtime.io(), accept_loop(*acceptor, router), [&](std::exception_ptr error) {
      std::lock_guard lock(done_mutex);
      if (error && !failure) failure = error;
      if (--running == 0 || failure) runtime.io().stop();
    });
  }
  runtime.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return std::unexpected(support::Error(e.what()));
    }
  }
  return {};
}

}  // namespace solvane_server
