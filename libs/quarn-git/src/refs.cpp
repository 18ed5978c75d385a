/*
 * Lists, creates and deletes branches and lists remotes of a repository the caller has already
 * opened. Calls that fail are turned into an Error by library_failure, which reads the library's
 * last error and so has to run before anything clears it; failures that are tolerated are cleared
 * on the spot. Lookups use the names as raw bytes, while the names handed out have gone through
 * lossy_utf8.
 */
#include "quarn_git/refs.hpp"

#include "quarn_git/names.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quarn::git {

std::expected<std::vector<Branch>, Error> list_branches(git_repository* r) {
    std::optional<std::string> head_target;
    // Converted the same way as the names below, so that the two still compare equal when a branch
    // name is not valid UTF-8.
    if (auto t = head_symbolic_target(r)) head_target = quarn::lossy_utf8(*t);

    RefIterator it;
    if (const int rc = git_reference_iterator_new(it.out(), r); rc != 0)
        return std::unexpected(library_failure("读取引用失败", rc));
    std::vector<std::string> names;
    for (;;) {
        const char* name = nullptr;
        const int rc = git_reference_next_name(&name, it.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) return std::unexpected(library_failure("", rc));
        names.emplace_back(name);
    }
    // Reaching the end is reported through a return code like an error, so nothing of it may
    // linger for a later message.
    git_error_clear();
    // unique drops only neighbouring duplicates, hence the sort first. It also puts refs/heads/
    // before refs/remotes/, so local branches lead the answer.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    std::vector<Branch> out;
    for (const auto& raw : names) {
        const std::string full = quarn::lossy_utf8(raw);
        Branch b;
        if (full.starts_with("refs/heads/")) {
            // 11 is the length of "refs/heads/": "refs/heads/fix/a" becomes "fix/a".
            b.name = full.substr(11);
        } else if (full.starts_with("refs/remotes/")) {
            b.name = full.substr(13);
            b.remote = true;
        } else {
            // Tags, notes and other references are not branches.
            continue;
        }
        // With a detached HEAD there is no target, and with an unborn one the target is not among
        // the names, so no branch is current.
        b.current = !b.remote && head_target && *head_target == full;
        out.push_back(std::move(b));
    }
    return out;
}

std::expected<void, Error> create_branch(git_repository* r, const std::string& name) {
    auto head = head_commit(r);
    if (!head) {
        git_error_clear();
        return std::unexpected(Error{"无提交可创建分支"});
    }
    const std::string full = QUARN_TRY(branch_ref(name));
    Reference created;
    // The 0 forbids overwriting: an existing branch fails with GIT_EEXISTS, for which
    // library_meaning has its own wording.
    if (const int rc = git_reference_create(created.out(), r, full.c_str(), &*head, 0, "branch: created"); rc != 0)
        return std::unexpected(library_failure("创建分支失败", rc));
    return {};
}

std::expected<void, Error> delete_branch(git_repository* r, const std::string& name) {
    const std::string full = "refs/heads/" + name;
    if (auto err = reference_name_error(full)) return std::unexpected(std::move(*err));
    // Deleting the branch HEAD names would leave HEAD unborn. Both sides are raw bytes here,
    // unlike in list_branches.
    if (auto target = head_symbolic_target(r); target && *target == full) {
        return std::unexpected(
            Error{fmt::format("删除分支失败: cannot delete branch '{}': HEAD is on it", quarn::lossy_utf8(name))});
    }
    auto failed = [](int rc) { return std::unexpected(library_failure("删除分支失败", rc)); };
    Reference ref;
    const int rc = git_reference_lookup(ref.out(), r, full.c_str());
    // A branch that is already gone counts as deleted.
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return {};
    }
    if (rc != 0) return failed(rc);
    if (const int drc = git_reference_delete(ref.get()); drc != 0) return failed(drc);
    // The log goes after the reference, so a failure here is reported although the branch no
    // longer exists. Having no log is fine.
    const int lrc = git_reflog_delete(r, full.c_str());
    if (lrc != 0 && lrc != GIT_ENOTFOUND) return failed(lrc);
    git_error_clear();
    return {};
}

std::expected<std::vector<RemoteUrl>, Error> list_remotes(git_repository* r) {
    StrArray names;
    if (const int rc = git_remote_list(&names.array, r); rc != 0) return std::unexpected(library_failure("", rc));
    std::vector<std::string> sorted(names.array.strings, names.array.strings + names.array.count);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    std::vector<RemoteUrl> out;
    auto entry = [](const std::string& name, const char* url, const char* type) {
        return RemoteUrl{quarn::lossy_utf8(name), quarn::lossy_utf8(redact_url_password(url)), type};
    };
    for (const auto& name : sorted) {
        Remote remote;
        if (git_remote_lookup(remote.out(), r, name.c_str()) != 0) {
            git_error_clear();
            continue;  // a remote the library cannot build is left out
        }
        const char* fetch = git_remote_url(remote.get());
        const char* push = git_remote_pushurl(remote.get());
        // Without a push URL of its own, a remote pushes to its fetch URL and yields two rows with
        // the same address.
        if (!push) push = fetch;
        if (fetch) out.push_back(entry(name, fetch, "fetch"));
        if (push) out.push_back(entry(name, push, "push"));
    }
    return out;
}

}  // namespace quarn::git
