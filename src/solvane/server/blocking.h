#pragma once
// Running a job on the runtime's blocking pool from a coroutine, and graph builds queued behind
// the state's build gate so that a waiting build holds no pool thread.
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "solvane/server/http.h"
#include "solvane/server/state.h"

namespace solvane_server {

// Runs `job` on `pool` and completes on the caller's executor with the job's exception (none
// when it returned) and its result.
template <typename R, typename F, typename Token>
auto async_run_on(boost::asio::any_io_executor pool, F job, Token&& token) {
  return boost::asio::async_initiate<Token, void(std::exception_ptr, std::optional<R>)>(
      [pool](auto handler, F job) {
        boost::asio::post(pool, [handler = std::move(handler), job = std::move(job)]() mutable {
          std::exception_ptr failure;
          std::optional<R> result;
          try {
            result.emplace(job());
          } catch (...) {
            failure = std::current_exception();
          }
          auto executor = boost::asio::get_associated_executor(handler);
          boost::asio::post(executor, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
            std::move(handler)(failure, std::move(result));
          });
        });
      },
      token, std::move(job));
}

// The job's result, or the text of its failure when it ended abnormally.
template <typename F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> run_blocking(
    boost::asio::any_io_executor pool, F job) {
  using R = std::invoke_result_t<F&>;
  try {
    std::optional<R> out = co_await async_run_on<R>(pool, std::move(job), boost::asio::use_awaitable);
    co_return std::move(*out);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  } catch (...) {
    co_return std::unexpected(std::string("job ended abnormally"));
  }
}

// A build error of the server's own: "build task failed: {why}".
solvane_graph::BuildError build_task_failed(std::string_view why);

// `build_graph_versioned` on the blocking pool, entered once the build gate is ours.
boost::asio::awaitable<std::expected<state::VersionedGraph, solvane_graph::BuildError>> run_versioned_build(
    const Context& context, solvane_graph::BuildOptions options, std::optional<std::uint64_t> known_revision,
    bool hot_load = false);

}  // namespace solvane_server
