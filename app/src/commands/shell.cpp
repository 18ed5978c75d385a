// The application's own commands.

#include "command_table.hpp"

namespace quarn::app::commands {
namespace {

// The application's identity: constants of the program, never read from anywhere.
struct AppIdentity {
    std::string description;
    std::string name;
    std::string version;
    static AppIdentity example() { return {}; }
};

Json to_json(const AppIdentity& identity) {
    Json info = Json::object();
    info["description"] = identity.description;
    info["name"] = identity.name;
    info["version"] = identity.version;
    return info;
}

CommandResult cmd_get_app_info(App&, const Args&) {
    return to_json(AppIdentity{std::string(kDescription), std::string(kProductName), std::string(kVersion)});
}

const CommandSpec kCommands[] = {
    {.name = "cmd_get_app_info", .args = {}, .sync = &cmd_get_app_info, .answer = answers_record<AppIdentity>()},
};

}  // namespace

std::span<const CommandSpec> shell_commands() { return kCommands; }

}  // namespace quarn::app::commands
