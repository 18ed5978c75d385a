#include "quarn_git/index_check.hpp"

#include "quarn_common/fs.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

namespace quarn::git {
namespace {

constexpr std::size_t kHeader = 12;
constexpr std::size_t kTrailer = 20;      // the SHA-1 of what precedes it
constexpr std::size_t kEntryFixed = 62;   // stat data, object id and flags
constexpr std::size_t kOidSize = 20;

std::uint32_t be32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

std::uint16_t be16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

// A decimal number (with an optional minus) ending at `end`; the text after
// it in `rest`.
std::optional<long long> number_until(std::string_view& rest, char end) {
    const std::size_t stop = rest.find(end);
    if (stop == std::string_view::npos || stop == 0) return std::nullopt;
    long long value = 0;
    const auto [p, ec] = std::from_chars(rest.data(), rest.data() + stop, value);
    if (ec != std::errc() || p != rest.data() + stop) return std::nullopt;
    rest.remove_prefix(stop + 1);
    return value;
}

// The cached trees: records of "path NUL entries SP subtrees LF [id]". Every
// record but the first is some record's subtree, so the subtrees claimed
// together must be one fewer than the records.
std::optional<std::string> tree_damage(std::string_view ext) {
    unsigned long long records = 0, claimed = 0;
    while (!ext.empty()) {
        const std::size_t nul = ext.find('\0');
        if (nul == std::string_view::npos) return "cached tree record without its path's end";
        ext.remove_prefix(nul + 1);
        const auto entries = number_until(ext, ' ');
        const auto subtrees = number_until(ext, '\n');
        if (!entries || !subtrees || *entries < -1 || *subtrees < 0) return "cached tree record with bad counts";
        if (static_cast<unsigned long long>(*subtrees) > ext.size()) return "cached tree claims more subtrees than the file holds";
        ++records;
        claimed += static_cast<unsigned long long>(*subtrees);
        if (*entries >= 0) {
            if (ext.size() < kOidSize) return "cached tree record cut short";
            ext.remove_prefix(kOidSize);
        }
    }
    if (records > 0 && claimed != records - 1)
        return fmt::format("cached trees claim {} subtrees for {} records", claimed, records);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> index_damage(std::string_view bytes) {
    // A file too short, without the signature or of a version not known here
    // is refused by the library (or git) at once, in its own words.
    if (bytes.size() < kHeader + kTrailer || bytes.substr(0, 4) != "DIRC") return std::nullopt;
    const std::uint32_t version = be32(bytes.data() + 4);
    if (version < 2 || version > 4) return std::nullopt;
    const std::uint64_t count = be32(bytes.data() + 8);
    const std::size_t end = bytes.size() - kTrailer;
    // No entry is shorter than its fixed part and a path's end.
    if (count > (end - kHeader) / (kEntryFixed + 1))
        return fmt::format("index claims {} entries, more than its {} bytes can hold", count, bytes.size());
    std::size_t pos = kHeader;
    std::size_t previous_path = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (end - pos < kEntryFixed) return fmt::format("index entry {} cut short", i);
        const std::uint16_t flags = be16(bytes.data() + pos + 60);
        std::size_t at = pos + kEntryFixed;
        if (flags & 0x4000) {
            if (version < 3) return fmt::format("index entry {} has extended flags in a version 2 index", i);
            at += 2;
        }
        if (version == 4) {
            // The length of the previous path to drop, as a varint, then the rest of the path.
            std::uint64_t strip = 0;
            for (int shift = 0;; shift += 7) {
                if (at >= end || shift > 56) return fmt::format("index entry {} cut short", i);
                const auto byte = static_cast<unsigned char>(bytes[at++]);
                strip = shift == 0 ? (byte & 0x7f) : ((strip + 1) << 7) | (byte & 0x7f);
                if (!(byte & 0x80)) break;
            }
            if (strip > previous_path) return fmt::format("index entry {} drops more of the previous path than it has", i);
            const std::size_t nul = bytes.find('\0', at);
            if (nul == std::string_view::npos || nul >= end) return fmt::format("index entry {} cut short", i);
            previous_path = previous_path - strip + (nul - at);
            pos = nul + 1;
        } else {
            const std::size_t nul = bytes.find('\0', at);
            if (nul == std::string_view::npos || nul >= end) return fmt::format("index entry {} cut short", i);
            // Entries are padded with NULs to a multiple of eight bytes.
            pos += ((at - pos) + (nul - at) + 8) & ~std::size_t{7};
            if (pos > end) return fmt::format("index entry {} cut short", i);
        }
    }
    while (pos < end) {
        if (end - pos < 8) return "index extension header cut short";
        const std::string_view signature = bytes.substr(pos, 4);
        const std::uint32_t size = be32(bytes.data() + pos + 4);
        pos += 8;
        if (size > end - pos)
            return fmt::format("index extension {} claims {} bytes, more than the file holds", signature, size);
        if (signature == "TREE")
            if (auto damage = tree_damage(bytes.substr(pos, size))) return damage;
        pos += size;
    }
    return std::nullopt;
}

namespace {

// The verdicts on the index files read lately, by what tells a file's
// versions apart, so that a poll of an unchanged index does not walk it again.
struct Verdict {
    std::string path;
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime, ctime;
    std::optional<std::string> damage;
};

bool same_version(const Verdict& v, const struct stat& st) {
    return v.dev == st.st_dev && v.ino == st.st_ino && v.size == st.st_size && v.mtime.tv_sec == st.st_mtim.tv_sec &&
           v.mtime.tv_nsec == st.st_mtim.tv_nsec && v.ctime.tv_sec == st.st_ctim.tv_sec &&
           v.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

std::mutex verdicts_mutex;
std::deque<Verdict> verdicts;  // the latest last
constexpr std::size_t kKeptVerdicts = 8;

}  // namespace

std::optional<std::string> index_file_damage(const std::string& path) {
    const quarn::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;  // the library says what is wrong with a file it cannot open
    struct stat st {};
    // A file shorter than a header and a trailer is refused by the library at once.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) < kHeader + kTrailer)
        return std::nullopt;
    {
        std::lock_guard lock(verdicts_mutex);
        for (const Verdict& v : verdicts)
            if (v.path == path && same_version(v, st)) return v.damage;
    }
    std::optional<std::string> damage;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0); map != MAP_FAILED) {
        damage = index_damage({static_cast<const char*>(map), size});
        ::munmap(map, size);
    }
    std::lock_guard lock(verdicts_mutex);
    std::erase_if(verdicts, [&](const Verdict& v) { return v.path == path; });
    if (verdicts.size() >= kKeptVerdicts) verdicts.pop_front();
    verdicts.push_back(Verdict{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, damage});
    return damage;
}

}  // namespace quarn::git
