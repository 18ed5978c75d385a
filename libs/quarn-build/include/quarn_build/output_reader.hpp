#pragma once

// The reads of one build back from its output folder: files the build or the
// project wrote are read back as regular files of bounded size through no
// link, and all the reads of a build together are bounded.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace quarn::build {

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
    // The read of a regular file already open as `fd`, of `size` bytes.
    std::optional<File> read_opened(int fd, std::uintmax_t size, FileId id, std::set<FileId>* once);

    std::filesystem::path dir_;
    std::size_t budget_;
    std::size_t used_ = 0;
    bool exhausted_ = false;
};

}  // namespace quarn::build
