/*
 * Parses TeX Live database text into a list of packages, finds which packages list a given file
 * name, and keeps database text and package archives on disk. In parse_tlpdb each line goes
 * through read_line into one RecordReader, whose finish hands the collected package to
 * Tlpdb::insert. The file index holds positions into the package list instead of strings, so
 * insert and assignment drop it. Call build_file_index after the last insert, because candidates
 * returns nothing without an index. The disk cache stores the same line format, so a saved
 * database is loaded through the same parser.
 */
#include "quarn_tlpdb/tlpdb.hpp"
#include "quarn_tlpdb/tlpdb_records.hpp"

#include "quarn_common/error.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/package_name.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace quarn::tlpdb {
namespace fs = std::filesystem;

namespace {
// A whole TeX Live database is some tens of megabytes.
constexpr std::size_t kMaxTlpdbCacheBytes = std::size_t{256} << 20;
}  // namespace

// The checksum pattern takes two arguments, the others one, so whoever formats the pattern has to
// supply both for that kind.
std::string_view error_pattern(TlpdbErrorKind kind) noexcept {
    switch (kind) {
        case TlpdbErrorKind::Io: return "IO error: {}";
        case TlpdbErrorKind::Http: return "HTTP request error: {}";
        case TlpdbErrorKind::ChecksumMismatch: return "checksum mismatch for {0}: {1}";
        case TlpdbErrorKind::Cache: return "cache error: {}";
        case TlpdbErrorKind::Download: return "download failed: {}";
    }
    // Reached by a value that matches none of the cases. Having no default in the switch lets
    // compilers warn when an enumerator is not handled.
    return "{}";
}

// Both checksums are folded into the second argument of the pattern, giving "checksum mismatch for
// X: expected A, got B".
TlpdbError TlpdbError::checksum_mismatch(std::string what, std::string_view expected, std::string_view actual) {
    return {Kind::ChecksumMismatch, std::move(what), fmt::format("expected {}, got {}", expected, actual)};
}

namespace {

// ---- White space ----------------------------------------------------------------
// The parser looks at every byte of a 16 MB text: a byte that starts no
// white-space character is passed over after one table look-up, the others
// are tested by quarn::white_space_at.

// Byte classes: 0 never white space, 1 ASCII white space, 2 the lead byte
// of a character that may be.
constexpr auto kByteClass = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c) {
        // Below 0x80 a character is one byte, so the table alone settles it. From 0x80 up the lead
        // byte is only a hint, and space_at has to look at the bytes that follow.
        if (quarn::may_start_white_space(static_cast<unsigned char>(c))) t[c] = c < 0x80 ? 1 : 2;
    }
    return t;
}();

// The cast matters where char is signed: a byte such as 0xE2 would otherwise become a negative
// index.
inline unsigned char byte_class(const char* p) noexcept { return kByteClass[static_cast<unsigned char>(*p)]; }

// The length in bytes of the white-space character at p, 0 when there is none.
inline std::size_t space_at(const char* p, const char* end) noexcept {
    // The view stops at end, so a multi-byte character cut off by the end of the range is not
    // completed from bytes beyond it.
    return quarn::white_space_at(std::string_view(p, static_cast<std::size_t>(end - p)), 0);
}

inline const char* skip_space(const char* p, const char* end) noexcept {
    while (p < end) {
        const unsigned char k = byte_class(p);
        if (k == 0) return p;
        if (k == 1) {
            ++p;
        } else if (const std::size_t n = space_at(p, end)) {
            p += n;
        } else {
            // A class 2 byte that starts no white space belongs to a word, so the skip ends here
            // just as it does at class 0.
            return p;
        }
    }
    return p;
}

// The end of the word that starts at p.
inline const char* word_end(const char* p, const char* end) noexcept {
    for (;;) {
        while (p < end && byte_class(p) == 0) ++p;
        // The test for end comes first because the loop above may have run up to it, and
        // byte_class would then read past the range. A class 2 byte that starts no white space
        // falls through and is counted as part of the word.
        if (p == end || byte_class(p) == 1 || space_at(p, end)) return p;
        ++p;
    }
}

