// The project commands: creating, opening and validating projects, their
// configuration, and the recent-projects list. File work is short but
// blocking; it runs on the blocking pool so that the worker threads stay free.
// The bodies capture only references to the coroutine's own frame.

#include "project_model.hpp"
#include "quarn_common/error.hpp"
#include "quarn_manifest/editor_config.hpp"
#include "command_table.hpp"

namespace quarn::app::commands {
namespace {

// Shared ending of the three commands that answer with a project's metadata. An error text leaves
// through QUARN_TRY as the command's failure, so only a real ProjectMeta reaches the JSON
// conversion.
CommandResult meta_answer(std::expected<ProjectMeta, std::string> meta) {
    return project_meta_to_json(QUARN_TRY(std::move(meta)));
}

// Examples of the answers with every key, for the command table dump.
Json project_meta_example() { return project_meta_to_json(ProjectMeta{}); }
Json quarn_config_example() { return manifest::editor::quarn_config_to_json(manifest::editor::QuarnConfig{}); }
// The converter works on a whole list, so one default entry is wrapped in a list and element 0 is
// taken back out. This gives the shape of a single record, which is what the table pairs with
// AnswerShape::Records.
Json recent_project_example() { return recent_projects_to_json({RecentProject{}}).at(0); }
// The report holds one default problem on purpose: with an empty list the example would not show
// the keys of a problem.
Json validation_report_example() { return validation_report_to_json(ValidationReport{true, {ValidationProblem{}}}); }

// Turns a result without a value into an answer: success becomes JSON null, and an error text is
// passed on as the failure.
CommandResult null_answer(std::expected<void, std::string> done) {
    QUARN_TRY(std::move(done));
    return Json(nullptr);
}

// `args` is taken by value so that the coroutine frame owns it. The job reads it by reference from
// another thread while this coroutine is suspended in co_await, so the frame must outlive the job;
// starting the job without awaiting it would break that.
asio::awaitable<CommandResult> init_project_cmd(App& app, Args args) {
    co_return co_await app.runtime().run_blocking([&]() -> CommandResult {
        return meta_answer(init_project(app, args.string("path"), args.string("name")));
    });
}

asio::awaitable<CommandResult> open_project_cmd(App& app, Args args) {
    co_return co_await app.runtime().run_blocking([&]() -> CommandResult {
        return meta_answer(open_project_at(app, args.string("path")));
    });
}

// Unlike open_project_cmd, this hands over only the path, so read_project_meta gets no access to
// the App.
asio::awaitable<CommandResult> read_project_meta_cmd(App& app, Args args) {
    co_return co_await app.runtime().run_blocking([&]() -> CommandResult {
        return meta_answer(read_project_meta(args.string("path")));
    });
}

asio::awaitable<CommandResult> read_quarn_config_cmd(App& app, Args args) {
    co_return co_await app.runtime().run_blocking([&]() -> CommandResult {
        // The config file is found through the resolved project, not by joining names onto `path`
        // here. If resolving fails, no load is tried.
        const auto location = QUARN_TRY(resolve_project(args.string("path")));
        return manifest::editor::quarn_config_to_json(
            QUARN_TRY(manifest::editor::load_quarn_config(location.config_path)));
    });
}

asio::awaitable<CommandResult> write_quarn_config_cmd(App& app, Args args) {
    co_return co_await app.runtime().run_blocking([&]() -> CommandResult {
        // `path` was checked before `config`; a refused record fails the call
        // before anything is looked up.
        auto config = manifest::editor::quarn_config_from_json(args.object("config"));
        // Not QUARN_TRY, because the converter's error is first wrapped by args.invalid together
        // with the key of the argument it concerns.
        if (!config) return std::unexpected(args.invalid("config", config.error()));
        const auto location = QUARN_TRY(resolve_project(args.string("path")));
        // Saving comes last, so a bad record or an unresolved project returns before
        // save_quarn_config is called.
        return null_answer(save_quarn_config(location.config_path, *config));
    });
}

asio::awaitable<CommandResult> validate_project_cmd(App& app, Args args) {
    co_return co_await app.runtime().run_blocking([&]() -> CommandResult {
        // The call fails only when no report could be made. A report that lists problems is still
        // a successful answer, so the caller has to look inside it.
        return validation_report_to_json(QUARN_TRY(validate_project(args.string("path"))));
    });
}

asio::awaitable<CommandResult> read_recent_projects_cmd(App& app, Args) {
    // load_recent_projects returns its list directly, with no error to unwrap, unlike the commands
    // below that change the list.
    co_return co_await app.runtime().run_blocking(
        [&]() -> CommandResult { return recent_projects_to_json(load_recent_projects(app)); });
}

asio::awaitable<CommandResult> update_recent_project_cmd(App& app, Args args) {
    co_return co_await app.runtime().run_blocking([&]() -> CommandResult {
        return null_answer(update_recent_project(app, args.string("path"), args.string("name")));
    });
}

asio::awaitable<CommandResult> remove_recent_project_cmd(App& app, Args args) {
    co_return co_await app.runtime().run_blocking([&]() -> CommandResult {
        return null_answer(remove_recent_project(app, args.string("path")));
    });
}

asio::awaitable<CommandResult> clear_recent_projects_cmd(App& app, Args) {
    co_return co_await app.runtime().run_blocking([&]() -> CommandResult { return null_answer(clear_recent_projects(app)); });
}

// The bodies fetch arguments by these same key strings, so a key renamed here must be renamed in
// each body that reads it.
constexpr ArgSpec kPath[] = {{.key = "path", .kind = ArgKind::String}};
constexpr ArgSpec kPathName[] = {{.key = "path", .kind = ArgKind::String}, {.key = "name", .kind = ArgKind::String}};
// The order matters: write_quarn_config_cmd counts on `path` being checked before `config`.
constexpr ArgSpec kPathConfig[] = {{.key = "path", .kind = ArgKind::String},
                                   {.key = "config", .kind = ArgKind::Object, .record = "QuarnConfig"}};

// Each row ties a command name to its argument list, its coroutine and the shape of its answer.
// When a body starts returning something else, its answer entry must change with it, since the
// shape is stated here separately.
const CommandSpec kCommands[] = {
    {.name = "init_project", .args = kPathName, .async = &init_project_cmd, .answer = {AnswerShape::Record, &project_meta_example}},
    {.name = "open_project", .args = kPath, .async = &open_project_cmd, .answer = {AnswerShape::Record, &project_meta_example}},
    {.name = "read_project_meta", .args = kPath, .async = &read_project_meta_cmd, .answer = {AnswerShape::Record, &project_meta_example}},
    {.name = "read_quarn_config", .args = kPath, .async = &read_quarn_config_cmd, .answer = {AnswerShape::Record, &quarn_config_example}},
    {.name = "write_quarn_config", .args = kPathConfig, .async = &write_quarn_config_cmd, .answer = answers(AnswerShape::Null)},
    {.name = "validate_project", .args = kPath, .async = &validate_project_cmd, .answer = {AnswerShape::Record, &validation_report_example}},
    {.name = "read_recent_projects", .args = {}, .async = &read_recent_projects_cmd, .answer = {AnswerShape::Records, &recent_project_example}},
    {.name = "update_recent_project", .args = kPathName, .async = &update_recent_project_cmd, .answer = answers(AnswerShape::Null)},
    {.name = "remove_recent_project", .args = kPath, .async = &remove_recent_project_cmd, .answer = answers(AnswerShape::Null)},
    {.name = "clear_recent_projects", .args = {}, .async = &clear_recent_projects_cmd, .answer = answers(AnswerShape::Null)},
};

}  // namespace

// The span refers to an array with static storage, so it stays valid after the call and the caller
// owns nothing.
std::span<const CommandSpec> project_commands() { return kCommands; }

}  // namespace quarn::app::commands
