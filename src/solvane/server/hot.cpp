#include "solvane/server/hot.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "solvane/server/blocking.h"
#include "solvane/server/state.h"

namespace solvane_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace hot {

// One /hot client. Its coroutines and its outbox live on its strand.
class Connection {
 public:
  // The socket is moved onto the connection's strand, so that the websocket's own internal
  // handlers run there too.
  explicit Connection(beast::tcp_stream stream)
      : strand_(asio::make_strand(stream.get_executor())), ws_(on_strand(strand_, std::move(stream))), wake_(strand_) {}

  asio::strand<asio::any_io_executor>& strand() { return strand_; }
  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  // Queues a text; a connection this far behind gets one reload in place of its backlog.
  void deliver(std::shared_ptr<const std::string> text) {
    asio::post(strand_, [this, keep = self_.lock(), text = std::move(text)]() mutable {
      if (!keep || ended_) return;
      if (outbox_.size() + 1 >= outbox_limit) {
        outbox_.clear();
        static const auto reload = std::make_shared<const std::string>(hmr::reload_json);
        outbox_.push_back(reload);
      } else {
        outbox_.push_back(std::move(text));
      }
      wake_.cancel();
    });
  }

  void set_self(const std::shared_ptr<Connection>& self) { self_ = self; }

  // Reads until the client closes or the stream fails; pings are answered by the stream. The
  // caller ends the connection.
  static asio::awaitable<void> read_loop(std::shared_ptr<Connection> self) {
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      co_await self->ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      buffer.consume(buffer.size());  // text, binary and pong frames carry nothing for us
    }
  }

  // Sends the outbox in order, one text frame per message.
  static asio::awaitable<void> write_loop(std::shared_ptr<Connection> self) {
    for (;;) {
      while (self->outbox_.empty() && !self->ended_) {
        self->wake_.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ec;
        co_await self->wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (self->ended_) break;
      auto text = std::move(self->outbox_.front());
      self->outbox_.pop_front();
      self->ws_.text(true);
      boost::system::error_code ec;
      co_await self->ws_.async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    self->end();
  }

  void end() {
    if (ended_) {
      return;
    }
    ended_ = true;
    wake_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  static beast::tcp_stream on_strand(const asio::strand<asio::any_io_executor>& strand, beast::tcp_stream stream) {
    asio::ip::tcp::socket socket = stream.release_socket();
    boost::system::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return beast::tcp_stream(std::move(socket));
    const auto native = socket.release(ec);
    if (ec) return beast::tcp_stream(asio::ip::tcp::socket(strand));
    return beast::tcp_stream(asio::ip::tcp::socket(strand, protocol, native));
  }

  asio::strand<asio::any_io_executor> strand_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer wake_;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  bool ended_ = false;
  std::weak_ptr<Connection> self_;
};

void HotHub::add(const Context& context, const std::shared_ptr<Connection>& connection) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& held) { return held.expired(); });
    connections_.push_back(connection);
    start = !std::exchange(started_, true);
  }
  if (start) asio::co_spawn(connection->strand().get_inner_executor(), run(context), asio::detached);
}

void HotHub::remove(const Connection* connection) {
  std::lock_guard lock(mutex_);
  std::erase_if(connections_, [connection](const auto& held) {
    auto live = held.lock();
    return !live || live.get() == connection;
  });
}

std::size_t HotHub::connections() const {
  std::lock_guard lock(mutex_);
  std::size_t live = 0;
  for (const auto& held : connections_)
    if (!held.expired()) ++live;
  return live;
}

void HotHub::broadcast(const std::shared_ptr<const std::string>& text) {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& held : connections_)
      if (auto connection = held.lock()) live.push_back(std::move(connection));
  }
  for (const auto& connection : live) connection->deliver(text);
}

