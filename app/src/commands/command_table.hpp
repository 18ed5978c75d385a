#pragma once

// The command lists of the modules; the dispatcher joins them into one table.
// A module's commands enter here when its bodies land.

#include "quarn_app/dispatch.hpp"

#include <span>

namespace quarn::app::commands {

std::span<const CommandSpec> shell_commands();
std::span<const CommandSpec> project_commands();
std::span<const CommandSpec> compile_commands();
std::span<const CommandSpec> update_commands();
std::span<const CommandSpec> scm_repo_commands();
std::span<const CommandSpec> scm_cli_commands();
std::span<const CommandSpec> diff_commands();
std::span<const CommandSpec> diff_io_commands();
std::span<const CommandSpec> diff_stream_commands();
std::span<const CommandSpec> texenv_commands();
std::span<const CommandSpec> font_commands();
std::span<const CommandSpec> dependencies_commands();

}  // namespace quarn::app::commands
