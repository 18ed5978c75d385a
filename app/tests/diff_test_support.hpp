#pragma once

// Shared helpers of the comparison tests: a responder and a channel that record
// what they get, a way to wait for a condition with a generous upper bound, and
// a controllable stand-in for the comparison engine that runs the engine's eight
// stages with their progress reports, can be held inside a stage, and honours
// cancellation between stages like the real one.

#include "quarn_diff_output/parser.hpp"
#include "diff.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_test/invoke.hpp"

#include <asio/co_spawn.hpp>
#include <fmt/format.h>
#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quarn::app::testing {

// Upper bound for waits that should end almost at once; a hang fails the test
// instead of stalling the suite.
inline constexpr auto kPatience = std::chrono::seconds(20);

template <class Pred>
bool wait_until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct RecordingChannel final : Channel {
    std::mutex mutex;
    std::vector<Json> records;
    // How many records each delivery (a send or a send_all) carried.
    std::vector<std::size_t> deliveries;
    // Sending fails from this record on (counted from 0); never when negative.
    int fail_from = -1;
    bool send(Json message) override {
        std::vector<Json> one;
        one.push_back(std::move(message));
        return send_all(std::move(one));
    }
    bool send_all(std::vector<Json> messages) override {
        std::lock_guard lock(mutex);
        deliveries.push_back(messages.size());
        for (auto& m : messages) {
            if (fail_from >= 0 && static_cast<int>(records.size()) >= fail_from) return false;
            records.push_back(std::move(m));
        }
        return true;
    }
    std::vector<std::size_t> delivery_sizes() {
        std::lock_guard lock(mutex);
        return deliveries;
    }
    std::vector<Json> snapshot() {
        std::lock_guard lock(mutex);
        return records;
    }
};

// Dispatches one call; the future holds the answer.
inline std::future<CommandResult> invoke(App& app, std::string name, Json args,
                                         std::shared_ptr<Channel> channel = nullptr) {
    return quarn::test_support::invoke_async(app, std::move(name), std::move(args), std::move(channel));
}

inline CommandResult wait_answer(std::future<CommandResult>& f) {
    if (f.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return std::unexpected(std::string("no answer"));
    }
    return f.get();
}

// Runs a coroutine on the application's workers; the future holds its result.
template <class T>
std::future<T> start(App& app, asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(
        app.runtime().workers(),
        [promise, task = std::move(task)]() mutable -> asio::awaitable<void> {
            promise->set_value(co_await std::move(task));
        },
        asio::detached);
    return future;
}

// The engine's stages with the percentages it reports for each.
inline const std::vector<std::pair<std::string, std::vector<int>>>& engine_stages() {
    static const std::vector<std::pair<std::string, std::vector<int>>> stages = {
        {"splitting", {0, 50, 100}}, {"preprocessing", {0, 50, 100}}, {"extracting", {0, 50, 100}},
        {"diffing", {0, 100}},       {"extra", {0, 100}},              {"marking", {0, 50, 100}},
        {"postprocessing", {0, 100}}, {"assembling", {0, 100}},
    };
    return stages;
}

class FakeEngine {
public:
    std::string output = "\\begin{document}\n\\end{document}\n";
    std::optional<std::string> failure;  // an engine error text instead of the output
    bool throws = false;
    std::string hold_stage;  // held after this stage's first progress report until release()

    FakeEngine() = default;
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;
    // A test that ends early (a failed assertion) must not leave a run waiting
    // on this object.
    ~FakeEngine() {
        release();
        wait_until([&] { return active_.load() == 0; });
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    int runs_entered() const { return entered_.load(); }
    int runs_held() const { return held_.load(); }
    bool saw_cancel() const { return saw_cancel_.load(); }

    DiffEngine engine() {
        return [this](std::string, std::string, const DiffEngineCallbacks& cb) -> DiffEngineResult {
            ++entered_;
            ++active_;
            struct Leave {
                std::atomic<int>& n;
                ~Leave() { --n; }
            } leave{active_};
            if (throws) throw std::runtime_error("engine blew up");
            const auto& stages = engine_stages();
            for (std::size_t s = 0; s < stages.size(); ++s) {
                const auto& [name, percents] = stages[s];
                cb.stage_started(name);
                for (std::size_t k = 0; k < percents.size(); ++k) {
                    cb.progress(name, static_cast<std::uint8_t>(percents[k]));
                    if (k == 0 && name == hold_stage) {
                        ++held_;
                        std::unique_lock lock(mutex_);
                        cv_.wait(lock, [&] { return released_; });
                    }
                }
                if (s + 1 < stages.size() && cb.is_cancelled()) {
                    saw_cancel_ = true;
                    return std::unexpected(DiffEngineError{true, "Diff was cancelled by user"});
                }
            }
            if (failure) return std::unexpected(DiffEngineError{false, *failure});
            return output;
        };
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::atomic<int> entered_{0};
    std::atomic<int> held_{0};
    std::atomic<int> active_{0};
    std::atomic<bool> saw_cancel_{false};
};

inline std::vector<std::string> types_of(const std::vector<Json>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.at("type").get<std::string>());
    return out;
}

}  // namespace quarn::app::testing
