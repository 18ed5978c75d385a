#pragma once

#include "quarn_app/app.hpp"

#include <string>

namespace quarn::app {

// Runs one command through the real dispatcher without a page: the answer goes
// to standard output as JSON, events and channel messages to standard error as
// JSON lines. Answers the process exit code: 0 when the command succeeded.
int invoke_once(App& app, const std::string& name, const std::string& args_json);

namespace commands {

// The program ends: kills the running build's engine (its whole process
// group) before answering, and every engine a build would start from now on.
void stop_builds_for_exit(App& app);

}  // namespace commands

}  // namespace quarn::app
