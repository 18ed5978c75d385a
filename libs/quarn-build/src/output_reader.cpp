/*
 * Reads files of the output folder, whole or just their two ends, against one byte budget.
 * open_regular takes size and identity from the descriptor it opened; read_opened applies the
 * limits and the charge for whole files, and text_ends hands over to it when the two ends would
 * cover the file. used_ grows with the reads and exhausted_ stays set once the budget has stopped
 * one, so the order of reads decides which files are still served.
 */
#include "quarn_build/output_reader.hpp"

#include "quarn_common/fs.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace quarn::build {
namespace fs = std::filesystem;

OutputReader::OutputReader(fs::path output_dir, std::size_t budget) : dir_(std::move(output_dir)), budget_(budget) {}

namespace {

// `rel` opened beneath `dir` with what fstat tells of it: none unless it is a
// regular file.
struct Opened {
    quarn::Fd fd;
    struct stat st {};
    std::uintmax_t size() const { return static_cast<std::uintmax_t>(st.st_size); }
    FileId id() const { return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}; }
};

std::optional<Opened> open_regular(const fs::path& dir, const fs::path& rel) {
    auto opened = open_beneath(dir, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::nullopt;
    Opened file{quarn::Fd(*opened), {}};
    if (::fstat(file.fd.get(), &file.st) != 0 || !S_ISREG(file.st.st_mode)) return std::nullopt;
    return file;
}

}  // namespace

std::optional<OutputReader::File> OutputReader::read(const fs::path& rel, std::set<FileId>* once) {
    auto file = open_regular(dir_, rel);
    if (!file) return std::nullopt;
    return read_opened(file->fd.get(), file->size(), file->id(), once);
}

std::optional<OutputReader::File> OutputReader::read_opened(int fd, std::uintmax_t size, FileId id, std::set<FileId>* once) {
    if (once && !once->insert(id).second) return std::nullopt;
    const std::size_t left = budget_ - used_;
    // A file that fits exactly passes. One that is too large for the per-file limit alone gives
    // none but leaves the budget unmarked.
    if (size > std::min(left, kMaxOutputFileBytes)) {
        if (size > left) exhausted_ = true;
        return std::nullopt;
    }
    auto bytes = read_regular_fd(fd, std::min(left, kMaxOutputFileBytes));
    if (!bytes) {
        // It grew while it was read: as much as the bound was read.
        exhausted_ = exhausted_ || left <= kMaxOutputFileBytes;
        used_ += std::min(left, kMaxOutputFileBytes);
        return std::nullopt;
    }
    used_ += bytes->size();
    return File{std::move(*bytes), id};
}

std::optional<std::string> OutputReader::text(const fs::path& rel) {
    auto file = read(rel);
    if (!file) return std::nullopt;
    return std::move(file->text);
}

std::optional<std::string> OutputReader::text_ends(const fs::path& rel, std::size_t head, std::size_t tail) {
    auto file = open_regular(dir_, rel);
    if (!file) return std::nullopt;
    const quarn::Fd& fd = file->fd;
    const auto size = file->size();
    if (size <= head + tail) {
        auto whole = read_opened(fd.get(), size, file->id(), nullptr);
        if (!whole) return std::nullopt;
        return std::move(whole->text);
    }
    // The per-file limit does not apply here: the ends of a larger file can still be read, as long
    // as they fit the budget.
    if (head + tail > budget_ - used_) {
        exhausted_ = true;
        return std::nullopt;
    }
    // Reads `length` bytes at `offset` into `out`; false when the file ended early or failed.
    auto read_at = [&](std::string& out, std::size_t length, off_t offset) {
        const std::size_t start = out.size();
        out.resize(start + length);
        std::size_t done = 0;
        // pread may return fewer bytes than asked, so the loop goes on from `done`; zero means
        // that the file shrank since fstat.
        while (done < length) {
            const ssize_t n = ::pread(fd.get(), out.data() + start + done, length - done, offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::string out;
    out.reserve(head + tail + 1);
    // Charged before reading, so a read that fails still counts in full.
    used_ += head + tail;
    if (!read_at(out, head, 0)) return std::nullopt;
    // For a 10-byte file with head 4 and tail 3 the result is bytes 0 to 3, a newline and bytes 7
    // to 9; the newline keeps two cut lines from joining into one.
    out.push_back('\n');
    if (!read_at(out, tail, static_cast<off_t>(size - tail))) return std::nullopt;
    return out;
}

}  // namespace quarn::build
