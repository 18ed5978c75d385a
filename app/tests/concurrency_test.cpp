/*
 * Checks that a counting gate hands out at most its limit of permits, queues further requests in
 * arrival order, and takes a permit back when its holder lets go, fails or withdraws. Permits are
 * move-only style handles: resetting or destroying one frees the slot, which goes to the head of
 * the queue. Most gate tests step an io_context on the test's own thread, so queue lengths can be
 * checked between steps; one uses a thread pool to create real contention. The last test checks
 * how a Runtime moves callables, results and exceptions through its blocking calls.
 */
#include "concurrency.hpp"
#include "quarn_app/app.hpp"
#include "quarn_app/runtime.hpp"

#include <future>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/bind_executor.hpp>
#include <asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

using namespace quarn::app;

namespace {

// Every test drives an io_context by hand: no sleeps, no timing.
struct Job {
    int id;
    bool started = false;
    std::optional<JobGate::Permit> permit;
};

TEST(JobGate, FourComparisonsRunThreeAtATimeInArrivalOrder) {
    asio::io_context io;
    JobGate gate(3);
    std::vector<int> order;
    // Permits are stored outside the coroutines, so a slot stays taken after its coroutine has
    // finished. Being declared after the gate, they are also destroyed before it.
    std::vector<JobGate::Permit> held(4);
    for (int i = 0; i < 4; ++i) {
        asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
            held[static_cast<std::size_t>(i)] = co_await acquire_job_permit(gate);
            order.push_back(i);
        }, asio::detached);
    }
    io.poll();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(gate.available(), 0u);
    EXPECT_EQ(gate.waiting(), 1u);
    // The freed slot passes to coroutine 3, so order gains a 3 while the other three permits stay
    // held.
    held[1].reset();  // one comparison ends
    io.poll();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(gate.waiting(), 0u);
    for (auto& p : held) p.reset();
    EXPECT_EQ(gate.available(), 3u);
}

TEST(JobGate, WaitersAreServedFirstComeFirstServed) {
    asio::io_context io;
    JobGate gate(1);
    std::vector<int> order;
    JobGate::Permit first;
    gate.async_acquire([&](std::error_code ec, JobGate::Permit p) {
        ASSERT_FALSE(ec);
        first = std::move(p);
    });
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
            // The permit lives until the coroutine ends, after the push_back, so the single slot
            // passes along the queue one entry at a time.
            auto p = co_await acquire_job_permit(gate);
            order.push_back(i);
            // Released at once: the next one in line must get it, never a newcomer.
        }, asio::detached);
    }
    io.poll();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(gate.waiting(), 5u);
    first.reset();
    io.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(gate.available(), 1u);
}

TEST(JobGate, WithdrawnWaiterTakesNoPermit) {
    asio::io_context io;
    JobGate gate(1);
    JobGate::Permit holder;
    gate.async_acquire([&](std::error_code, JobGate::Permit p) { holder = std::move(p); });
    asio::cancellation_signal cancel;
    // An empty optional means the handler has not run, which a default error_code, meaning
    // success, could not show.
    std::optional<std::error_code> withdrawn_ec;
    bool withdrawn_got_permit = false;
    gate.async_acquire(asio::bind_cancellation_slot(
        cancel.slot(), asio::bind_executor(io, [&](std::error_code ec, JobGate::Permit p) {
            withdrawn_ec = ec;
            withdrawn_got_permit = static_cast<bool>(p);
        })));
    bool later_ran = false;
    JobGate::Permit later;
    gate.async_acquire(asio::bind_executor(io, [&](std::error_code ec, JobGate::Permit p) {
        later_ran = !ec;
        later = std::move(p);
    }));
    EXPECT_EQ(gate.waiting(), 2u);
    cancel.emit(asio::cancellation_type::all);
    io.poll();
    ASSERT_TRUE(withdrawn_ec.has_value());
    EXPECT_EQ(*withdrawn_ec, asio::error::operation_aborted);
    EXPECT_FALSE(withdrawn_got_permit);
    // Only the cancelled request left the queue; the later one still waits because holder has the
    // only permit.
    EXPECT_EQ(gate.waiting(), 1u);
    holder.reset();
    // A poll() that runs out of work leaves the context stopped, and without restart() the next
    // poll() would return without running handlers.
    io.restart();
    io.poll();
    EXPECT_TRUE(later_ran);
    EXPECT_TRUE(static_cast<bool>(later));
    later.reset();
    EXPECT_EQ(gate.available(), 1u);
}