// Appends the white-space-separated words of [p, end) to `out`.
void append_words(const char* p, const char* end, std::vector<std::string>& out) {
    // After skip_space, p stands at end or on a byte that is not white space, so word_end moves at
    // least one byte and the loop makes progress. Blank input adds nothing.
    for (;;) {
        p = skip_space(p, end);
        if (p == end) return;
        const char* w = p;
        p = word_end(p, end);
        out.emplace_back(w, p);
    }
}

// An unsigned decimal: an optional "+", then digits only, within the type's range.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
    // std::from_chars accepts no plus sign, so one is removed here. "+12" gives 12, while "++12"
    // fails the digit test below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    T v{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The digits are already checked, so what can still fail is the range: "70000" read as a
    // 16-bit number gives no value instead of a wrapped one.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The year of a line "texlive 2024" (or "# texlive 2024", "#texlive2024")
// among the first ten lines.
std::uint16_t detect_year(std::string_view text) {
    std::size_t pos = 0;
    for (int i = 0; i < 10 && pos <= text.size(); ++i) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_white_space(line);
        if (line.starts_with("# ")) line.remove_prefix(2);
        else if (line.starts_with("#")) line.remove_prefix(1);
        // What follows the seven letters must be a number and nothing else. "texlive 2024" gives
        // 2024, while a line with further words is passed over and the scan goes on.
        if (line.starts_with("texlive"))
            if (auto y = parse_unsigned<std::uint16_t>(trim_white_space(line.substr(7)))) return *y;
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    // Zero stands for a text whose first ten lines name no year.
    return 0;
}

enum class Key { Other, Name, Category, Revision, Catalogue, Shortdesc, Depend, Runfiles, Docfiles, Srcfiles, Checksum };

Key key_of(std::string_view k) noexcept {
    // The length picks the few names worth comparing. The comparison is exact, so a key in another
    // letter case is Other.
    switch (k.size()) {
        case 4: return k == "name" ? Key::Name : Key::Other;
        case 6: return k == "depend" ? Key::Depend : Key::Other;
        case 8:
            if (k == "category") return Key::Category;
            if (k == "revision") return Key::Revision;
            if (k == "runfiles") return Key::Runfiles;
            if (k == "docfiles") return Key::Docfiles;
            if (k == "srcfiles") return Key::Srcfiles;
            if (k == "checksum") return Key::Checksum;
            return Key::Other;
        case 9:
            if (k == "catalogue") return Key::Catalogue;
            if (k == "shortdesc") return Key::Shortdesc;
            return Key::Other;
        default: return Key::Other;
    }
}

// The fields of the record being read. A key whose first value is kept takes
// later continuation lines only while its first key line is the latest one.
struct RecordReader {
    // An optional tells a key that was absent from one whose value is empty; the difference is
    // carried into the package for catalogue, shortdesc and checksum.
    std::optional<std::string> name, category, revision, catalogue, shortdesc, checksum;
    std::vector<std::string> depend, runfiles, docfiles, srcfiles;
    // Where a continuation line goes: a text (joined after one space), a word
    // list, or nowhere.
    std::string* text_target = nullptr;
    // At most one of the two targets is set. Both point into this object's own fields, so they
    // have to be cleared or set anew whenever those fields are reset or grow.
    std::vector<std::string>* words_target = nullptr;

    void first_value(std::optional<std::string>& field, std::string_view value) {
        words_target = nullptr;
        if (field) {
            // The first value wins, and the repeated key's continuation lines must not be added to
            // it. The lines "shortdesc A", "shortdesc B", " C" leave "A".
            text_target = nullptr;
            return;
        }
        field.emplace(value);
        text_target = &*field;
    }

    void key_line(std::string_view key, std::string_view value) {
        switch (key_of(key)) {
            case Key::Name: first_value(name, value); break;
            case Key::Category: first_value(category, value); break;
            case Key::Revision: first_value(revision, value); break;
            case Key::Catalogue: first_value(catalogue, value); break;
            case Key::Shortdesc: first_value(shortdesc, value); break;
            case Key::Checksum: first_value(checksum, value); break;
            case Key::Depend:
                // Each depend line is one entry and is not split into words. Growing the list can
                // move its strings, so the target is taken again after the append.
                depend.emplace_back(value);
                text_target = &depend.back();
                words_target = nullptr;
                break;
            case Key::Runfiles: words(runfiles, value); break;
            case Key::Docfiles: words(docfiles, value); break;
            case Key::Srcfiles: words(srcfiles, value); break;
            // An unknown key clears both targets; otherwise its continuation lines would be added
            // to the key before it.
            case Key::Other:
                text_target = nullptr;
                words_target = nullptr;
                break;
        }
    }

