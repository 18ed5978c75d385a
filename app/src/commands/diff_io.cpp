// Saving and exporting marked comparison documents.

#include "command_table.hpp"

#include "diff.hpp"
#include "quarn_diff_output/export.hpp"
#include "quarn_common/fs.hpp"

#include <fmt/format.h>

namespace quarn::app::commands {
namespace {

// Replaces the file atomically, so a failed write never leaves a half-written
// document behind; the folder must exist.
asio::awaitable<CommandResult> write_marked(App& app, const std::string& path, std::string content) {
    // Named before it is awaited: g++ 12 destroys an owning lambda temporary
    // twice inside a co_await expression.
    auto job = [&path, content = std::move(content)] { return quarn::write_file_atomic(path, content); };
    auto written = co_await app.runtime().run_blocking(std::move(job));
    if (!written)
        co_return std::unexpected(fmt::format(
            "无法写入 {}。请确认所选的文件夹存在且可写，或另选位置后重试。原因: {}", path, written.error()));
    co_return Json(nullptr);
}

asio::awaitable<CommandResult> save_dif_output(App& app, Args args) {
    std::string content = args.string("content");
    co_return co_await write_marked(app, args.string("path"), std::move(content));
}

asio::awaitable<CommandResult> export_dif_output(App& app, Args args) {
    const std::string& mode_text = args.string("mode");
    auto mode = diff_output::parse_export_mode(mode_text);
    if (!mode) co_return std::unexpected(args.invalid("mode", diff_output::unknown_export_mode_message(mode_text)));
    // The two texts and the options are read and checked like the others, and
    // not used otherwise.
    auto options = read_options_arg(args);
    if (!options) co_return std::unexpected(options.error());
    std::string content = diff_output::export_content(*mode, args.string("diffOutput"));
    co_return co_await write_marked(app, args.string("path"), std::move(content));
}

constexpr ArgSpec kSaveArgs[] = {{"path", ArgKind::String}, {"content", ArgKind::String}};
constexpr ArgSpec kExportArgs[] = {
    {"path", ArgKind::String},    {"mode", ArgKind::String},    {"diffOutput", ArgKind::String},
    {"oldText", ArgKind::String}, {"newText", ArgKind::String}, {"options", ArgKind::Object, "DiffOptions"},
};

const CommandSpec kCommands[] = {
    {.name = "save_dif_output", .args = kSaveArgs, .async = &save_dif_output, .answer = answers(AnswerShape::Null)},
    {.name = "export_dif_output", .args = kExportArgs, .async = &export_dif_output, .answer = answers(AnswerShape::Null)},
};

}  // namespace

std::span<const CommandSpec> diff_io_commands() { return kCommands; }

}  // namespace quarn::app::commands
