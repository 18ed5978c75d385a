#pragma once

// What a build takes from a project before anything runs, and how it touches
// its output folder: a project received from elsewhere names the programs the
// build starts, the output folder it writes and cleans, and ships the files
// the build reads back. Programs are known TeX programs by bare name; the
// output folder lies below the project root, also once links are resolved,
// and holds no link; files are read back as regular files of bounded size
// through no link, and all the reads of a build together are bounded;
// folders are created below the output folder only (create_output_subfolders).

#include "quarn_build/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_manifest/model.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace quarn::build {

// The programs a build runs for each key of [tools], by bare name.
std::span<const std::string_view> known_tex_engines() noexcept;
std::span<const std::string_view> known_bibliography_programs() noexcept;
std::span<const std::string_view> known_index_programs() noexcept;

// [tools] tex, bib and index must each name one of the known programs (a
// name with a folder in it never does). InvalidSetting naming the key, the
// value and the programs allowed, in Chinese, as the page shows it.
std::expected<void, BuildError> check_tools(const manifest::Tools& tools);

// A name the engine can use as its job name, which names every file it
// writes: one plain file name that does not start with "." (TeX writes no
// hidden files).
bool is_job_name(std::string_view name) noexcept;

// A build profile names a folder below [build] output_dir: one plain name
// that does not start with "." (as a job name). InvalidSetting naming the
// profile otherwise.
std::expected<void, BuildError> check_profile_name(std::string_view profile);

// How much of an existing output folder the check walks: more entries, or
// folders nested deeper, and the folder is refused (no build writes that many).
struct OutputFolderBounds {
    std::size_t max_entries = 200000;
    std::size_t max_depth = 64;
};

// The output folder `output` of a project at `root` (both absolute), with
// links resolved as far as the path exists, must lie below the root. An
// existing output folder is then opened from the resolved root through no
// link and walked whole, through descriptors: it may hold no link at all
// (the engine would write through it), nothing that is a pipe, socket or
// device (on which the engine's reads would block), no folder that cannot
// be listed (what it holds cannot be checked), and no more than the bounds.
// Answers the checked folder, open (an empty Fd when it does not exist yet),
// so that later changes reach that folder and not whatever stands at its path
// by then. InvalidSetting naming `output_dir` of [build] as written
// (`setting`), in Chinese, with the place it concerns.
std::expected<quarn::Fd, BuildError> check_output_folder(const std::filesystem::path& root,
                                                         const std::filesystem::path& output, std::string_view setting,
                                                         const OutputFolderBounds& bounds = {});

// The most a build reads of one file it or the project wrote.
inline constexpr std::size_t kMaxOutputFileBytes = std::size_t{256} << 20;
// The most a build reads back from its output folder over all its passes.
inline constexpr std::size_t kMaxBuildReadBytes = std::size_t{1} << 30;

// Which file a name reached: its device and inode.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};

// The reads of one build back from its output folder (see
// quarn::read_file_beneath): none when a file is not there, not a regular
// file, a link, larger than the bound, or its name leaves the folder. All of
// them together are bounded: a file larger than what is left is not read, and
// the reader is exhausted from then on.
class OutputReader {
public:
    explicit OutputReader(std::filesystem::path output_dir, std::size_t budget = kMaxBuildReadBytes);

    struct File {
        std::string text;
        FileId id;
    };
    // With `once`, a file whose identity it holds is not read again (none),
    // and the identity of each file read is added to it.
    std::optional<File> read(const std::filesystem::path& rel, std::set<FileId>* once = nullptr);
    std::optional<std::string> text(const std::filesystem::path& rel);
    // The file's text when it holds at most `head` + `tail` bytes; else its
    // first `head` bytes, a line feed and its last `tail` bytes (a log of
    // endless output is read no further than the build needs: its beginning
    // and its end). Counted against the budget as what was read.
    std::optional<std::string> text_ends(const std::filesystem::path& rel, std::size_t head, std::size_t tail);

    // The bytes read so far, and whether a read was refused for the bound.
    std::size_t used() const noexcept { return used_; }
    bool exhausted() const noexcept { return exhausted_; }
    std::size_t budget() const noexcept { return budget_; }

private:
    std::filesystem::path dir_;
    std::size_t budget_;
    std::size_t used_ = 0;
    bool exhausted_ = false;
};

}  // namespace quarn::build
