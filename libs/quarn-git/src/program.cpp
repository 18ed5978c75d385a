// The git program runner: the checks before a run, the settings that keep a
// repository's own programs from running, and the wording of its failures.

#include "quarn_git/program.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"
#include "quarn_git/repository.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::git {
namespace {

// The reader's description of the first byte sequence that is not UTF-8.
std::optional<std::string> utf8_error(std::string_view s) {
    auto bad = quarn::find_utf8_error(s);
    if (!bad) return std::nullopt;
    if (bad->incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", bad->index);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad->valid_length, bad->index);
}

bool has_parent_component(std::string_view path) {
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(pos, end - pos) == "..") return true;
        pos = end + 1;
    }
    return false;
}

using ConfigEntries = std::vector<std::pair<std::string, std::string>>;

// Runs git to its end; the failure says that git could not be started, then
// the reason as "Failed to execute git: {}".
std::expected<proc::Captured, std::string> run_git_child(const proc::Command& cmd) {
    auto run = proc::run_captured(cmd);
    if (!run)
        return std::unexpected(fmt::format("无法启动 git。请安装 git 并确认它在 PATH 中后重试。详情: Failed to execute git: {}",
                                           run.error().message));
    return std::move(*run);
}

// git's words (in lowercase) and what they mean for the user.
struct GitCase {
    std::array<std::string_view, 3> any;  // one of these in git's text (empty: none)
    std::string_view meaning;
};

constexpr GitCase kGitCases[] = {
    {{"nothing to commit", "nothing added to commit", "no changes added to commit"},
     "没有已暂存的更改可以提交。请先暂存要提交的文件"},
    {{"please tell me who you are", "empty ident name", "unable to auto-detect email"},
     "git 不知道提交者是谁。请先设置 user.name 和 user.email（git config --global user.name \"你的名字\"）再提交"},
    {{"fetch first", "non-fast-forward", "[rejected]"}, "远程分支上有本地没有的提交，推送被拒绝。请先拉取并合并后再推送"},
    {{"has no upstream branch", "no tracking information", "no upstream configured"},
     "当前分支没有设置上游分支。请在终端中用 git push -u <远程> <分支> 设置后重试"},
    {{"no configured push destination", "does not appear to be a git repository", "no remote repository specified"},
     "没有可用的远程仓库。请先添加远程仓库（git remote add origin <地址>）或检查远程名称后重试"},
    {{"authentication failed", "could not read username", "permission denied (publickey"},
     "远程仓库要求登录，Quarn 不会询问密码。请在终端中配置凭据（凭据助手或 SSH 密钥）后重试"},
    {{"could not resolve host", "unable to access", "connection refused"}, "无法连接远程仓库。请检查网络和远程地址后重试"},
    {{"automatic merge failed", "conflict (", "unmerged files"}, "合并时出现冲突。请解决冲突的文件，暂存后提交"},
    {{"would be overwritten", "please commit your changes or stash them", ""},
     "本地有未提交的更改会被覆盖。请先提交或储藏（stash）这些更改后重试"},
    {{"invalid reference", "did not match any file(s) known to git", "not a valid branch name"},
     "没有这个分支。请确认分支名后重试"},
    {{"no stash entries found", "no stash found", ""}, "没有储藏的更改"},
    {{"not a git repository", "", ""}, "项目文件夹不是 git 仓库。请先在「源代码管理」中初始化仓库"},
};

// A run that git refused: what it means where it is one of the common cases,
// else that git refused, then "Git error: {}" with git's standard error (its
// standard output when it wrote no error, as `commit` does), decoded leniently
// and trimmed.
std::string git_error(const proc::Captured& run) {
    std::string said(quarn::trim_white_space(quarn::lossy_utf8(run.err)));
    if (said.empty()) said = quarn::trim_white_space(quarn::lossy_utf8(run.out));
    const std::string lower = quarn::ascii_lowercase(said);
    std::string_view meaning = "git 未能完成这个操作。请按详情中 git 的说明处理后重试";
    for (const GitCase& c : kGitCases) {
        const bool hit = std::any_of(c.any.begin(), c.any.end(), [&](std::string_view word) {
            return !word.empty() && lower.find(word) != std::string::npos;
        });
        if (hit) {
            meaning = c.meaning;
            break;
        }
    }
    return quarn::with_detail(meaning, "Git error: " + said);
}

// What git runs in place of a program that a setting names, when the user
// names none: git's own default where it has one, else nothing.
struct ProgramSetting {
    std::string none;
    // A list that git adds each value to (credential helpers): it is emptied
    // first, then given the user's values again.
    bool list = false;
};

