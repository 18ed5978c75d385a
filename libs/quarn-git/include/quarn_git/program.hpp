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
// configuration may name (`core.fsmonitor`), and runs no program that the
// repository's own configuration names: git is asked first what that
// configuration sets (with what it includes), and each setting that names a
// program (filter, diff and merge drivers, text conversion, credential
// helpers, signing programs, the ssh command, editors, pagers, the commands
// of tools, a local remote's programs, ...) is given again with the user's
// own value from the system, global or environment configuration, or with
// none. So git-lfs or a signing program set up by the user still runs; a
// filter that a received `.git/config` names does not. A run that only reads
// also runs no hooks (`core.hooksPath` is /dev/null) and checks no
// signatures (which would run the signing program); a diff adds
// `--no-ext-diff` and `--no-textconv` itself. Hooks of a changing run are
// run as git runs them.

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
