// Source control through the git program: staging, commits, checkout, stash,
// fetch, pull, push and diffs.

#include "registry.hpp"

namespace quarn::app::commands {

std::span<const CommandSpec> scm_cli_commands() { return {}; }

}  // namespace quarn::app::commands
