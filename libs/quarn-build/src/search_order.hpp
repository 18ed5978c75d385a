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

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarn::build::detail {

// `p` in lexically normal form, without a trailing separator.
std::filesystem::path normal_folder(const std::filesystem::path& p);

// Whether the folder `inner` lies below the folder `dir` (both in normal form).
bool folder_below(const std::filesystem::path& dir, const std::filesystem::path& inner);

// One folder of the project as the engines' search sees it ("dir//": links
// followed, folders whose names start with "." left out) and the names of
// its entries that are no searched folders, as they stand.
struct ProjectFolder {
    std::filesystem::path normal;
    std::filesystem::path top;  // the tree it was reached from
    std::vector<std::string> names;
};

// The folders of the trees of `main_dir` and of `long_root` (without the
// main folder's tree, searched before it), without `output_dir` and what
// lies below it. Nothing when a folder cannot be listed or a bound is passed
// (4,000 folders, 100,000 names).
std::optional<std::vector<ProjectFolder>> list_project(const std::filesystem::path& main_dir,
                                                       const std::filesystem::path& long_root,
                                                       const std::optional<std::filesystem::path>& output_dir);

// The folders (in lexically normal form, without a trailing separator) of
// the project that must stay before the distribution (`before`): the main
// folder, each folder holding a file whose name the distribution (its ls-R
// databases, its trees searched on disk, `texmf_tree`) holds in any case,
// with a suffix kpathsea would add or drop, and every folder above such a
// folder (a name like "sub/x.sty" reaches it from there). `mixed`: the
// folders of `before` with a folder below them that need not stay before;
// the tree of any other folder of `before` stays before whole.
// Nothing when the order is kept as it is: a project of fewer than eight
// folders (nothing worth the question), no kpsewhich beside `engine`, or a
// tree or database that cannot be read whole within bounds.
struct SearchOrder {
    std::set<std::filesystem::path> before;
    std::set<std::filesystem::path> mixed;
};
std::optional<SearchOrder> folders_before_distribution(std::string_view engine, const std::filesystem::path& main_dir,
                                                       const std::vector<ProjectFolder>& folders,
                                                       const std::optional<std::filesystem::path>& texmf_tree);

// kpathsea looks a name up in one element of a path by its exact spelling
// first, then in any case, before it tries the next element: a file that
// matches only in another case, in an earlier element, would be found before
// an exact match in a later one. Whether `folders` hold two files whose
// names differ in case (the suffix ".tex" aside, which a lookup may add) in
// folders that `element_of` (a folder's normal form to the index of the
// element that searches it) puts in different elements.
bool case_variants_apart(const std::vector<ProjectFolder>& folders,
                         const std::function<std::size_t(const std::filesystem::path&)>& element_of);

// The distribution's folders that an engine pass may search before every
// other element of its path without changing what any name finds.
//
// Each name the distribution answers walks every project folder that stays
// before the distribution, exactly and then in any case: with a README (a
// name the distribution holds) in each of many folders, that is most of a
// pass. A folder of the distribution's database searched first answers its
// names at once; it finds what the whole path finds when each of its names
// is the one file, in any case and with any suffix a lookup adds or drops,
// that the path could give for it: no project folder, no output file, no
// folder kpathsea searches on disk and no folder of the databases that the
// path searches before or with it holds such a name. The folders offered
// are those a pass read (its recorder file), then those recent builds read.
class EarlyFolders {
public:
    // Nothing when the distribution's path and databases cannot be read
    // (as for folders_before_distribution), or hold aliases.
    static std::shared_ptr<const EarlyFolders> make(std::string_view engine, const std::filesystem::path& main_dir,
                                                    const std::vector<ProjectFolder>& folders,
                                                    const std::optional<std::filesystem::path>& texmf_tree);

    struct Choice {
        std::vector<std::string> folders;       // in the order they are searched
        std::unordered_set<std::string> names;  // their files' names, ASCII case folded
    };
    // The folders to search first for a pass after the one that wrote
    // `recorder` (a recorder file's text, empty for none), with `output_dir`
    // as it stands now; the folders of the recorder's distribution files are
    // remembered for later builds.
    Choice choose(std::string_view recorder, const std::filesystem::path& output_dir) const;
    // Whether a pass that searched `choice` first wrote (by its recorder
    // file) a file whose name one of its folders answers: the path without
    // them would have found the written file.
    static bool written_over(const Choice& choice, std::string_view recorder);

    struct Index;

private:
    std::shared_ptr<const Index> index_;
    std::unordered_set<std::string> taken_;  // the project's and the disk trees' names, folded
};

// The path `texinputs` with `choice`'s folders searched first.
std::string with_early_folders(const EarlyFolders::Choice& choice, const std::string& texinputs);

}  // namespace quarn::build::detail
