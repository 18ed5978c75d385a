// The application's own commands.

#include "command_table.hpp"

namespace quarn::app::commands {
namespace {

// The application's identity: constants of the program, never read from anywhere.
CommandResult cmd_get_app_info(App&, const Args&) {
    Json info = Json::object();
    info["description"] = kDescription;
    info["name"] = kProductName;
    info["version"] = kVersion;
    return info;
}

const CommandSpec kCommands[] = {
    {.name = "cmd_get_app_info", .args = {}, .sync = &cmd_get_app_info},
};

}  // namespace

std::span<const CommandSpec> shell_commands() { return kCommands; }

}  // namespace quarn::app::commands
