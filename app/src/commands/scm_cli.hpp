#pragma once

// The git program runner, as the commands of both source-control modules use
// it.
//
// Every run switches off the file-system monitor program that a repository's
// configuration may name (`core.fsmonitor`). A run that only reads also runs
// no hooks (`core.hooksPath` is /dev/null), checks no signatures (which would
// run the configured signing program) and runs no filter program that the
// repository's own configuration sets (git is asked first which those are;
// the user's own values for the same settings are kept); a diff adds
// `--no-ext-diff` and `--no-textconv` itself. So a project folder received
// from someone else runs none of its own programs by being looked at.

#include "quarn_app/app.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

namespace quarn::app::scm {

using GitResult = std::expected<std::string, std::string>;

struct GitRunMode {
    // The run only reads the repository (see above).
    bool read_only = false;
    // File names in the arguments are taken literally, never as patterns or
    // magic pathspecs (GIT_LITERAL_PATHSPECS=1).
    bool literal_paths = false;
    // Standard output is answered as raw bytes, without the UTF-8 check.
    bool raw_output = false;
};

// Runs git in the work tree of the repository found for `path` and answers its
// standard output. Blocks until git exits.
GitResult run_git_blocking(const std::string& path, const std::vector<std::string>& args, GitRunMode mode = {});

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
