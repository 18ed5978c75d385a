#pragma once

// The walk through a LaTeX document and the files it brings in with \input
// and \include, shared by the source scanners (dependencies, fonts). Files
// are entered in the order TeX reads them: a file brought in on a line is
// read whole before the rest of that line's file. The walk keeps its own
// stack (a chain of inputs never deepens the program's stack) and stops at
// bounds of depth, files and bytes: a document from elsewhere may be a chain
// of thousands of files or a file of gigabytes; TeX itself stops far earlier.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::build {

struct WalkLimits {
    // Files open at once, the main file included (TeX's own limit on nested
    // \input is 15).
    std::size_t max_depth = 32;
    // Files entered in one walk.
    std::size_t max_files = 2000;
    // Bytes read in one walk, all files together.
    std::size_t max_total_bytes = std::size_t{128} << 20;
    // Entries the visitor may record in one walk (hits, names, inputs).
    std::size_t max_entries = 20000;
};

// Where a walk stopped short, in the user's words: what was left out, and
// the file and line where the walk met the bound.
struct WalkCut {
    std::string text;
    std::filesystem::path file;
    std::uint32_t line = 0;
};

// One line as the visitor sees it.
struct SourceLine {
    std::string_view text;               // without its line feed and one carriage return
    const std::filesystem::path& file;   // the file's canonical path (its path as reached when it has none)
    const std::filesystem::path& reached;  // the path the file was reached by
    std::uint32_t number = 0;            // 1-based
};

struct WalkOptions {
    WalkLimits limits;
    // Files that are not UTF-8 are skipped; otherwise broken bytes read as U+FFFD.
    bool skip_invalid_utf8 = false;
    // Told about a file that cannot be read (the path as reached, the reason).
    std::function<void(const std::filesystem::path&, const std::string&)> on_unreadable;
};

// The state of one walk, owned by its caller.
class SourceWalk {
public:
    explicit SourceWalk(WalkOptions options = {}) : options_(std::move(options)) {}

    // Called for every line; appends the files the line brings in, in order,
    // to `inputs`. Every entry it records counts through `count_entry`.
    using Visitor = std::function<void(const SourceLine& line, std::vector<std::filesystem::path>& inputs)>;

    // Walks `main` and what it brings in. Files in `visited` (canonical
    // paths) are not entered again; every file entered is added.
    void run(const std::filesystem::path& main, std::set<std::filesystem::path>& visited, const Visitor& visit);

    // Counts one entry the visitor records; false (and the walk ends after
    // this line) when the bound of entries is reached, so the entry is to be
    // left out.
    bool count_entry();

    // The first bound the walk met, if any.
    const std::optional<WalkCut>& cut() const { return cut_; }

private:
    void stop(std::string text);

    WalkOptions options_;
    std::optional<WalkCut> cut_;
    bool stopped_ = false;
    std::size_t entries_ = 0;
    // Where the walk stands, for a cut's place.
    std::filesystem::path at_file_;
    std::uint32_t at_line_ = 0;
};

}  // namespace quarn::build