// Whether `key` (section and variable in lower case, as git lists them) is a
// setting that names a program for git to run, or lets a repository run one:
// filter drivers, diff and merge drivers, external diff and text conversion,
// credential helpers, signing programs and signing itself, the ssh command,
// the editors, pagers and password prompt, the commands of alternates,
// trailers and tools, and a submodule's "!command" update. The file-system
// monitor is switched off by every run anyway, and hooks are left as git runs
// them. (The programs a remote is reached with and git's proxy are settings
// whose first value wins: see RepositoryPrograms.)
std::optional<ProgramSetting> program_setting(std::string_view key, std::string_view value) {
    const auto first = key.find('.');
    const auto last = key.rfind('.');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view section = key.substr(0, first);
    const std::string_view variable = key.substr(last + 1);
    const bool sub = last != first;
    const std::string_view subsection = sub ? key.substr(first + 1, last - first - 1) : std::string_view{};
    auto none = [](std::string_view v) { return ProgramSetting{std::string(v), false}; };
    if (section == "filter" && sub) {
        if (variable == "required") return none("false");
        if (variable == "clean" || variable == "smudge" || variable == "process") return none("");
        return std::nullopt;
    }
    if (section == "credential" && variable == "helper") return ProgramSetting{"", true};
    if (section == "diff" && (variable == "external" || variable == "textconv" || variable == "command"))
        return none("");
    if (section == "merge" && sub && variable == "driver") return none("");
    if (section == "gpg" && variable == "program") {
        if (subsection == "x509") return none("gpgsm");
        if (subsection == "ssh") return none("ssh-keygen");
        return none("gpg");
    }
    if (section == "core") {
        if (variable == "sshcommand") return none("ssh");
        if (variable == "editor" || variable == "pager" || variable == "askpass" || variable == "alternaterefscommand")
            return none("");
        return std::nullopt;
    }
    if (section == "pager") return none("false");
    // Signing runs the signing program, with a key the repository names.
    if (variable == "gpgsign") return none("false");
    // Not a program, but a write to a file the repository names (its cookie file).
    if (section == "http" && variable == "savecookies") return none("false");
    if (section == "submodule" && sub && variable == "update")
        return value.starts_with('!') ? std::optional(none("none")) : std::nullopt;
    if (variable == "editor" || variable == "textconv" || variable == "program" || variable.ends_with("command") ||
        variable.ends_with("cmd"))
        return none("");
    return std::nullopt;
}

// The settings of the repository's own configuration (its config file, its
// per-worktree file and whatever they include, as git itself reads them)
// that name a program, each given again with the user's own values (system,
// global, or the environment's) or with what stands for none. Only the keys
// the repository sets are given: to git an empty program is not always the
// same as none. A repository that sets anything of `protocol` gets the
// `ext` transport (which runs a command its address names) back to the
// user's setting, or to never.
struct RepositoryPrograms {
    ConfigEntries config;
    // The programs a remote is reached with (`remote.<name>.uploadpack` and
    // `receivepack`, of which git takes the first value): given again on the
    // command line of the runs that reach a remote.
    std::optional<std::string> upload_pack;
    std::optional<std::string> receive_pack;
    // `core.gitProxy`, whose first match wins too: git reads none of it when
    // GIT_PROXY_COMMAND is set.
    bool proxy = false;
};

std::expected<RepositoryPrograms, std::string> repository_program_overrides(const std::string& workdir) {
    proc::Command cmd;
    cmd.program = "git";
    cmd.args = {"config", "--show-scope", "-z", "--list"};
    cmd.cwd = std::filesystem::path(workdir);
    auto run = QUARN_TRY(run_git_child(cmd));
    if (run.status.code == 1 && run.out.empty()) return RepositoryPrograms{};  // nothing set anywhere
    if (!run.status.success()) return std::unexpected(git_error(run));

    // Records of "scope NUL key [LF value] NUL", weakest scope first.
    std::map<std::string, std::vector<std::string>> user_values;
    std::vector<std::pair<std::string, std::string>> repository;  // in the order git read them
    std::string_view rest(run.out);
    auto next = [&] {
        const std::size_t nul = rest.find('\0');
        const std::string_view field = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
        return field;
    };
    while (!rest.empty()) {
        const std::string_view scope = next();
        const std::string_view entry = next();
        const std::size_t lf = entry.find('\n');
        std::string key(entry.substr(0, lf));
        // A key written without a value is true.
        std::string value = lf == std::string_view::npos ? std::string("true") : std::string(entry.substr(lf + 1));
        if (scope == "local" || scope == "worktree") repository.emplace_back(std::move(key), std::move(value));
        else user_values[key].push_back(std::move(value));
    }
    RepositoryPrograms programs;
    ConfigEntries& out = programs.config;
    std::set<std::string> given;
    bool protocol = false;
    auto users = [&](const std::string& key, std::string_view none) {
        const auto user = user_values.find(key);
        return user != user_values.end() && !user->second.empty() ? user->second.front() : std::string(none);
    };
    auto give = [&](const std::string& key, const ProgramSetting& setting) {
        if (!given.insert(key).second) return;
        const auto user = user_values.find(key);
        const bool has_user = user != user_values.end() && !user->second.empty();
        if (setting.list) {
            out.emplace_back(key, "");
            if (has_user)
                for (const auto& v : user->second) out.emplace_back(key, v);
        } else {
            out.emplace_back(key, has_user ? user->second.back() : setting.none);
        }
    };
    for (const auto& [key, value] : repository) {
        if (key.starts_with("protocol.")) protocol = true;
        if (key == "core.fsmonitor") continue;  // off for every run
        if (key == "core.gitproxy") programs.proxy = true;
        if (key.starts_with("remote.") && key.ends_with(".uploadpack") && !programs.upload_pack)
            programs.upload_pack = users(key, "git-upload-pack");
        if (key.starts_with("remote.") && key.ends_with(".receivepack") && !programs.receive_pack)
            programs.receive_pack = users(key, "git-receive-pack");
        if (auto setting = program_setting(key, value)) give(key, *setting);
    }
    if (protocol) give("protocol.ext.allow", ProgramSetting{"never", false});
    return programs;
}

