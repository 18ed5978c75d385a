#pragma once

// The git program, run from an argument vector (never a shell) in the work
// tree of a repository.
//
// A run is checked first (the path and every argument), the repository's
// work tree is found with repo_workdir, and git runs there in a session of
// its own with no controlling terminal and standard input from /dev/null, so
// a run that wants a password fails at once.
//
// Every run switches off the file-system monitor program that a repository's
// configuration may name (`core.fsmonitor`). A run that only reads also runs
// no hooks (`core.hooksPath` is /dev/null), checks no signatures (which would
// run the configured signing program) and runs no filter program that the
// repository's own configuration sets (git is asked first which those are;
// the user's own values for the same settings are kept); a diff adds
// `--no-ext-diff` and `--no-textconv` itself. So a project folder received
// from someone else runs none of its own programs by being looked at.

#include <expected>
#include <string>
#include <vector>

namespace quarn::git {

// git's standard output, or the failure as the runner words it.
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

}  // namespace quarn::git
