#pragma once

// The git program runner as the commands of both source-control modules use
// it: the one-at-a-time gate of the changing runs in front of quarn_git's
// runner (see quarn_git/program.hpp for what a run checks and keeps git from
// starting).

#include "quarn_app/app.hpp"
#include "quarn_git/program.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

namespace quarn::app::scm {

using git::GitResult;
using git::GitRunMode;
using git::run_git_blocking;

// Takes the git permit, runs git on the blocking pool and gives the permit
// back as soon as the outcome is in.
asio::awaitable<GitResult> run_git(App& app, std::string path, std::vector<std::string> args, GitRunMode mode = {});

// Brings the index's stat data up to date with the work tree, as git status
// does before it compares: `git update-index -q --refresh`, which rewrites
// the stat data of entries whose content is unchanged and nothing else. It
// runs only if the git permit is free at once (a status never waits behind a
// push or a pull) and holds it while git runs; its repository's own filter
// programs and hooks stay off as for a run that only reads. A refresh that is
// skipped or fails (no git, the index locked by another git) leaves the index
// as it was.
asio::awaitable<void> refresh_index(App& app, std::string path);

}  // namespace quarn::app::scm
