#pragma once

// Calls to the application's commands from tests (and benchmarks) that link
// the application library: a responder that keeps the one answer of a call,
// and calls through the real dispatcher.

#include "quarn_app/dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace quarn::test_support {

// Keeps the one answer of a call for a future.
struct Promised final : app::Responder {
    std::promise<app::CommandResult> p;
    void resolve(app::Json v) override { p.set_value(app::CommandResult(std::move(v))); }
    void reject(std::string m) override { p.set_value(std::unexpected(std::move(m))); }
};

// Dispatches one call; the future of its answer. A name that is no command is
// answered at once with the dispatcher's "Command {name} not found". Every
// channel reference the call carries opens `channel`.
inline std::future<app::CommandResult> invoke_async(app::App& app, std::string name,
                                                    app::Json args = app::Json::object(),
                                                    std::shared_ptr<app::Channel> channel = nullptr) {
    auto responder = std::make_shared<Promised>();
    auto answer = responder->p.get_future();
    app::Call call;
    call.name = name;
    call.args = std::move(args);
    call.responder = responder;
    if (channel) call.open_channel = [channel](const app::Json&) { return channel; };
    if (!app::dispatch_command(app, std::move(call)))
        responder->p.set_value(std::unexpected(app::not_found_message(name)));
    return answer;
}

// Dispatches one call and waits for its answer, at most `patience`: a call
// that does not answer in time fails the test and is answered "no answer".
inline app::CommandResult invoke_and_wait(app::App& app, std::string name, app::Json args = app::Json::object(),
                                          std::chrono::milliseconds patience = std::chrono::minutes(2)) {
    auto answer = invoke_async(app, name, std::move(args));
    if (answer.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << name << " did not answer";
        return std::unexpected(std::string("no answer"));
    }
    return answer.get();
}

}  // namespace quarn::test_support
