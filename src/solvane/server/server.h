#pragma once
// The development server: its runtime (worker threads and a blocking pool), the router with the
// request log, and `serve`, which listens on the IPv4 loopback and, when it can, the IPv6 one.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "solvane/graph/model.h"
#include "solvane/server/http.h"
#include "solvane/server/state.h"
#include "support/error.h"

namespace solvane_server {

class Runtime {
 public:
  // Worker threads for connections and handlers, and a pool for blocking jobs.
  static std::expected<std::unique_ptr<Runtime>, support::Error> create();
  ~Runtime();

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor blocking() { return blocking_.get_executor(); }
  // Runs the io context on the worker threads and the calling thread until it stops.
  void run();

 private:
  Runtime(unsigned workers, unsigned blocking);
  boost::asio::io_context io_;
  boost::asio::thread_pool blocking_;
  unsigned workers_;
};

enum class Route : std::uint8_t { manifest, bundle, source_map, loading, status, symbolicate, hot, asset };

struct Routed {
  Route route;
  std::string param;  // for assets: the raw path after "/assets/"
};

class Router {
 public:
  explicit Router(Context context) : context_(std::move(context)) {}

  // On the request head, before any handler: the Host and Origin check, the route table on the
  // raw path and the method; an answer when the request goes no further.
  std::variant<Routed, http::Response> route(const http::Request& head) const;
  // The handler of a routed request, whose body has been read.
  boost::asio::awaitable<http::Response> dispatch(const Routed& routed, http::Request& request) const;

  const Context& context() const { return context_; }

 private:
  Context context_;
};

// Whether the Host and Origin headers name this server: a Host whose host is "localhost" or an
// IP-address literal; an Origin whose host is loopback or the Host's host. Absent headers pass.
bool peer_allowed(const http::Fields& fields);
// Whether a browser's request for a bundle, a map or an asset comes from a page of this machine.
// A classic script or image carries no Origin, but browsers name the requesting site: a
// cross-site request, or a same-site one whose Origin or Referer host is not loopback, may not
// read them (another site could run the bundle and read every module). Requests without the
// header (native clients, curl) pass.
bool fetch_site_allowed(const http::Fields& fields);

// The Accept text of the request log: the first Accept value when every byte is a tab or
// visible ASCII, else "-".
std::string log_accept(const http::Fields& fields);
// "[solvane] {method} {uri} accept={accept} -> {status}\n".
std::string log_line(std::string_view method, std::string_view uri, std::string_view accept, unsigned status);

// Binds the listeners and serves until serving ends; the error of a failed IPv4 bind. The IPv4
// listener is bound first, and `on_listening` told its port (the one the system chose for port
// 0) before anything else is done; the IPv6 one takes the same port.
std::expected<void, support::Error> serve(Runtime& runtime, const boost::asio::ip::tcp::endpoint& address,
                                          std::shared_ptr<state::AppState> state,
                                          const std::function<void(std::uint16_t)>& on_listening = {});

// Raises the soft descriptor limit to the hard one; the soft limit now in force.
std::size_t raise_descriptor_limit();
// The most connections served at once, from the descriptor limit; later ones get 503.
void set_connection_cap(std::size_t descriptors);
std::size_t connection_cap();
// A connection counted against the cap for as long as the handle lives (a /hot socket that has
// left its session).
std::shared_ptr<void> connection_slot();

// The detached warm-up: the Expo build environment (dev on), then four Babel workers.
void run_prewarm_thread(std::string project_root, solvane_graph::Platform platform);

}  // namespace solvane_server
