#pragma once

// Files as the tree of HEAD's commit holds them.

#include "quarn_git/repository.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace quarn::git {

// A file's content read from the object database; the bytes live as long as
// the blob.
struct Blob {
    Object object;
    std::span<const unsigned char> bytes() const;
};

// The file `file` (a path inside the tree, as tree_path_components splits it)
// in HEAD's tree, matched by exact name. Failures: "读取 HEAD 树失败: " and
// the failure in words (library_failure) when HEAD has no tree, "文件不存在于
// HEAD: {file}" when no such file is there, and in words with kind_mismatch's
// text as detail when the path names a folder or a submodule. A file larger
// than `max_bytes` is refused by the size in its object's header, unread.
inline constexpr std::size_t kNoSizeBound = static_cast<std::size_t>(-1);
std::expected<Blob, Error> read_head_file(git_repository* repo, const std::string& file,
                                          std::size_t max_bytes = kNoSizeBound);

}  // namespace quarn::git
