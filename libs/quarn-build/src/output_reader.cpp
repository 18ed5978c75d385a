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

std::optional<OutputReader::File> OutputReader::read(const fs::path& rel, std::set<FileId>* once) {
    auto opened = open_beneath(dir_, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::nullopt;
    const quarn::Fd fd(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (once && !once->insert(id).second) return std::nullopt;
    const std::size_t left = budget_ - used_;
    if (static_cast<std::uintmax_t>(st.st_size) > std::min(left, kMaxOutputFileBytes)) {
        if (static_cast<std::uintmax_t>(st.st_size) > left) exhausted_ = true;
        return std::nullopt;
    }
    auto bytes = read_regular_fd(fd.get(), std::min(left, kMaxOutputFileBytes));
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
    auto opened = open_beneath(dir_, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::nullopt;
    const quarn::Fd fd(*opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size <= head + tail) return text(rel);
    if (head + tail > budget_ - used_) {
        exhausted_ = true;
        return std::nullopt;
    }
    // Reads `length` bytes at `offset` into `out`; false when the file ended early or failed.
    auto read_at = [&](std::string& out, std::size_t length, off_t offset) {
        const std::size_t start = out.size();
        out.resize(start + length);
        std::size_t done = 0;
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
    used_ += head + tail;
    if (!read_at(out, head, 0)) return std::nullopt;
    out.push_back('\n');
    if (!read_at(out, tail, static_cast<off_t>(size - tail))) return std::nullopt;
    return out;
}

}  // namespace quarn::build
