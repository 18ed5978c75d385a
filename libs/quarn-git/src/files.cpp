/*
 * Reads one file's content out of the commit that HEAD resolves to, leaving the working tree
 * alone. The path is split by tree_path_components and walked one tree at a time, starting at the
 * commit's root tree. A size bound, when given, is tested before the last object is loaded. The
 * result owns the loaded object, and bytes() is only a view into it, so the Blob must outlive any
 * span taken from it.
 */
#include "quarn_git/files.hpp"

#include "quarn_git/names.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace quarn::git {

std::span<const unsigned char> Blob::bytes() const {
    const auto* blob = reinterpret_cast<const git_blob*>(object.get());
    return {static_cast<const unsigned char*>(git_blob_rawcontent(blob)), static_cast<std::size_t>(git_blob_rawsize(blob))};
}

std::expected<Blob, Error> read_head_file(git_repository* r, const std::string& file, std::size_t max_bytes) {
    Tree tree;
    {
        Reference head;
        Object commit;
        int rc = git_repository_head(head.out(), r);
        // Each step runs only if the one before succeeded, so rc keeps the first failure. A branch
        // without a commit fails at the first step.
        if (rc == 0) rc = git_reference_peel(commit.out(), head.get(), GIT_OBJECT_COMMIT);
        if (rc == 0) rc = git_commit_tree(tree.out(), reinterpret_cast<git_commit*>(commit.get()));
        if (rc != 0) return std::unexpected(library_failure("读取 HEAD 树失败", rc));
    }
    const auto not_found = [&] { return std::unexpected(Error{fmt::format("文件不存在于 HEAD: {}", file)}); };
    const auto parts = tree_path_components(file);
    // An empty path, or one of that kind after splitting, would skip the loop and leave found null
    // for the type check at the end.
    if (parts.empty()) return not_found();

    Object current_tree;  // the folder being walked, when it is not the root tree
    git_tree* current = tree.get();
    Object found;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const git_tree_entry* entry = git_tree_entry_byname(current, parts[i].c_str());
        // c_str() stops at a NUL inside the component, so "a\0b" would find the entry "a";
        // comparing the full name turns that into not found.
        if (!entry || std::string_view(git_tree_entry_name(entry)) != parts[i]) return not_found();
        if (i + 1 == parts.size() && max_bytes != kNoSizeBound) {
            // The size from the object's header, before a byte of it is inflated.
            Odb odb;
            std::size_t size = 0;
            git_object_t type = GIT_OBJECT_INVALID;
            int rc = git_repository_odb(odb.out(), r);
            if (rc == 0) rc = git_odb_read_header(&size, &type, odb.get(), git_tree_entry_id(entry));
            if (rc != 0) return std::unexpected(library_failure("", rc));
            // A size equal to the bound passes. The message shows the bound in whole MiB: 5242880
            // >> 20 is 5.
            if (type == GIT_OBJECT_BLOB && size > max_bytes)
                return std::unexpected(Error{fmt::format(
                    "HEAD 中的 {} 有 {} 字节，超过可打开的上限 {} MiB，未读取。请在终端中用 git show HEAD:{} 查看", file,
                    size, max_bytes >> 20, file)});
        }
        Object obj;
        if (const int rc = git_tree_entry_to_object(obj.out(), r, entry); rc != 0)
            return std::unexpected(library_failure("", rc));
        if (i + 1 == parts.size()) {
            found = std::move(obj);
            break;
        }
        if (git_object_type(obj.get()) != GIT_OBJECT_TREE) return not_found();
        // current only borrows from current_tree, so the two change together.
        current_tree = std::move(obj);
        current = reinterpret_cast<git_tree*>(current_tree.get());
    }
    if (git_object_type(found.get()) != GIT_OBJECT_BLOB)
        return std::unexpected(failure_in_words(
            "", fmt::format("HEAD 中的 {} 不是文件（是文件夹或子模块），没有可显示的内容。请选择其中的文件", file),
            kind_mismatch(git_object_id(found.get()), GIT_OBJECT_BLOB, git_object_type(found.get()))));
    return Blob{std::move(found)};
}

}  // namespace quarn::git
