/*
 * Runs one command from the command line and prints its outcome: the answer as a line on stdout,
 * events and channel messages as JSON lines on stderr. The call gets a responder backed by a
 * promise, and the function blocks on its future until the command answers. The exit code is 0 for
 * an answer, 1 for an unknown or failed command and 2 for arguments that were refused.
 */
#include "quarn_app/invoke.hpp"

#include "quarn_app/dispatch.hpp"

#include <cstdio>
#include <future>
#include <mutex>

namespace quarn::app {
namespace {

std::mutex& stderr_mutex() {
    static std::mutex m;
    return m;
}

// One mutex covers both streams, so lines written from different threads do not mix; the flush
// makes each line visible at once.
void print_line(std::FILE* out, std::string_view line) {
    std::lock_guard lock(stderr_mutex());
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

// A web view that listens to every event and writes it as one JSON line.
class StderrWebview final : public Webview {
public:
    std::string label() const override { return "invoke"; }
    bool has_listener(std::string_view event) const override { return event != "log://log"; }
    bool deliver(std::string_view event, const std::shared_ptr<const std::string>& payload) override {
        print_line(stderr, R"({"event":)" + Json(std::string(event)).dump() + R"(,"payload":)" + *payload + "}");
        return true;
    }
};

class StderrChannel final : public Channel {
public:
    bool send(Json message) override {
        Json line = Json::object();
        line["channel"] = std::move(message);
        print_line(stderr, line.dump());
        return true;
    }
};

// A promise takes a single answer: a second resolve or reject would throw std::future_error.
class PromiseResponder final : public Responder {
public:
    void resolve(Json value) override { promise_.set_value(CommandResult(std::move(value))); }
    void reject(std::string message) override { promise_.set_value(std::unexpected(std::move(message))); }
    // Kept as text, and printed as it is.
    void resolve_text(std::string text) override { promise_.set_value(CommandResult(json_text(std::move(text)))); }
    std::future<CommandResult> future() { return promise_.get_future(); }

private:
    std::promise<CommandResult> promise_;
};

}  // namespace

int invoke_once(App& app, const std::string& name, const std::string& args_json) {
    Call call;
    call.name = name;
    // Nesting is checked before the parser runs, so overly deep input is turned away without being
    // parsed.
    if (auto deep = json_depth_error(args_json)) {
        print_line(stdout, Json("arguments refused: " + *deep).dump());
        return 2;
    }
    try {
        call.args = Json::parse(args_json.empty() ? "{}" : args_json);
    } catch (const std::exception& e) {
        print_line(stdout, Json(std::string("arguments are not JSON: ") + e.what()).dump());
        return 2;
    }
    // The view is registered before dispatch so that events sent while the command starts are not
    // missed.
    app.events().add_webview(std::make_shared<StderrWebview>());
    auto responder = std::make_shared<PromiseResponder>();
    auto answer = responder->future();
    call.responder = responder;
    call.open_channel = [](const Json&) { return std::make_shared<StderrChannel>(); };
    if (!dispatch_command(app, std::move(call))) {
        print_line(stdout, Json(not_found_message(name)).dump());
        return 1;
    }
    CommandResult result = answer.get();
    if (!result) {
        print_line(stdout, Json(result.error()).dump());
        return 1;
    }
    if (auto text = json_text_of(*result)) {
        print_line(stdout, *text);
        return 0;
    }
    print_line(stdout, result->dump());
    return 0;
}

}  // namespace quarn::app
