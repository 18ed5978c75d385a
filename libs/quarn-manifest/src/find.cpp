#include "quarn_manifest/manifest.hpp"

#include "quarn_common/fs.hpp"

namespace quarn::manifest {
namespace fs = std::filesystem;

namespace {

// The path without separators at its end (a root keeps its own).
fs::path without_trailing_separators(const fs::path& p) {
    std::string s = p.native();
    const std::size_t keep = p.root_path().native().size();
    while (s.size() > keep && s.back() == '/') s.pop_back();
    return fs::path(std::move(s));
}

// The folder above `p`, from the path text alone; none for a root or the empty path.
bool parent_of(const fs::path& p, fs::path& parent) {
    fs::path trimmed = without_trailing_separators(p);
    if (trimmed.empty() || !trimmed.has_relative_path()) return false;
    parent = without_trailing_separators(trimmed.parent_path());
    return true;
}

}  // namespace

std::expected<fs::path, ManifestError> find_manifest(const fs::path& start) {
    fs::path current = start;
    for (;;) {
        for (const char* name : {"quarn.toml", "Quarn.toml"}) {
            fs::path candidate = current.empty() ? fs::path(name) : current / name;
            if (is_file(candidate)) return candidate;
        }
        fs::path parent;
        if (!parent_of(current, parent)) break;
        current = std::move(parent);
    }
    return std::unexpected(ManifestError::not_found(start));
}

std::expected<std::string, std::string> read_manifest_text(const fs::path& path) {
    return read_regular_file_within(path.parent_path(), path, kMaxManifestBytes);
}

}  // namespace quarn::manifest
