#pragma once

// The shared asynchronous runtime: a pool of worker threads that runs the
// asynchronous commands as coroutines, and a larger blocking pool for their
// slow work (child processes, file scans, the diff engine). Waiting (for a
// permit, for blocking work) never occupies a worker thread.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace quarn::app {

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::thread_pool::executor_type workers() { return workers_.get_executor(); }
    asio::thread_pool::executor_type blocking() { return blocking_.get_executor(); }

    // Starts a detached task on the worker pool.
    template <class Awaitable>
    void spawn(Awaitable&& task) {
        asio::co_spawn(workers(), std::forward<Awaitable>(task), asio::detached);
    }

    // Runs `f` on the blocking pool; the calling coroutine resumes on its own
    // executor with the result.
    template <class F>
    asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
        using R = std::invoke_result_t<F>;
        // The task is a named local: g++ 12 destroys a lambda temporary that owns
        // values twice when it stands inside a co_await expression.
        if constexpr (std::is_void_v<R>) {
            auto task = [f = std::move(f)]() mutable -> asio::awaitable<void> { f(); co_return; };
            co_await asio::co_spawn(blocking(), std::move(task), asio::use_awaitable);
        } else {
            auto task = [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); };
            co_return co_await asio::co_spawn(blocking(), std::move(task), asio::use_awaitable);
        }
    }

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace quarn::app
