#pragma once

// Which of the project's folders the engines must search before the TeX
// distribution's own trees.
//
// kpathsea searches the elements of TEXINPUTS in order, and each element
// first by the exact name, then (texmf_casefold_search, on since TeX Live
// 2018) case-insensitively by listing every folder of the element again.
// With the project's tree first, every file the distribution answers (each
// package, class, definition and font description of a pass) costs a listing
// of every project folder: on a thesis of 23 folders a pass takes twice as
// long as one without them. A project folder may instead come after the
// distribution when the distribution holds nothing that could answer a name
// the folder answers, case aside: then every name is found where it was found
// before, and the distribution's files no longer walk the project.

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

namespace quarn::build::detail {

// `p` in lexically normal form, without a trailing separator.
std::filesystem::path normal_folder(const std::filesystem::path& p);

// Whether the folder `inner` lies below the folder `dir` (both in normal form).
bool folder_below(const std::filesystem::path& dir, const std::filesystem::path& inner);

// The folders (in lexically normal form, without a trailing separator) of
// the trees of `main_dir` and `long_root` that must stay before the
// distribution: the main folder, each folder holding a file whose name the
// distribution (its ls-R databases, its trees searched on disk, `texmf_tree`)
// holds in any case, with a suffix kpathsea would add or drop, and every folder
// above such a folder (a name like "sub/x.sty" reaches it from there).
// Nothing when the order is kept as it is: a project of fewer than eight
// folders (nothing worth the question), no kpsewhich beside `engine`, or a
// tree or database that cannot be read whole within bounds.
std::optional<std::set<std::filesystem::path>> folders_before_distribution(
    std::string_view engine, const std::filesystem::path& main_dir, const std::filesystem::path& long_root,
    const std::optional<std::filesystem::path>& output_dir, const std::optional<std::filesystem::path>& texmf_tree);

}  // namespace quarn::build::detail
