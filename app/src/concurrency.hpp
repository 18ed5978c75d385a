#pragma once

// Job gates: counting gates that bound how many jobs of one kind
// run at once. A job takes one permit before its heavy work and gives it back
// by letting the permit go (end of scope, failure, or the task being dropped).
// Waiters are served strictly first come, first served; waiting never blocks a
// thread; a waiter whose operation is cancelled is withdrawn without a permit.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>

namespace quarn::app {

class App;

class JobGate {
public:
    // One unit of a gate, owned by the job that took it. Move-only; returns to its
    // gate when destroyed or reset.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& o) noexcept : gate_(std::exchange(o.gate_, nullptr)) {}
        Permit& operator=(Permit&& o) noexcept {
            if (this != &o) {
                reset();
                gate_ = std::exchange(o.gate_, nullptr);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { reset(); }

        explicit operator bool() const { return gate_ != nullptr; }
        void reset() {
            if (auto* g = std::exchange(gate_, nullptr)) g->release();
        }

    private:
        friend class JobGate;
        explicit Permit(JobGate* g) : gate_(g) {}
        JobGate* gate_ = nullptr;
    };

    explicit JobGate(std::size_t permits) : available_(permits) {}
    JobGate(const JobGate&) = delete;
    JobGate& operator=(const JobGate&) = delete;

    std::size_t available() const {
        std::lock_guard lock(mutex_);
        return available_;
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiters_.size();
    }

    // A permit at once if one is free and nobody waits; otherwise an empty one.
    Permit try_acquire() {
        std::lock_guard lock(mutex_);
        if (available_ == 0 || !waiters_.empty()) return Permit();
        --available_;
        return Permit(this);
    }

    // Completion signature void(std::error_code, Permit). The error is
    // asio::error::operation_aborted when the request was withdrawn.
    template <class Token>
    auto async_acquire(Token&& token) {
        return asio::async_initiate<Token, void(std::error_code, Permit)>(
            [this](auto handler) { initiate(std::move(handler)); }, token);
    }

private:
    struct Waiter {
        std::uint64_t id = 0;
        virtual ~Waiter() = default;
        virtual void complete(std::error_code ec, Permit p) = 0;
    };
    using WaiterList = std::list<std::unique_ptr<Waiter>>;

    template <class Handler>
    struct HandlerWaiter final : Waiter {
        explicit HandlerWaiter(Handler h)
            : handler(std::move(h)),
              work(asio::prefer(asio::get_associated_executor(handler),
                                asio::execution::outstanding_work.tracked)) {}
        void complete(std::error_code ec, Permit p) override {
            asio::get_associated_cancellation_slot(handler).clear();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [h = std::move(handler), ec, p = std::move(p)]() mutable {
                std::move(h)(ec, std::move(p));
            });
        }
        Handler handler;
        decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                              asio::execution::outstanding_work.tracked)) work;
    };

    template <class Handler>
    void initiate(Handler handler) {
        std::unique_lock lock(mutex_);
        if (available_ > 0 && waiters_.empty()) {
            --available_;
            lock.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [h = std::move(handler), p = Permit(this)]() mutable {
                std::move(h)(std::error_code{}, std::move(p));
            });
            return;
        }
        auto slot = asio::get_associated_cancellation_slot(handler);
        const std::uint64_t id = ++next_id_;
        waiters_.push_back(std::make_unique<HandlerWaiter<Handler>>(std::move(handler)));
        waiters_.back()->id = id;
        if (slot.is_connected()) {
            slot.assign([this, id](asio::cancellation_type type) {
                if (type != asio::cancellation_type::none) withdraw(id);
            });
        }
    }

    // Removes a waiter that still waits; one that was served meanwhile keeps its permit.
    void withdraw(std::uint64_t id) {
        std::unique_ptr<Waiter> w;
        {
            std::lock_guard lock(mutex_);
            for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
                if ((*it)->id == id) {
                    w = std::move(*it);
                    waiters_.erase(it);
                    break;
                }
            }
        }
        if (w) w->complete(asio::error::operation_aborted, Permit());
    }

    void release() {
        std::unique_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                ++available_;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        // The permit passes straight to the first waiter.
        next->complete(std::error_code{}, Permit(this));
    }

    mutable std::mutex mutex_;
    std::size_t available_;
    std::uint64_t next_id_ = 0;
    WaiterList waiters_;
};

// The gates of an App: every comparison (3 permits), tlmgr installations and
// a build's automatic installation (1), git command-line runs (1), and one
// TinyTeX installation or removal at a time (1; taken with try_acquire, a
// second one is refused rather than queued).
struct JobGates {
    JobGate diff{3};
    JobGate tex{1};
    JobGate git{1};
    JobGate tinytex{1};
    // The TeX distribution's trees: tlmgr installations hold it exclusively
    // (their closing mktexlsr leaves a moment with no file database), each
    // program of a build holds it shared.
    std::shared_timed_mutex tex_tree;
    // What holds tex_tree exclusively now ("" when nothing says): a build
    // that waits for it tells the user.
    std::mutex tex_tree_holder_mutex;
    std::string tex_tree_holder;
};
JobGate& diff_job_semaphore(App& app);
JobGate& tex_job_semaphore(App& app);
JobGate& git_job_semaphore(App& app);
JobGate& tinytex_job_gate(App& app);
std::shared_timed_mutex& tex_tree_lock(App& app);

// Holds the TeX trees exclusively while the distribution changes, and says
// what changes it (for builds that wait) until it lets go.
class TexTreeChange {
public:
    TexTreeChange(App& app, std::string what);
    ~TexTreeChange();
    TexTreeChange(const TexTreeChange&) = delete;
    TexTreeChange& operator=(const TexTreeChange&) = delete;

private:
    JobGates& gates_;
    std::unique_lock<std::shared_timed_mutex> lock_;
};

// What holds the TeX trees exclusively now; "" when nothing does or says.
std::string tex_tree_holder(App& app);

// Waits for one permit of `gate` without blocking a thread.
asio::awaitable<JobGate::Permit> acquire_job_permit(JobGate& gate);

}  // namespace quarn::app
