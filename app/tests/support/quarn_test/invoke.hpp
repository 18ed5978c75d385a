#pragma once

// Calls to the application's commands from tests (and benchmarks) that link
// the application library: a responder that keeps the one answer of a call,
// and calls through the real dispatcher.

#include "quarn_app/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarn::test_support {

// The failure, if any, of an answer to what its command declares in the
// command table (the shape, and a record's keys among those of its example),
// which the page's contract is compared with.
inline std::optional<std::string> undeclared_answer(std::string_view name, const app::Json& answer) {
    const app::CommandSpec* spec = app::find_command(name);
    if (!spec) return std::nullopt;
    auto all = [&](auto&& each) { return answer.is_array() && std::all_of(answer.begin(), answer.end(), each); };
    auto record = [&](const app::Json& value) {
        if (!value.is_object() || !spec->answer.example) return false;
        const app::Json declared = spec->answer.example();
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!declared.contains(it.key())) return false;
        return true;
    };
    bool ok = false;
    switch (spec->answer.shape) {
        case app::AnswerShape::Unchecked: return "no answer declared";
        case app::AnswerShape::Null: ok = answer.is_null(); break;
        case app::AnswerShape::Boolean: ok = answer.is_boolean(); break;
        case app::AnswerShape::Text: ok = answer.is_string(); break;
        case app::AnswerShape::Texts: ok = all([](const app::Json& e) { return e.is_string(); }); break;
        case app::AnswerShape::Bytes: ok = all([](const app::Json& e) { return e.is_number_unsigned(); }); break;
        case app::AnswerShape::Object: ok = answer.is_object(); break;
        case app::AnswerShape::Record: ok = record(answer); break;
        case app::AnswerShape::Records: ok = all(record); break;
    }
    if (ok) return std::nullopt;
    return "an answer other than declared: " + answer.dump().substr(0, 300);
}

// Keeps the one answer of a call for a future; an answer that is not what its
// command declares fails the test.
struct Promised final : app::Responder {
    explicit Promised(std::string command) : name(std::move(command)) {}
    std::string name;
    std::promise<app::CommandResult> p;
    void resolve(app::Json v) override {
        if (auto wrong = undeclared_answer(name, v)) ADD_FAILURE() << name << ": " << *wrong;
        p.set_value(app::CommandResult(std::move(v)));
    }
    void reject(std::string m) override { p.set_value(std::unexpected(std::move(m))); }
};

// Dispatches one call; the future of its answer. A name that is no command is
// answered at once with the dispatcher's "Command {name} not found". Every
// channel reference the call carries opens `channel`.
inline std::future<app::CommandResult> invoke_async(app::App& app, std::string name,
                                                    app::Json args = app::Json::object(),
                                                    std::shared_ptr<app::Channel> channel = nullptr) {
    auto responder = std::make_shared<Promised>(name);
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
