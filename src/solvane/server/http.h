#pragma once
// What handlers take and give: the request as Beast parsed it and a response whose body is a
// shared, immutable text (a cached bundle is answered without copying it).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional.hpp>

namespace solvane_server {

namespace state {
class AppState;
}

namespace http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Fields = boost::beast::http::fields;

// ASCII case-insensitive equality, for header values and tokens.
inline bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the framing headers
  std::shared_ptr<const std::string> body;

  static Response text(unsigned status, std::string_view content_type, std::string body);
  static Response empty(unsigned status);
};

// A Beast body over a shared immutable text.
struct SharedBody {
  using value_type = std::shared_ptr<const std::string>;

  static std::uint64_t size(const value_type& body) { return body ? body->size() : 0; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool IsRequest, class AnyFields>
    writer(const boost::beast::http::header<IsRequest, AnyFields>&, const value_type& body) : body_(body) {}

    void init(boost::system::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      if (!body_ || body_->empty()) return boost::none;
      return std::make_pair(const_buffers_type(body_->data(), body_->size()), false);
    }

   private:
    const value_type& body_;
  };
};

// The first value of a header when every byte is a tab or visible ASCII (0x20..0x7E); none when
// the header is absent or its value holds any other byte. Names match without regard to case.
std::optional<std::string_view> visible_header(const Fields& fields, std::string_view name);
// "200 OK", "404 Not Found", ...
std::string status_text(unsigned status);

// A text a request supplied, fit for the terminal: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 become "\xNN", and past `limit` bytes of the original the rest is left
// out and the cut is marked with the original's length.
std::string terminal_text(std::string_view text, std::size_t limit = 300);

}  // namespace http

// What every handler shares: the state and the executor of the runtime's blocking pool.
struct Context {
  std::shared_ptr<state::AppState> state;
  boost::asio::any_io_executor blocking;
};

}  // namespace solvane_server