asio::awaitable<void> HotHub::run(Context context) {
  auto receiver = context.state->subscribe_reload();
  for (;;) {
    const watcher::Received what = co_await receiver.async_receive(asio::use_awaitable);
    if (what == watcher::Received::closed) co_return;
    // Updates are computed only while someone listens.
    if (connections() == 0) continue;
    auto state = context.state;
    co_await state->build_gate().async_acquire(asio::use_awaitable);
    struct Release {
      AsyncGate& gate;
      ~Release() { gate.release(); }
    };
    using Computed = std::pair<std::string, std::shared_ptr<const void>>;
    std::expected<Computed, std::string> computed;
    {
      Release release{state->build_gate()};
      // A named job, moved in: g++ 12 destroys a temporary made inside a co_await twice.
      struct Job {
        std::shared_ptr<state::AppState> state;
        Computed operator()() const {
          Computed out;
          out.first = handlers::compute_hot_update(state, &out.second);
          return out;
        }
      };
      Job job{state};
      computed = co_await run_blocking(context.blocking, std::move(job));
    }
    broadcast(
        std::make_shared<const std::string>(computed ? std::move(computed->first) : std::string(hmr::reload_json)));
    // The replaced states hold a whole graph: freed on the pool, after the update went out.
    if (computed && computed->second)
      asio::post(context.blocking, [retired = std::move(computed->second)]() mutable { retired.reset(); });
  }
}

}  // namespace hot

namespace handlers {

namespace {

// Whether a comma-separated header value holds `token` (case-insensitive).
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (http::iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

http::Response refusal(std::string text) {
  return http::Response::text(400, "text/plain; charset=utf-8", std::move(text));
}

}  // namespace

std::optional<http::Response> hot_upgrade_refusal(const http::Request& request) {
  namespace bhttp = boost::beast::http;
  if (request.method() != bhttp::verb::get) {
    http::Response response = http::Response::empty(405);
    response.headers.emplace_back("Allow", "GET");
    return response;
  }
  if (request.version() != 11) return refusal("WebSocket upgrades need HTTP/1.1");
  auto header = [&](bhttp::field field) -> std::string_view {
    auto it = request.find(field);
    return it == request.end() ? std::string_view() : std::string_view(it->value());
  };
  if (!has_token(header(bhttp::field::connection), "upgrade"))
    return refusal("Connection header did not include 'upgrade'");
  if (!http::iequals(header(bhttp::field::upgrade), "websocket"))
    return refusal("`Upgrade` header did not include 'websocket'");
  if (header(bhttp::field::sec_websocket_version) != "13")
    return refusal("`Sec-WebSocket-Version` header did not include '13'");
  if (request.find(bhttp::field::sec_websocket_key) == request.end())
    return refusal("`Sec-WebSocket-Key` header is missing");
  return std::nullopt;
}

void handle_hot(const Context& context, beast::tcp_stream stream, http::Request request, std::shared_ptr<void> slot) {
  auto connection = std::make_shared<hot::Connection>(std::move(stream));
  connection->set_self(connection);
  asio::co_spawn(connection->strand(), run_hot_socket(connection, context, std::move(request), std::move(slot)),
                 asio::detached);
}

asio::awaitable<void> run_hot_socket(std::shared_ptr<hot::Connection> connection, Context context,
                                     http::Request request, std::shared_ptr<void> slot) {
  auto& ws = connection->ws();
  beast::get_lowest_layer(ws).expires_never();
  // A quiet client may wait for its next update as long as it likes, but one that stops
  // answering is gone: a ping goes out after half the idle time without a frame, and the
  // connection is closed when the other half passes without one either.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(30);
  timeouts.idle_timeout = std::chrono::seconds(60);
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.read_message_max(1024 * 1024);
  boost::system::error_code ec;
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  const std::uint64_t token = context.state->note_hot_open();
  context.state->hot_hub().add(context, connection);
  asio::co_spawn(connection->strand(), hot::Connection::write_loop(connection), asio::detached);
  auto reading = hot::Connection::read_loop(connection);
  co_await std::move(reading);
  context.state->hot_hub().remove(connection.get());
  context.state->note_hot_close(token);
  // Closed once the state no longer counts it: a client that sees the close may rely on that.
  connection->end();
  slot.reset();
}

std::string compute_hot_update(const std::shared_ptr<state::AppState>& state, std::shared_ptr<const void>* retired) {
  return state->hmr_update(retired).to_json();
}

}  // namespace handlers

}  // namespace solvane_server