    void words(std::vector<std::string>& list, std::string_view value) {
        // Words on the key line go into the same list as those on later continuation lines, and a
        // repeated key adds to the list instead of replacing it.
        append_words(value.data(), value.data() + value.size(), list);
        words_target = &list;
        text_target = nullptr;
    }

    void continuation(std::string_view text) {
        // With neither target set the line is dropped, which is how continuations of unknown and
        // repeated keys disappear.
        if (text_target) {
            text_target->push_back(' ');
            text_target->append(text);
        } else if (words_target) {
            append_words(text.data(), text.data() + text.size(), *words_target);
        }
    }

    void finish(Tlpdb& db) {
        // A block without a name, such as a header comment, yields no package, but its fields are
        // still cleared below.
        if (name && !name->empty()) {
            TlpdbPackage p;
            p.name = std::move(*name);
            if (category) p.category = std::move(*category);
            // A revision that is missing, not a number or too large for 32 bits becomes 0 and does
            // not reject the record.
            if (revision) p.revision = parse_unsigned<std::uint32_t>(*revision).value_or(0);
            p.catalogue = std::move(catalogue);
            p.shortdesc = std::move(shortdesc);
            // The scratch lists keep their capacity for the next record; the
            // package gets lists of exactly their size.
            auto take = [](std::vector<std::string>& from, std::vector<std::string>& to) {
                to.reserve(from.size());
                // The strings are moved, not copied, which leaves emptied-out elements in the
                // scratch list until the clear calls below.
                to.assign(std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
            };
            take(depend, p.depend);
            take(runfiles, p.runfiles);
            take(docfiles, p.docfiles);
            take(srcfiles, p.srcfiles);
            p.checksum = std::move(checksum);
            db.insert(std::move(p));
        }
        // Moving from an optional leaves it holding a moved-from value. Without these resets
        // first_value would take the next record's keys for repeats and ignore them.
        name.reset();
        category.reset();
        revision.reset();
        catalogue.reset();
        shortdesc.reset();
        checksum.reset();
        depend.clear();
        runfiles.clear();
        docfiles.clear();
        srcfiles.clear();
        // The targets may point at strings that were just destroyed. Clearing them also means that
        // a continuation line opening the next record goes nowhere.
        text_target = nullptr;
        words_target = nullptr;
    }
};

// One non-blank line of a record, its leading white space already skipped.
void read_line(const char* ls, const char* le, bool continuation, RecordReader& r) {
    if (continuation) {
        r.continuation({ls, static_cast<std::size_t>(le - ls)});
        return;
    }
    // The key ends at the first space; a tab does not end it. A line without a space carries no
    // value and is ignored.
    const char* sp = static_cast<const char*>(std::memchr(ls, ' ', static_cast<std::size_t>(le - ls)));
    if (!sp) return;
    // Exactly one space is taken as the separator, so "shortdesc  x" with two spaces keeps one of
    // them in the value. The value may be empty.
    r.key_line({ls, static_cast<std::size_t>(sp - ls)}, {sp + 1, static_cast<std::size_t>(le - sp - 1)});
}

// The last path component of a run-file word; the whole word when it has none.
std::string_view file_name_of(std::string_view word) noexcept {
    std::string_view w = word;
    while (!w.empty() && w.back() == '/') w.remove_suffix(1);
    const auto slash = w.rfind('/');
    std::string_view name = slash == std::string_view::npos ? w : w.substr(slash + 1);
    // "a/b/" gives "b", but "/" and "a/.." have no usable last component and give the whole word.
    // A non-empty word therefore always has a non-empty key.
    if (name.empty() || name == "." || name == "..") return word;
    return name;
}

// FNV-1a with a final mix: file names are short, and this beats a general hash there.
inline std::uint64_t hash_name(std::string_view s) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // The table takes the slot from the low bits and the tag from the high 32, so the mix spreads
    // each half into the other.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

}  // namespace

// ---- Tlpdb ------------------------------------------------------------------------

Tlpdb::Tlpdb(const Tlpdb& other) : year(other.year), packages_(other.packages_), by_name_(other.by_name_) {}

