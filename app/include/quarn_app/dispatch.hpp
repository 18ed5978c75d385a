#pragma once

// Command dispatch: the page reaches the back end only through named commands.
// A call carries a name and one JSON object of arguments and gets exactly one
// answer: a JSON value or one message string. Names are matched exactly and
// case-sensitively. Synchronous commands run in place on the calling (main)
// thread; asynchronous ones run as detached tasks of the shared runtime.
//
// Every command declares its arguments; they are all read and checked, in
// declaration order, before the body runs, and the first that cannot be read
// ends the call with "invalid args `{key}` for command `{name}`: {reason}".
// Arguments named like paths (is_path_argument) are refused when they hold a
// NUL byte (refuses_nul).

#include "quarn_app/app.hpp"
#include "quarn_app/json.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

// Where exactly one answer of a call goes.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(Json value) = 0;
    virtual void reject(std::string message) = 0;
    // An answer that a command wrote straight as JSON text (see json_text).
    // A responder that sends or prints the answer takes the text as it is
    // (the text has spare capacity, so a frame can be put around it in
    // place); this default reads it back into a value for resolve.
    virtual void resolve_text(std::string text);
};

// An answer written straight as JSON text instead of being built as a value:
// for answers of millions of elements (a file's bytes, one number each), whose
// value would cost far more time and memory than the text. Inside a
// CommandResult it is carried as a one-member object under a key no answer
// has (it begins with a NUL character); the dispatcher hands the text to
// Responder::resolve_text. `text` must be one JSON value.
Json json_text(std::string text);

// The text of a json_text value, valid while the value lives unchanged;
// nothing for any other value.
std::optional<std::string_view> json_text_of(const Json& value);

// The text of a json_text value, moved out of it; nothing for any other value.
std::optional<std::string> take_json_text(Json& value);

// A per-call stream of messages back to the page.
class Channel {
public:
    virtual ~Channel() = default;
    // Answers false when the page can no longer be reached.
    virtual bool send(Json message) = 0;
    // Several messages in order, as one delivery where the shell can make
    // them one (fewer, larger deliveries cost the page less). Answers false
    // when the page can no longer be reached.
    virtual bool send_all(std::vector<Json> messages) {
        for (auto& m : messages) {
            if (!send(std::move(m))) return false;
        }
        return true;
    }
};

// One call as the shell delivers it.
struct Call {
    std::string name;
    Json args = Json::object();
    // The arguments arrived as raw bytes instead of a JSON object.
    bool raw_bytes = false;
    std::shared_ptr<Responder> responder;
    // Turns the page's channel reference into a channel; nullptr when the value
    // is no channel reference.
    std::function<std::shared_ptr<Channel>(const Json&)> open_channel;
};

enum class ArgKind {
    String,        // a JSON string
    OptString,     // a string, or missing / null
    Bool,          // true or false
    Whole64,       // a whole number 0 .. 2^64-1
    OptWhole32,    // a whole number 0 .. 2^32-1, or missing / null
    StringList,    // an array of strings
    Object,        // an object, read as the named record by the body
    OptObject,     // the same, or missing / null
    ChannelRef,    // the page's channel object
    State,         // a state the App manages (not sent by the page); see managed_state
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    std::string_view record = {};  // for Object/OptObject: the record's name in messages
    // For State: whether the App manages the state (is_managed<T>).
    bool (*managed)(const App&) = nullptr;
};

template <class T>
bool is_managed(const App& app) {
    return app.state<T>() != nullptr;
}

// An argument that is the App's managed state of type T: the call is refused
// before the body runs when the App does not manage one; the body reads it
// with Args::state<T>(key).
template <class T>
constexpr ArgSpec managed_state(std::string_view key) {
    return ArgSpec{.key = key, .kind = ArgKind::State, .managed = &is_managed<T>};
}

struct CommandSpec;

// A body read an argument its command does not declare, or a required one
// that is absent: a fault of the body, answered to the page as an error.
class UndeclaredArgument : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The checked arguments of one call. Reading a key the command does not
// declare throws UndeclaredArgument; the dispatcher answers it as the call's
// error.
class Args {
public:
    Args(std::string_view command, std::span<const ArgSpec> declared, Json args, App& app)
        : command_(command), declared_(declared), args_(std::move(args)), app_(&app) {}