TEST(JobGate, FailingJobGivesItsPermitBack) {
    asio::io_context io;
    JobGate gate(1);
    std::vector<std::string> log;
    // This closure is called directly, so it must outlive its coroutine, which reaches gate and
    // log through it. Being a local of the test, it lasts past io.run().
    auto failing = [&]() -> asio::awaitable<void> {
        auto permit = co_await acquire_job_permit(gate);
        log.push_back("failing runs");
        throw std::runtime_error("tlmgr command failed");
    };
    auto next = [&]() -> asio::awaitable<void> {
        auto permit = co_await acquire_job_permit(gate);
        log.push_back("next runs");
    };
    asio::co_spawn(io, failing(), [&](std::exception_ptr e) { log.push_back(e ? "failed" : "ok"); });
    asio::co_spawn(io, next(), asio::detached);
    io.run();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "failing runs");
    // Unwinding frees the permit before the completion handler logs, so the last two entries may
    // come in either order. Sorting them puts "failed" before "next runs".
    std::sort(log.begin() + 1, log.end());
    EXPECT_EQ(log[1], "failed");
    EXPECT_EQ(log[2], "next runs");
    EXPECT_EQ(gate.available(), 1u);
}

TEST(JobGate, ManyThreadsNeverExceedTheLimit) {
    JobGate gate(3);
    asio::thread_pool pool(8);
    std::atomic<int> inside{0}, peak{0}, done{0};
    for (int i = 0; i < 400; ++i) {
        asio::co_spawn(pool, [&]() -> asio::awaitable<void> {
            auto p = co_await acquire_job_permit(gate);
            int now = ++inside;
            int prev = peak.load();
            // A failed exchange reloads prev, so the loop ends once another thread has stored an
            // equal or higher peak. With now 3 and prev 2, if someone else stores 3 first, prev
            // becomes 3 and nothing is written.
            while (now > prev && !peak.compare_exchange_weak(prev, now)) {
            }
            // Must come before p is destroyed; otherwise the next holder could be counted while
            // this one still is, and peak could pass 3.
            --inside;
            ++done;
        }, asio::detached);
    }
    pool.join();
    EXPECT_EQ(done.load(), 400);
    // Only an upper bound is checked, since scheduling need not ever bring three holders together.
    EXPECT_LE(peak.load(), 3);
    EXPECT_EQ(gate.available(), 3u);
}

}  // namespace

namespace {

// Blocking work may own what it captures and may return types without a default.
struct NoDefault {
    explicit NoDefault(std::string s) : text(std::move(s)) {}
    std::string text;
};

TEST(Runtime, RunBlockingOwnsItsCapturesAndRethrows) {
    Runtime rt;
    std::promise<std::string> done;
    auto fut = done.get_future();
    rt.spawn([&rt, &done]() -> asio::awaitable<void> {
        std::string big(1000, 'x');
        std::vector<std::string> parts{"a", std::string(200, 'b')};
        // Captures by copy, so the callable carries its own strings to the blocking call. The
        // result is "xxx" from big plus "bb" from parts[1].
        auto make = [big, parts]() { return NoDefault(big.substr(0, 3) + parts[1].substr(0, 2)); };
        auto r = co_await rt.run_blocking(std::move(make));
        std::string out = r.text;
        // Covers a callable that changes its own captured state and returns void; the coroutine's
        // parts is untouched.
        auto clear = [parts]() mutable { parts.clear(); };
        co_await rt.run_blocking(std::move(clear));
        // Catching here lets the coroutine go on to set_value, which the test thread is blocked on
        // in fut.get().
        try {
            co_await rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            out += std::string("|") + e.what();
        }
        done.set_value(out);
    });
    EXPECT_EQ(fut.get(), "xxxbb|boom");
}

}  // namespace
