#pragma once

// The shared asynchronous runtime: a pool of worker threads that runs the
// asynchronous commands as coroutines, and a larger blocking pool for their
// slow work (child processes, file scans, the diff engine). Waiting (for a
// permit, for blocking work) never occupies a worker thread.

#include <asio/awaitable.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <variant>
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

    // Starts a detached task on the worker pool.
    template <class Awaitable>
    void spawn(Awaitable&& task) {
        asio::co_spawn(workers(), std::forward<Awaitable>(task), asio::detached);
    }

    // Runs `f` on the blocking pool; the awaiting coroutine resumes on its own
    // executor with the result (an exception thrown by `f` is rethrown there).
    //
    // g++ 12 destroys twice a lambda or braced aggregate that is built inside a
    // `co_await` expression when it owns something (a string, a vector...). Name
    // such a callable first and move it in:
    //     auto work = [text = std::move(text)] { return parse(text); };
    //     auto result = co_await app.runtime().run_blocking(std::move(work));
    // Lambdas that capture only references or plain values may stay inline.
    template <class F>
    auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        using Signature = std::conditional_t<std::is_void_v<R>, void(std::exception_ptr),
                                             void(std::exception_ptr, std::conditional_t<std::is_void_v<R>, int, R>)>;
        return asio::async_initiate<const asio::use_awaitable_t<>&, Signature>(
            [pool = blocking_.get_executor()](auto handler, F fn) mutable {
                asio::post(pool, [handler = std::move(handler), fn = std::move(fn)]() mutable {
                    auto ex = asio::get_associated_executor(handler);
                    if constexpr (std::is_void_v<R>) {
                        std::exception_ptr error;
                        try {
                            fn();
                        } catch (...) {
                            error = std::current_exception();
                        }
                        asio::post(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
                    } else {
                        std::exception_ptr error;
                        std::optional<R> value;
                        try {
                            value.emplace(fn());
                        } catch (...) {
                            error = std::current_exception();
                        }
                        asio::post(ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                            if (value)
                                std::move(handler)(error, std::move(*value));
                            else
                                std::move(handler)(error, fallback_value<R>());
                        });
                    }
                });
            },
            asio::use_awaitable, std::move(f));
    }

    // Starts `f` on the blocking pool and does not wait for it: for work that
    // answers by itself (a callback, an event).
    template <class F>
    void post_blocking(F f) {
        asio::post(blocking_.get_executor(), std::move(f));
    }

private:
    // Only reached when `f` threw: the value is never looked at, the exception is rethrown.
    template <class R>
    static R fallback_value() {
        if constexpr (std::is_default_constructible_v<R>) {
            return R{};
        } else {
            std::terminate();
        }
    }

    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace quarn::app
