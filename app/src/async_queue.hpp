#pragma once

// An unbounded first-in-first-out queue between threads: any number of
// producers put items in without ever waiting; one consumer task takes them out
// with `co_await queue.async_pop(asio::use_awaitable)`.
//
// The queue ends in two ways. `close()` says no more items will come: the
// consumer still receives what is buffered, then an empty optional. `stop()`
// says the consumer takes no more: buffered items are dropped and later pushes
// are refused (the refused item is destroyed in `push`).

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quarn::app {

template <class T>
class AsyncQueue {
public:
    AsyncQueue() = default;
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    // Answers false (and drops the item) when the consumer has stopped or the
    // queue was closed.
    bool push(T item) {
        std::unique_ptr<Waiter> w;
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || closed_) return false;
            if (!waiter_) {
                items_.push_back(std::move(item));
                return true;
            }
            w = std::move(waiter_);
        }
        w->complete(std::optional<T>(std::move(item)));
        return true;
    }

    // Several items in order, put in at once: a consumer that takes one of
    // them finds the others with it (take_ready), never only some of them.
    bool push_all(std::vector<T> items) {
        if (items.empty()) return true;
        std::unique_ptr<Waiter> w;
        std::optional<T> first;
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || closed_) return false;
            auto it = items.begin();
            if (waiter_) {
                w = std::move(waiter_);
                first.emplace(std::move(*it++));
            }
            for (; it != items.end(); ++it) items_.push_back(std::move(*it));
        }
        if (w) w->complete(std::move(first));
        return true;
    }

    // No more items will come.
    void close() {
        std::unique_ptr<Waiter> w;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            if (!items_.empty()) return;
            w = std::move(waiter_);
        }
        if (w) w->complete(std::nullopt);
    }

    // The consumer takes no more.
    void stop() {
        std::deque<T> dropped;
        std::unique_ptr<Waiter> w;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            dropped.swap(items_);
            w = std::move(waiter_);
        }
        if (w) w->complete(std::nullopt);
    }

    // Every item buffered now, without waiting; nothing once stopped. (After
    // close(), the next async_pop of an emptied queue answers nothing.)
    std::deque<T> take_ready() {
        std::deque<T> ready;
        std::lock_guard lock(mutex_);
        if (!stopped_) ready.swap(items_);
        return ready;
    }

    // Completion signature void(std::optional<T>): the next item, or nothing when
    // the queue is closed and drained (or stopped). One waiter at a time.
    template <class Token>
    auto async_pop(Token&& token) {
        return asio::async_initiate<Token, void(std::optional<T>)>(
            [this](auto handler) { initiate(std::move(handler)); }, token);
    }

private:
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void complete(std::optional<T> item) = 0;
    };

    template <class Handler>
    struct HandlerWaiter final : Waiter {
        explicit HandlerWaiter(Handler h)
            : handler(std::move(h)),
              work(asio::prefer(asio::get_associated_executor(handler),
                                asio::execution::outstanding_work.tracked)) {}
        void complete(std::optional<T> item) override {
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [h = std::move(handler), item = std::move(item)]() mutable {
                std::move(h)(std::move(item));
            });
        }
        Handler handler;
        decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                              asio::execution::outstanding_work.tracked)) work;
    };

    template <class Handler>
    void initiate(Handler handler) {
        auto w = std::make_unique<HandlerWaiter<Handler>>(std::move(handler));
        std::optional<T> ready;
        {
            std::lock_guard lock(mutex_);
            if (!items_.empty() && !stopped_) {
                ready.emplace(std::move(items_.front()));
                items_.pop_front();
            } else if (!closed_ && !stopped_) {
                waiter_ = std::move(w);
                return;
            }
        }
        w->complete(std::move(ready));
    }

    std::mutex mutex_;
    std::deque<T> items_;
    std::unique_ptr<Waiter> waiter_;
    bool closed_ = false;
    bool stopped_ = false;
};

}  // namespace quarn::app