// The copy gets no index and needs its own build_file_index. The self-assignment test keeps an
// existing index from being dropped for nothing.
Tlpdb& Tlpdb::operator=(const Tlpdb& other) {
    if (this != &other) {
        clear_index();
        year = other.year;
        packages_ = other.packages_;
        by_name_ = other.by_name_;
    }
    return *this;
}

const TlpdbPackage* Tlpdb::find(std::string_view name) const {
    auto it = by_name_.find(name);
    // The pointer leads into the package list, so a later insert may overwrite the package or make
    // the pointer invalid.
    return it == by_name_.end() ? nullptr : &packages_[it->second];
}

void Tlpdb::insert(TlpdbPackage package) {
    if (package.name.empty()) return;
    // Index entries are package and word positions. A replaced package can have a shorter runfiles
    // list, which would leave entries pointing outside it.
    clear_index();
    if (auto it = by_name_.find(std::string_view(package.name)); it != by_name_.end()) {
        // The newer package takes the old one's place, so the positions in by_name_ stay right and
        // the order of packages does not change.
        packages_[it->second] = std::move(package);
        return;
    }
    // The name and the position are both read before the next line moves the package away and
    // lengthens the list.
    by_name_.emplace(package.name, static_cast<std::uint32_t>(packages_.size()));
    packages_.push_back(std::move(package));
}

void Tlpdb::clear_index() noexcept {
    // An empty slots_ is what tells candidates that there is no index; shrinking asks for the
    // memory to be given back as well.
    slots_.clear();
    slots_.shrink_to_fit();
    entries_.clear();
    entries_.shrink_to_fit();
    index_keys_ = 0;
}

std::string_view Tlpdb::entry_key(const Entry& e) const noexcept {
    // The key is worked out from the package each time it is needed, so packages_ must not change
    // while the index exists.
    return file_name_of(packages_[e.package].runfiles[e.word]);
}

void Tlpdb::build_file_index() {
    clear_index();
    std::size_t words = 0;
    for (const auto& p : packages_) words += p.runfiles.size();
    if (words == 0) return;
    // A power of two lets the mask replace a division, and the table is at most two thirds full.
    // Ten words ask for 10 + 5 + 1 = 16 slots and get 16; eleven ask for 17 and get 32. At least
    // one slot stays empty, which is what ends a search for an absent name.
    const std::size_t capacity = std::bit_ceil(words + words / 2 + 1);
    const std::size_t mask = capacity - 1;
    slots_.assign(capacity, Slot{});
    // Hashes first, in one sequential pass; then the inserts, each fetching
    // the slot of an insert a few steps ahead so that the table's cache
    // misses overlap.
    entries_.reserve(words);
    std::vector<std::uint64_t> hashes;
    hashes.reserve(words);
    for (std::uint32_t pi = 0; pi < packages_.size(); ++pi) {
        const auto& runfiles = packages_[pi].runfiles;
        for (std::uint32_t wi = 0; wi < runfiles.size(); ++wi) {
            // Entries follow package order, then word order, and the entry and the hash at the
            // same position belong together.
            entries_.push_back({pi, wi, 0});
            hashes.push_back(hash_name(file_name_of(runfiles[wi])));
        }
    }
    constexpr std::size_t kAhead = 12;
    for (std::size_t k = 0; k < words; ++k) {
        if (k + kAhead < words) __builtin_prefetch(&slots_[hashes[k + kAhead] & mask], 1);
        const std::uint64_t h = hashes[k];
        // The tag is compared before any name, which avoids reading the package's strings for most
        // slots that hold another key.
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        const auto entry = static_cast<std::uint32_t>(k);
        std::string_view key;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.head == 0) {
                // Positions are stored plus one so that 0 can mean an empty slot or the end of a
                // chain: entry 0 is written as 1.
                s = {tag, entry + 1, entry + 1};
                ++index_keys_;
                break;
            }
            if (s.hash == tag) {
                if (key.empty()) key = entry_key(entries_[k]);
                // Different names can share a tag, so the names themselves decide. If they differ,
                // the probe moves on to the next slot.
                if (entry_key(entries_[s.head - 1]) == key) {
                    // Appending at the tail keeps a chain in package order, which candidates
                    // passes on. If entries 0 and 7 share a name, the slot starts with head and
                    // tail 1, then entry 0 gets next 8 and the tail becomes 8.
                    entries_[s.tail - 1].next = entry + 1;
                    s.tail = entry + 1;
                    break;
                }
            }
        }
    }
}