    const std::string& string(std::string_view key) const;
    std::optional<std::string> opt_string(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::uint64_t whole(std::string_view key) const;
    std::optional<std::uint64_t> opt_whole(std::string_view key) const;
    std::vector<std::string> strings(std::string_view key) const;
    // The object (or null for a missing optional object).
    const Json& object(std::string_view key) const;
    std::shared_ptr<Channel> channel(std::string_view key) const;
    // The managed state a managed_state<T> argument declares.
    template <class T>
    std::shared_ptr<T> state(std::string_view key) const {
        declared_state(key);
        return app_->state<T>();
    }

    std::string_view command() const { return command_; }
    // The answer for an argument whose record cannot be read.
    std::string invalid(std::string_view key, std::string_view reason) const;

private:
    // The value of a declared key, or nullptr when it is absent.
    const Json* find(std::string_view key) const;
    // The value of a declared key that must be present.
    const Json& required(std::string_view key) const;
    // Throws UndeclaredArgument unless `key` is declared as a managed state.
    void declared_state(std::string_view key) const;
    friend std::expected<Args, std::string> read_args(App&, const CommandSpec&, const Call&);
    std::string_view command_;
    std::span<const ArgSpec> declared_;
    Json args_;
    std::vector<std::pair<std::string, std::shared_ptr<Channel>>> channels_;
    App* app_;
};

using SyncHandler = CommandResult (*)(App&, const Args&);
using AsyncHandler = asio::awaitable<CommandResult> (*)(App&, Args);

// What a command answers, as the command table dump prints it for the
// page's contract test. A record (or a list of records) names a function that
// answers an example with every key, written by the same code as the answer:
// mostly `example_json<T>`, for a struct with a `to_json` beside it and a
// static `example()` that fills every key.
enum class AnswerShape { Unchecked, Null, Boolean, Text, Texts, Bytes, Object, Record, Records };

struct AnswerSpec {
    AnswerShape shape = AnswerShape::Unchecked;
    Json (*example)() = nullptr;
};

template <class T>
Json example_json() {
    return to_json(T::example());
}
constexpr AnswerSpec answers(AnswerShape shape) { return AnswerSpec{shape, nullptr}; }
template <class T>
constexpr AnswerSpec answers_record() {
    return AnswerSpec{AnswerShape::Record, &example_json<T>};
}

struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;
    SyncHandler sync = nullptr;   // exactly one of the two is set
    AsyncHandler async = nullptr;
    AnswerSpec answer{};
};

// Every registered command.
std::span<const CommandSpec> command_table();

// The command of that exact name, or nullptr.
const CommandSpec* find_command(std::string_view name);

// Reads and checks a call's arguments against the command's declaration.
std::expected<Args, std::string> read_args(App& app, const CommandSpec& spec, const Call& call);

// The single entry for every call of the page. Answers false when the name is no
// command; the caller then answers "Command {} not found" (not_found_message).
bool dispatch_command(App& app, Call call);

std::string not_found_message(std::string_view name);

// Whether an argument of this name is a file-system path (or a list of them):
// path, root, projectRoot, oldPath, newPath, file, files.
bool is_path_argument(std::string_view key);

// Whether the dispatcher refuses a NUL byte in this argument of the command:
// every path argument, except in the git command-line commands, whose runner
// refuses NUL bytes in the path and every argument itself, with its own texts.
bool refuses_nul(const CommandSpec& command, std::string_view key);

// The reader's description of a JSON value that has the wrong type.
std::string describe_json_value(const Json& v);

// The texts of an argument that cannot be read, shared with the shell's
// operations: "invalid args `{key}` for command `{name}`: {reason}", the
// reason "invalid type: {value}, expected {expected}", and the reason
// "command {name} missing required key {key}".
std::string invalid_args_message(std::string_view name, std::string_view key, std::string_view reason);
std::string invalid_type_message(const Json& v, std::string_view expected);
std::string missing_key_message(std::string_view name, std::string_view key);

}  // namespace quarn::app
