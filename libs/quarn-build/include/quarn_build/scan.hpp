#pragma once

// The LaTeX source scanner: reads a main file and, recursively, the files it
// brings in with \input and \include, and lists what the document needs from a
// TeX distribution (packages, classes, bibliography styles, TikZ/pgfplots
// libraries, fonts), each with the file and line where it is named. Text only:
// no TeX program runs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_build/source_walk.hpp"

namespace quarn::build {

// The largest source file the scans read: documents are read whole, and
// anything larger is no LaTeX source.
inline constexpr std::size_t kMaxSourceBytes = std::size_t{64} << 20;

enum class ScannedKind : std::uint8_t { package, class_, bst, library, font, input };

// The word the page uses for a kind: "package", "class", "bst", "library", "font", "input".
std::string_view scanned_kind_word(ScannedKind kind) noexcept;

struct ScannedDependency {
    std::string name;            // as written, trimmed of white space
    std::filesystem::path file;  // canonical path of the file holding the hit
    std::uint32_t line = 0;      // 1-based, every physical line counts
    ScannedKind kind = ScannedKind::package;
};

// The state of one scan, owned by the caller.
struct SourceScan {
    std::vector<ScannedDependency> deps;
    // Every \input and \include argument is resolved against this folder, in
    // every file of the scan; "." when unset.
    std::optional<std::filesystem::path> base_dir;
    // Canonical paths of the files already entered.
    std::set<std::filesystem::path> visited;
    // The bounds of each walk (depth, files, bytes, hits).
    WalkLimits limits;
    // What the scan left out: the first bound it met.
    std::optional<WalkCut> cut;
};

// Records `path`; answers whether it was there already.
bool visit_once(std::set<std::filesystem::path>& visited, const std::filesystem::path& path);

// Scans `file` into `scan`, following its inputs. Never fails: a file that
// cannot be read is reported on standard error and skipped. Bytes that are
// not UTF-8 are read as U+FFFD. A walk that meets a bound of `limits` keeps
// the hits found before it and says what it left out in `cut`.
void scan_source_dependencies(SourceScan& scan, const std::filesystem::path& file);

// The text of one line with its comment removed: an unescaped "%" outside
// braces ends it.
std::string strip_line_comment(std::string_view line);
// The same into `out`, whose storage is reused.
void strip_line_comment_into(std::string_view line, std::string& out);

// Names as written (lower case) to the TeX Live package that provides them.
std::map<std::string, std::string> package_alias_table();

}  // namespace quarn::build