std::vector<std::string_view> Tlpdb::candidates(std::string_view file_name) const {
    std::vector<std::string_view> out;
    // Without an index the size is 0, and the mask below would wrap round to the largest value.
    if (slots_.empty()) return out;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t h = hash_name(file_name);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.head == 0) return out;
        // The name is compared whole and with its letter case, so a caller has to strip folders
        // first.
        if (s.hash == tag && entry_key(entries_[s.head - 1]) == file_name) {
            // The views point into the package list and last only while it is unchanged. A package
            // with two run files of the same name appears twice.
            for (std::uint32_t e = s.head; e != 0; e = entries_[e - 1].next)
                out.push_back(packages_[entries_[e - 1].package].name);
            return out;
        }
    }
}

// ---- Reading and writing ---------------------------------------------------------

Tlpdb parse_tlpdb(std::string_view text) {
    Tlpdb db;
    db.year = detect_year(text);
    RecordReader reader;
    // One pass over the lines. A record ends where two line feeds stand in a
    // row; white space at its end is dropped, so its last non-blank line is
    // held back until the record's end is known, and then trimmed.
    struct Pending {
        // A null begin means that no line is being held back.
        const char* begin = nullptr;
        const char* end = nullptr;
        bool continuation = false;
    } pending;
    auto flush = [&](bool record_end) {
        if (!pending.begin) return;
        const char* e = pending.end;
        // Only the last line of a record is trimmed here. White space at the end of an earlier
        // line stays in a text value.
        if (record_end) e -= trailing_white_space(std::string_view(pending.begin, static_cast<std::size_t>(e - pending.begin)));
        if (e > pending.begin) read_line(pending.begin, e, pending.continuation, reader);
        pending.begin = nullptr;
    };
    for_each_tlpdb_line(
        text,
        [&](std::string_view line) {
            const char* ls = line.data();
            const char* le = line.data() + line.size();
            // One carriage return before a line feed is part of the line end.
            if (le[-1] == '\r' && le < text.data() + text.size()) --le;
            // This has to be read before the leading white space is skipped, since that white
            // space is what marks a continuation.
            const bool continuation = *ls == ' ' || *ls == '\t';
            ls = skip_space(ls, le);
            if (ls == le) return;
            // Another non-blank line has come, so the held one was not the record's last and goes
            // out untrimmed before it is overwritten.
            flush(false);
            pending = {ls, le, continuation};
        },
        [&] {
            // The held line must reach the reader before finish, or the record would lose its last
            // line.
            flush(true);
            reader.finish(db);
        });
    return db;
}

std::string write_tlpdb_cache_text(const Tlpdb& db) {
    std::size_t estimate = 64;
    for (const auto& p : db.packages()) {
        // The constants roughly cover key, space and line feed: "runfiles" takes 8 + 2 = 10,
        // "shortdesc" 9 + 2 = 11. A low estimate costs only a reallocation.
        estimate += 64 + p.name.size() + p.category.size();
        for (const auto* list : {&p.depend, &p.runfiles, &p.docfiles, &p.srcfiles})
            for (const auto& w : *list) estimate += w.size() + 10;
        if (p.shortdesc) estimate += p.shortdesc->size() + 11;
        if (p.catalogue) estimate += p.catalogue->size() + 11;
        if (p.checksum) estimate += p.checksum->size() + 10;
    }
    std::string out;
    out.reserve(estimate);
    // The blank line makes this header a block of its own. Its key "#" is unknown and it has no
    // name, so reading it back yields no package.
    out += fmt::format("# Saved by quarn \u2014 TeX Live {}\n\n", db.year);
    auto line = [&out](std::string_view key, std::string_view value) {
        out += key;
        out += ' ';
        out += value;
        // The reader takes one carriage return before a line feed as part of
        // the line end: a value ending in one gets one more, so it reads back whole.
        if (value.ends_with('\r')) out += '\r';
        out += '\n';
    };
    char num[16];
    for (const auto& p : db.packages()) {
        line("name", p.name);
        line("category", p.category);
        auto [e, ec] = std::to_chars(num, num + sizeof num, p.revision);
        (void)ec;
        line("revision", std::string_view(num, static_cast<std::size_t>(e - num)));
        // An absent optional writes no line and so reads back as absent, while an empty one still
        // writes its key.
        if (p.catalogue) line("catalogue", *p.catalogue);
        if (p.shortdesc) line("shortdesc", *p.shortdesc);
        for (const auto& d : p.depend) line("depend", d);
        // One word per key line needs no continuation lines; the reader gathers repeated runfiles
        // lines into one list.
        for (const auto& w : p.runfiles) line("runfiles", w);
        for (const auto& w : p.docfiles) line("docfiles", w);
        for (const auto& w : p.srcfiles) line("srcfiles", w);
        if (p.checksum) line("checksum", *p.checksum);
        out += '\n';
    }
    return out;
}