// Configuration entries passed through the environment: git reads the
// GIT_CONFIG_COUNT entries as given, so keys of any spelling pass unchanged.
// Entries the user's own environment carries stay, before these.
void add_config_entries(proc::Command& cmd, const ConfigEntries& entries) {
    if (entries.empty()) return;
    std::size_t count = 0;
    if (const char* existing = std::getenv("GIT_CONFIG_COUNT")) {
        const std::string_view text(existing);
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size()) count = n;
    }
    for (const auto& [key, value] : entries) {
        cmd.env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", count), key);
        cmd.env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", count), value);
        ++count;
    }
    cmd.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
}

// The command line of a run that reaches a remote gets the programs it is
// reached with, when the repository's configuration names its own: after the
// command word (`first` is where the caller's arguments start, which may open
// with "-c" settings).
void add_remote_programs(std::vector<std::string>& args, std::size_t first, const RepositoryPrograms& programs) {
    std::size_t i = first;
    while (i + 1 < args.size() && args[i] == "-c") i += 2;
    if (i >= args.size()) return;
    const std::string& word = args[i];
    std::optional<std::string> option;
    if ((word == "fetch" || word == "pull") && programs.upload_pack) option = "--upload-pack=" + *programs.upload_pack;
    if (word == "push" && programs.receive_pack) option = "--receive-pack=" + *programs.receive_pack;
    if (option) args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(*option));
}

}  // namespace

GitResult run_git_blocking(const std::string& path, const std::vector<std::string>& args, GitRunMode mode) {
    if (path.empty()) return std::unexpected(std::string("path must not be empty"));
    if (path.find('\0') != std::string::npos) return std::unexpected(std::string("path must not contain NUL bytes"));
    if (has_parent_component(path))
        return std::unexpected(std::string("path must not contain parent directory references (..)"));
    // Positions count over the command's own vector; the items added below
    // are fixed texts.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find('\0') != std::string::npos)
            return std::unexpected(fmt::format("argument at index {} must not contain NUL bytes", i));
    }
    auto workdir = repo_workdir(path);  // the repository is released before git starts
    if (!workdir) return std::unexpected(workdir.error().text());
    if (!*workdir) return std::unexpected(std::string("无法定位仓库工作目录"));

    proc::Command cmd;
    cmd.program = "git";
    cmd.args = {"-c", "core.fsmonitor=false"};
    const RepositoryPrograms programs = QUARN_TRY(repository_program_overrides(**workdir));
    add_config_entries(cmd, programs.config);
    if (programs.proxy && !std::getenv("GIT_PROXY_COMMAND")) cmd.env.emplace_back("GIT_PROXY_COMMAND", "");
    if (mode.read_only)
        cmd.args.insert(cmd.args.end(), {"-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false"});
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    add_remote_programs(cmd.args, cmd.args.size() - args.size(), programs);
    if (mode.literal_paths) cmd.env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
    cmd.cwd = std::filesystem::path(**workdir);
    auto run = QUARN_TRY(run_git_child(cmd));
    if (!run.status.success()) return std::unexpected(git_error(run));
    if (!mode.raw_output) {
        if (auto bad = utf8_error(run.out)) return std::unexpected(fmt::format("Git output not valid UTF-8: {}", *bad));
    }
    return std::move(run.out);
}

}  // namespace quarn::git
