#pragma once
// The /hot websocket: the upgrade, one hot update per reload signal computed once and sent to
// every connection, and per connection one reading coroutine and one writing queue.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "solvane/server/http.h"

namespace solvane_server::hot {

class Connection;

// Subscribes to the reload channel when the first connection arrives; on every signal (or lag)
// while a connection is open it computes one update and queues its text on every connection.
class HotHub {
 public:
  void add(const Context& context, const std::shared_ptr<Connection>& connection);
  void remove(const Connection* connection);
  std::size_t connections() const;

 private:
  boost::asio::awaitable<void> run(Context context);
  void broadcast(const std::shared_ptr<const std::string>& text);

  mutable std::mutex mutex_;
  bool started_ = false;
  std::vector<std::weak_ptr<Connection>> connections_;
};

// Messages a connection may have waiting; one more and they are replaced by a reload.
inline constexpr std::size_t outbox_limit = 16;

}  // namespace solvane_server::hot

namespace solvane_server::handlers {

// The refusal of a request that is not a websocket upgrade (GET, HTTP/1.1, Connection holding
// "upgrade", Upgrade "websocket", Sec-WebSocket-Version 13, a Sec-WebSocket-Key); none when it is.
std::optional<http::Response> hot_upgrade_refusal(const http::Request& request);
// Completes the upgrade of a valid request on its own task and joins the connection to the
// state's hub; the stream is the connection's from now on.
// `slot` counts the connection against the server's cap while it lives.
void handle_hot(const Context& context, boost::beast::tcp_stream stream, http::Request request,
                std::shared_ptr<void> slot = nullptr);
// The connection's coroutines until the client closes, the stream fails or a send fails.
boost::asio::awaitable<void> run_hot_socket(std::shared_ptr<hot::Connection> connection, Context context,
                                            http::Request request, std::shared_ptr<void> slot = nullptr);
// The JSON text of one hot update (blocks for the rebuild). With `retired`, the build states the
// update replaced are handed over there instead of being freed before the text is made.
std::string compute_hot_update(const std::shared_ptr<state::AppState>& state,
                               std::shared_ptr<const void>* retired = nullptr);

}  // namespace solvane_server::handlers