// ---- The disk cache ---------------------------------------------------------------

fs::path tlpdb_cache_path(const fs::path& root, std::uint16_t year) {
    return root / "tlpdb" / fmt::format("texlive-{}.tlpdb", year);
}

fs::path package_cache_path(const fs::path& root, std::uint16_t year, std::string_view package) {
    // Nothing is checked here, so callers test the name first, as cached_package_path and
    // store_package_archive do. Package foo for 2024 lies at packages/2024/foo.tar.xz under the
    // root.
    return root / "packages" / std::to_string(year) / fmt::format("{}.tar.xz", package);
}

namespace {

std::expected<void, TlpdbError> create_parent(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // The error code is tested instead of the return value, which is also false when the folder
    // already exists.
    if (ec) return std::unexpected(TlpdbError::io(fmt::format("{}: {}", path_text(file.parent_path()), ec.message())));
    return {};
}

std::expected<void, TlpdbError> replace_file(const fs::path& file, std::string_view content) {
    QUARN_TRY(create_parent(file));
    if (auto w = write_file_atomic(file, content); !w)
        return std::unexpected(TlpdbError::io(fmt::format("{}: {}", path_text(file), w.error())));
    return {};
}

}  // namespace

std::expected<std::optional<Tlpdb>, TlpdbError> TlpdbDiskCache::load_cached_tlpdb(std::uint16_t year) const {
    const fs::path file = tlpdb_cache_path(root_, year);
    // A missing file is not an error: the call succeeds with an empty optional. Unreadable or
    // invalid content is an error, so a caller can tell the two apart.
    if (!is_file(file)) return std::optional<Tlpdb>{};
    auto text = read_regular_file(file, kMaxTlpdbCacheBytes);
    if (!text) return std::unexpected(TlpdbError::io(fmt::format("{}: {}", path_text(file), text.error())));
    if (!is_valid_utf8(*text))
        return std::unexpected(TlpdbError::io(fmt::format("{}: stream did not contain valid UTF-8", path_text(file))));
    // The result has no file index yet; build_file_index must run before candidates is used.
    return std::optional<Tlpdb>(parse_tlpdb(*text));
}

std::expected<void, TlpdbError> TlpdbDiskCache::save_cached_tlpdb(std::uint16_t year, const Tlpdb& db) const {
    const std::string text = write_tlpdb_cache_text(db);
    // The year argument names the file, whatever db.year holds.
    return replace_file(tlpdb_cache_path(root_, year), text);
}

std::optional<fs::path> TlpdbDiskCache::cached_package_path(std::string_view package, std::uint16_t year) const {
    // An invalid name counts as not cached, whereas store_package_archive reports it as an error.
    if (!is_valid_package_name(package)) return std::nullopt;
    fs::path p = package_cache_path(root_, year, package);
    if (!is_file(p)) return std::nullopt;
    return p;
}

std::expected<fs::path, TlpdbError> TlpdbDiskCache::store_package_archive(std::string_view package,
                                                                           std::uint16_t year,
                                                                           std::string_view content) const {
    // The name becomes a file name: never a path or a hidden file.
    if (!is_valid_package_name(package))
        return std::unexpected(TlpdbError::io(fmt::format("invalid package name \"{}\"", lossy_utf8(package))));
    fs::path p = package_cache_path(root_, year, package);
    // The path is returned only once the content has been written.
    QUARN_TRY(replace_file(p, content));
    return p;
}

}  // namespace quarn::tlpdb
