#include "search_order.hpp"

#include "quarn_build/kpsewhich.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

extern char** environ;

namespace quarn::build::detail {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWorthFolders = 8;
constexpr std::size_t kMaxProjectFolders = 4000;
constexpr std::size_t kMaxProjectNames = 100'000;
// The distribution's trees that kpathsea searches on disk (TEXMFHOME,
// TEXMFVAR, ...); a bigger one keeps the order as it is.
constexpr std::size_t kMaxDiskNames = 200'000;
constexpr std::size_t kMaxDatabaseBytes = std::size_t{256} << 20;
// The suffixes kpathsea adds to or drops from a name it is asked for on this
// path: TeX's own, and those of the picture format, whose path is TEXINPUTS.
constexpr std::array<std::string_view, 3> kSuffixes{".tex", ".eps", ".epsi"};

using Names = std::unordered_set<std::string>;

// kpathsea compares names case-insensitively with strcasecmp: ASCII only.
std::string folded(std::string_view s) { return quarn::ascii_lowercase(s); }

// Lists the tree of `top` as kpathsea's "top//" searches it (links followed,
// names starting with "." left out), without `output` (searched on its own)
// and without the tree of `skip`. False when a folder cannot be listed or a
// bound is passed. The names are kept as they stand.
bool list_project_tree(const fs::path& top, const std::optional<fs::path>& skip, const fs::path& output,
                       std::vector<ProjectFolder>& folders, std::size_t& names) {
    std::vector<fs::path> todo{top};
    std::set<std::pair<dev_t, ino_t>> seen;
    while (!todo.empty()) {
        const fs::path dir = std::move(todo.back());
        todo.pop_back();
        const fs::path normal = normal_folder(dir);
        if (skip && (normal == *skip || folder_below(*skip, normal))) continue;
        if (!output.empty() && (normal == output || folder_below(output, normal))) continue;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            if (dir == top) continue;  // made by the build, or gone: nothing in it to find
            return false;
        }
        if (!seen.emplace(st.st_dev, st.st_ino).second) continue;
        if (folders.size() >= kMaxProjectFolders) return false;
        ProjectFolder folder{normal, normal_folder(top), {}};
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().native();
            struct stat entry {};
            if (::stat(it->path().c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
                if (!name.starts_with('.')) todo.push_back(dir / name);
                continue;
            }
            if (++names > kMaxProjectNames) return false;
            folder.names.push_back(name);
        }
        if (ec) return false;
        folders.push_back(std::move(folder));
    }
    return true;
}

// Adds the folded names of every entry below `dir` (a tree when `recursive`)
// to `out`. False when the bound is passed.
bool list_disk_tree(const fs::path& dir, bool recursive, Names& out) {
    std::error_code ec;
    if (!quarn::is_dir(dir)) return true;
    std::vector<fs::path> todo{dir};
    std::set<std::pair<dev_t, ino_t>> seen;
    while (!todo.empty()) {
        const fs::path d = std::move(todo.back());
        todo.pop_back();
        struct stat st {};
        if (::stat(d.c_str(), &st) != 0 || !seen.emplace(st.st_dev, st.st_ino).second) continue;
        fs::directory_iterator it(d, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().native();
            out.insert(folded(name));
            if (out.size() > kMaxDiskNames) return false;
            if (recursive && !name.starts_with('.') && quarn::is_dir(it->path())) todo.push_back(it->path());
        }
        ec.clear();
    }
    return true;
}

// Whether the folder `rel` of a tree (relative to its root, "" for the root)
// lies in one of `searched` (relative folders of the same tree).
bool in_searched(std::string_view rel, const std::vector<std::string>& searched) {
    for (const auto& s : searched)
        if (s.empty() || rel == s || (rel.starts_with(s) && rel[s.size()] == '/')) return true;
    return false;
}

// The names of files an ls-R database of the tree `root` lists in the
// folders of `searched`, folded. Its lines are comments, blank lines, folder
// headers ("./tex/latex/base:" or the folder's whole path), which say where
// the names that follow lie, and names; a name that is a folder (it has a
// header of its own) is no file kpathsea answers with.
// Lists each line of an ls-R database's `text` as (folder, name): folders
// relative to `root` ("" for the root, "/" for a folder of another tree),
// name empty for a folder's header.
template <class F>
void for_each_database_line(std::string_view text, const fs::path& root, F&& f) {
    const std::string absolute = root.native() + "/";
    std::string_view dir = "/";
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('%')) continue;
        if (line.ends_with(':')) {
            dir = line.substr(0, line.size() - 1);
            if (dir.starts_with("./"))
                dir.remove_prefix(2);
            else if (dir == ".")
                dir = {};
            else if (dir.starts_with(absolute))
                dir.remove_prefix(absolute.size());
            else if (dir.starts_with('/'))
                dir = "/";
            while (dir.ends_with('/') && dir != "/") dir.remove_suffix(1);
            f(dir, std::string_view());
            continue;
        }
        f(dir, line);
    }
}

Names database_names(std::string_view text, const fs::path& root, const std::vector<std::string>& searched) {
    // For each name, the entries in searched folders less those that are
    // folders: above nought, some entry is a file.
    std::unordered_map<std::string, long> files;
    bool keep = false;
    for_each_database_line(text, root, [&](std::string_view dir, std::string_view name) {
        if (!name.empty()) {
            if (keep) ++files[folded(name)];
            return;
        }
        keep = in_searched(dir, searched);
        if (const auto slash = dir.rfind('/'); !dir.empty() && dir != "/") {
            const std::string_view parent = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash);
            if (in_searched(parent, searched)) --files[folded(dir.substr(slash + 1))];
        }
    });
    Names out;
    for (auto& [name, count] : files)
        if (count > 0) out.insert(name);
    return out;
}

struct Database {
    std::uintmax_t size = 0;
    std::int64_t mtime_ns = 0;
    std::shared_ptr<const Names> names;
};

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}

// The names of the ls-R database of the tree `root` in the folders of
// `searched`, read again only when the file changed; none when the tree has
// no database. An error when one cannot be read.
std::expected<std::shared_ptr<const Names>, std::monostate> names_of_database(const fs::path& root,
                                                                              const std::vector<std::string>& searched) {
    static std::map<std::string, Database> cache;
    for (const char* file : {"ls-R", "ls-r"}) {
        std::error_code ec;
        const fs::path real = fs::canonical(root / file, ec);
        if (ec) continue;
        struct stat st {};
        if (::stat(real.c_str(), &st) != 0) return std::unexpected(std::monostate{});
        const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
        std::string key = real.native() + '\n' + root.native();
        for (const auto& s : searched) key += '\n' + s;
        {
            std::lock_guard lock(cache_mutex());
            auto hit = cache.find(key);
            if (hit != cache.end() && hit->second.size == static_cast<std::uintmax_t>(st.st_size) &&
                hit->second.mtime_ns == mtime)
                return hit->second.names;
        }
        auto text = quarn::read_regular_file(real, kMaxDatabaseBytes);
        if (!text) return std::unexpected(std::monostate{});
        auto names = std::make_shared<const Names>(database_names(*text, root, searched));
        std::lock_guard lock(cache_mutex());
        cache[key] = Database{static_cast<std::uintmax_t>(st.st_size), mtime, names};
        return names;
    }
    return std::shared_ptr<const Names>{};
}

// What kpsewhich says of the distribution for one engine: the roots of its
// ls-R databases and the elements of its TeX search path. Kept for the
// process, per program, tree and TeX environment.
struct DistributionPath {
    std::vector<fs::path> databases;
    std::vector<std::string> elements;
};

std::string tex_environment() {
    std::string key;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view var(*e);
        if (var.starts_with("TEXMF") || var.starts_with("HOME=") || var.starts_with("KPATHSEA")) {
            key += var;
            key += '\n';
        }
    }
    return key;
}

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> out;
    while (true) {
        const auto at = text.find(sep);
        out.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

std::optional<DistributionPath> distribution_path(std::string_view engine, const std::optional<fs::path>& texmf_tree,
                                                  const fs::path& main_dir) {
    auto kpsewhich = kpsewhich_of(engine);
    if (!kpsewhich) return std::nullopt;
    const std::string progname = fs::path(std::string(engine)).filename().native();
    // The build's TEXINPUTS without the project: the tool's tree, then the
    // distribution's default.
    const std::string texinputs = texmf_tree ? (*texmf_tree / "tex").native() + "//:" : ":";
    const std::string key = kpsewhich->native() + '\n' + progname + '\n' + texinputs + '\n' + tex_environment();
    static std::map<std::string, DistributionPath> cache;
    {
        std::lock_guard lock(cache_mutex());
        if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
    }
    proc::Command cmd;
    cmd.program = *kpsewhich;
    cmd.args = {"-progname=" + progname, "-expand-braces=$TEXMFDBS", "-show-path=tex"};
    cmd.cwd = main_dir;
    cmd.env.emplace_back("TEXINPUTS", texinputs);
    cmd.time_limit = std::chrono::seconds(30);
    auto run = proc::run_captured(cmd);
    if (!run || !run->status.success()) return std::nullopt;
    const auto lines = split(run->out, '\n');
    if (lines.size() < 2) return std::nullopt;
    DistributionPath path;
    for (auto root : split(lines[0], ':')) {
        if (root.starts_with("!!")) root.erase(0, 2);
        while (root.size() > 1 && root.ends_with('/')) root.pop_back();
        if (!root.empty()) path.databases.emplace_back(root);
    }
    for (auto& element : split(lines[1], ':'))
        if (!element.empty()) path.elements.push_back(std::move(element));
    std::lock_guard lock(cache_mutex());
    cache.emplace(key, path);
    return path;
}

// The folded names of the trees that `path` searches on disk (not by a
// database): none when one is no absolute folder or passes the bound. The
// main folder (".") stays first and is a project folder.
std::optional<Names> disk_tree_names(const DistributionPath& path) {
    Names out;
    for (const auto& raw : path.elements) {
        if (raw.starts_with("!!") || raw == ".") continue;
        if (!raw.starts_with('/')) return std::nullopt;
        std::string element = raw;
        const bool recursive = element.ends_with("//");
        while (element.size() > 1 && element.ends_with('/')) element.pop_back();
        if (!list_disk_tree(element, recursive, out)) return std::nullopt;
    }
    return out;
}

// Each name a lookup of `name` could try beside it, the suffix of a
// lookup added, dropped or swapped (all folded as `name` is), `name` first.
std::vector<std::string> name_variants(const std::string& name) {
    std::vector<std::string> out{name};
    for (const auto suffix : kSuffixes) out.push_back(name + std::string(suffix));
    for (const auto suffix : kSuffixes) {
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        const std::string base = name.substr(0, name.size() - suffix.size());
        out.push_back(base);
        for (const auto other : kSuffixes)
            if (other != suffix) out.push_back(base + std::string(other));
    }
    return out;
}

// Whether some name kpathsea would try for a lookup that `name` answers
// (the name itself, with a suffix added, or with its suffix dropped or
// swapped) is in one of `held`.
bool answerable(const std::string& name, const std::vector<const Names*>& held) {
    for (const auto& variant : name_variants(name))
        for (const Names* names : held)
            if (names->contains(variant)) return true;
    return false;
}

// A path element of a database's tree: its folder relative to the tree's
// root, whether it searches the folders below, and its place in the path.
struct DatabaseElement {
    std::string folder;
    bool recursive;
    std::size_t place;
};

// The place of the first of `elements` that searches the folder `dir`
// (relative to the tree's root), or none.
std::optional<std::size_t> first_searching(std::string_view dir, const std::vector<DatabaseElement>& elements) {
    for (const auto& e : elements) {
        const bool reached = e.recursive ? in_searched(dir, {e.folder}) : dir == e.folder;
        if (reached) return e.place;
    }
    return std::nullopt;
}

}  // namespace

struct EarlyFolders::Index {
    struct Folder {
        std::string path;  // absolute, without a trailing separator
        std::size_t place;  // of the first path element that searches it
        std::vector<std::string> names;
    };
    std::vector<Folder> folders;
    std::unordered_map<std::string, std::size_t> by_path;
    // The folders holding each folded name, once for each file.
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;

    // Whether the folder `at` finds, first, what the whole path finds for
    // every name it answers, besides names of `taken` (a lookup that the
    // project or a disk tree may answer).
    bool answers_alone(std::size_t at, const std::unordered_set<std::string>& taken) const {
        const Folder& folder = folders[at];
        for (const auto& name : folder.names) {
            const std::string own = folded(name);
            for (const auto& variant : name_variants(own)) {
                if (taken.contains(variant)) return false;
                const auto it = by_name.find(variant);
                if (it == by_name.end()) continue;
                std::size_t here = 0;
                for (const std::size_t other : it->second) {
                    if (other == at) {
                        if (variant != own || ++here > 1) return false;
                    } else if (folders[other].place <= folder.place) {
                        return false;
                    }
                }
            }
        }
        return true;
    }
};

namespace {

constexpr std::size_t kMaxEarlyFolders = 96;
constexpr std::size_t kMaxOutputEntries = 20'000;
constexpr std::size_t kMaxRecorderLines = 200'000;

std::mutex& recent_mutex() {
    static std::mutex m;
    return m;
}

// The distribution's folders recent passes read, most read first.
std::vector<std::string>& recent_folders() {
    static std::vector<std::string> folders;
    return folders;
}

// The folders of the absolute files a recorder file lists as read, the
// folders read most first, and the folded names of the files it lists as
// written.
struct Recorded {
    std::vector<std::string> read_folders;
    std::vector<std::string> written;
};

Recorded read_recorder(std::string_view text) {
    Recorded out;
    std::unordered_map<std::string, std::size_t> counts;
    std::vector<std::string> order;
    std::size_t lines = 0;
    while (!text.empty() && lines++ < kMaxRecorderLines) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("OUTPUT ")) {
            out.written.push_back(folded(fs::path(std::string(line.substr(7))).filename().native()));
        } else if (line.starts_with("INPUT /")) {
            const std::string folder = normal_folder(fs::path(std::string(line.substr(6))).parent_path()).native();
            if (counts[folder]++ == 0) order.push_back(folder);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return counts[a] > counts[b]; });
    out.read_folders = std::move(order);
    return out;
}

// The folded names of every entry of the output folder's tree; none when
// it cannot be listed within the bound.
std::optional<std::unordered_set<std::string>> output_names(const fs::path& output_dir) {
    std::unordered_set<std::string> names;
    if (!quarn::is_dir(output_dir)) return names;
    std::error_code ec;
    std::size_t entries = 0;
    for (fs::recursive_directory_iterator it(output_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (++entries > kMaxOutputEntries) return std::nullopt;
        names.insert(folded(it->path().filename().native()));
    }
    if (ec) return std::nullopt;
    return names;
}

std::shared_ptr<const EarlyFolders::Index> distribution_index(const DistributionPath& path) {
    // The databases' trees and the elements that search each by the database alone.
    std::vector<std::vector<DatabaseElement>> of_database(path.databases.size());
    for (std::size_t place = 0; place < path.elements.size(); ++place) {
        const std::string& raw = path.elements[place];
        if (!raw.starts_with("!!")) continue;
        std::string element = raw.substr(2);
        bool recursive = false;
        while (element.size() > 1 && element.ends_with('/')) {
            recursive = recursive || element.ends_with("//");
            element.pop_back();
        }
        // kpathsea matches "a//b" by rules of its own: not followed here.
        if (element.find("//") != std::string::npos) return nullptr;
        for (std::size_t i = 0; i < path.databases.size(); ++i) {
            const std::string root = path.databases[i].native();
            if (element == root)
                of_database[i].push_back({"", recursive, place});
            else if (element.starts_with(root + "/"))
                of_database[i].push_back({element.substr(root.size() + 1), recursive, place});
        }
    }
    // Each database read, by the database's place, and what names its version.
    std::string key;
    std::vector<std::pair<std::size_t, fs::path>> files;
    for (std::size_t i = 0; i < path.databases.size(); ++i) {
        const fs::path& root = path.databases[i];
        std::error_code ec;
        // A database's aliases answer names by other names: not followed here.
        if (fs::exists(root / "aliases", ec) || ec) return nullptr;
        if (of_database[i].empty()) continue;
        for (const char* file : {"ls-R", "ls-r"}) {
            const fs::path real = fs::canonical(root / file, ec);
            if (ec) continue;
            struct stat st {};
            if (::stat(real.c_str(), &st) != 0) return nullptr;
            key += real.native() + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
                   std::to_string(st.st_mtim.tv_nsec) + '\n';
            files.emplace_back(i, real);
            break;
        }
    }
    for (const auto& e : path.elements) key += e + '\n';
    static std::map<std::string, std::shared_ptr<const EarlyFolders::Index>> cache;
    {
        std::lock_guard lock(cache_mutex());
        if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
    }
    auto index = std::make_shared<EarlyFolders::Index>();
    for (const auto& [i, file] : files) {
        const fs::path& root = path.databases[i];
        auto text = quarn::read_regular_file(file, kMaxDatabaseBytes);
        if (!text) return nullptr;
        // The folders the database lists, to tell a folder's entry from a file's.
        std::unordered_set<std::string> listed;
        for_each_database_line(*text, root, [&](std::string_view dir, std::string_view name) {
            if (name.empty() && dir != "/") listed.emplace(dir);
        });
        std::optional<std::size_t> at;
        for_each_database_line(*text, root, [&](std::string_view dir, std::string_view name) {
            if (name.empty()) {
                at.reset();
                if (dir == "/") return;
                const auto place = first_searching(dir, of_database[i]);
                if (!place) return;
                const std::string abs = dir.empty() ? root.native() : root.native() + "/" + std::string(dir);
                auto [it, fresh] = index->by_path.emplace(abs, index->folders.size());
                if (fresh) index->folders.push_back({abs, *place, {}});
                at = it->second;
                return;
            }
            if (!at) return;
            const std::string sub = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
            if (listed.contains(sub)) return;
            index->folders[*at].names.emplace_back(name);
            index->by_name[folded(name)].push_back(*at);
        });
    }
    std::lock_guard lock(cache_mutex());
    cache[key] = index;
    return index;
}

}  // namespace

bool folder_below(const fs::path& dir, const fs::path& inner) {
    if (inner.empty()) return false;
    const fs::path rel = inner.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

fs::path normal_folder(const fs::path& p) {
    fs::path out = p.lexically_normal();
    while (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

std::optional<std::vector<ProjectFolder>> list_project(const fs::path& main_dir, const fs::path& long_root,
                                                       const std::optional<fs::path>& output_dir) {
    const fs::path output = output_dir ? normal_folder(*output_dir) : fs::path();
    std::vector<ProjectFolder> folders;
    std::size_t project_names = 0;
    if (!list_project_tree(main_dir, std::nullopt, output, folders, project_names) ||
        !list_project_tree(long_root, normal_folder(main_dir), output, folders, project_names))
        return std::nullopt;
    return folders;
}

std::optional<SearchOrder> folders_before_distribution(std::string_view engine, const fs::path& main_dir,
                                                       const std::vector<ProjectFolder>& folders,
                                                       const std::optional<fs::path>& texmf_tree) {
    const fs::path main_normal = normal_folder(main_dir);
    if (folders.size() < kWorthFolders) return std::nullopt;

    const auto path = distribution_path(engine, texmf_tree, main_dir);
    if (!path) return std::nullopt;
    // The folders of each database's tree that the path searches by the
    // database alone ("!!"), each with all its subfolders.
    std::vector<std::vector<std::string>> searched(path->databases.size());
    for (const auto& raw : path->elements) {
        if (!raw.starts_with("!!")) continue;
        std::string element = raw.substr(2);
        while (element.size() > 1 && element.ends_with('/')) element.pop_back();
        for (std::size_t i = 0; i < path->databases.size(); ++i) {
            const std::string root = path->databases[i].native();
            if (element == root)
                searched[i].emplace_back();
            else if (element.starts_with(root + "/"))
                searched[i].push_back(element.substr(root.size() + 1));
        }
    }
    std::vector<std::shared_ptr<const Names>> databases;
    for (std::size_t i = 0; i < path->databases.size(); ++i) {
        if (searched[i].empty()) continue;
        auto names = names_of_database(path->databases[i], searched[i]);
        if (!names) return std::nullopt;
        if (*names) databases.push_back(std::move(*names));
    }
    const auto on_disk = disk_tree_names(*path);
    if (!on_disk) return std::nullopt;
    std::vector<const Names*> held{&*on_disk};
    for (const auto& names : databases) held.push_back(names.get());

    SearchOrder order;
    std::set<fs::path>& before = order.before;
    before.insert(main_normal);
    for (const auto& folder : folders) {
        bool shadows = false;
        for (const auto& name : folder.names)
            if ((shadows = answerable(folded(name), held))) break;
        if (!shadows) continue;
        // The folder and every folder above it in its tree: "sub/x.sty"
        // reaches it from each of them.
        for (fs::path f = folder.normal;; f = f.parent_path()) {
            before.insert(f);
            if (f == folder.top || !folder_below(folder.top, f)) break;
        }
    }
    // Each folder above one that may come after the distribution is searched
    // apart from it; the tree of any other folder stays before whole.
    for (const auto& folder : folders) {
        if (before.contains(folder.normal)) continue;
        for (fs::path f = folder.normal; f != folder.top && folder_below(folder.top, f);) {
            f = f.parent_path();
            if (before.contains(f) && !order.mixed.insert(f).second) break;
        }
    }
    return order;
}

bool case_variants_apart(const std::vector<ProjectFolder>& folders,
                         const std::function<std::size_t(const fs::path&)>& element_of) {
    // The names of each folded name, the suffix ".tex" dropped from both
    // (a lookup of "intro" tries "intro.tex" too), with their folders.
    struct Spelling {
        std::string_view name;
        std::size_t folder;
    };
    std::unordered_map<std::string, std::vector<Spelling>> by_key;
    auto drop_tex = [](std::string_view n) { return n.ends_with(".tex") && n.size() > 4 ? n.substr(0, n.size() - 4) : n; };
    for (std::size_t i = 0; i < folders.size(); ++i)
        for (const auto& name : folders[i].names)
            by_key[std::string(drop_tex(folded(name)))].push_back({drop_tex(name), i});
    for (const auto& [key, spellings] : by_key) {
        if (spellings.size() < 2) continue;
        if (std::all_of(spellings.begin(), spellings.end(),
                        [&](const Spelling& s) { return s.name == spellings.front().name; }))
            continue;
        // Two spellings, and more than one element among them: some two
        // different spellings lie in different elements.
        const std::size_t first = element_of(folders[spellings.front().folder].normal);
        for (const auto& s : spellings)
            if (element_of(folders[s.folder].normal) != first) return true;
    }
    return false;
}

std::shared_ptr<const EarlyFolders> EarlyFolders::make(std::string_view engine, const fs::path& main_dir,
                                                      const std::vector<ProjectFolder>& folders,
                                                      const std::optional<fs::path>& texmf_tree) {
    if (folders.size() < kWorthFolders) return nullptr;
    const auto path = distribution_path(engine, texmf_tree, main_dir);
    if (!path) return nullptr;
    auto early = std::make_shared<EarlyFolders>();
    // What the project and the trees kpathsea searches on disk hold.
    for (const auto& folder : folders)
        for (const auto& name : folder.names) early->taken_.insert(folded(name));
    const auto on_disk = disk_tree_names(*path);
    if (!on_disk) return nullptr;
    early->taken_.insert(on_disk->begin(), on_disk->end());
    early->index_ = distribution_index(*path);
    if (!early->index_) return nullptr;
    return early;
}

EarlyFolders::Choice EarlyFolders::choose(std::string_view recorder, const fs::path& output_dir) const {
    Choice choice;
    const Recorded recorded = read_recorder(recorder);
    std::vector<std::string> offered;
    std::unordered_set<std::string> seen;
    {
        std::lock_guard lock(recent_mutex());
        std::vector<std::string>& recent = recent_folders();
        for (const auto& f : recorded.read_folders)
            if (index_->by_path.contains(f) && seen.insert(f).second) offered.push_back(f);
        // The folders this pass's recorder names first, then the others
        // recent builds read.
        for (const auto& f : recent)
            if (seen.insert(f).second) offered.push_back(f);
        if (!recorded.read_folders.empty()) {
            recent.assign(offered.begin(), offered.end());
            if (recent.size() > kMaxEarlyFolders) recent.resize(kMaxEarlyFolders);
        }
    }
    auto taken = output_names(output_dir);
    if (!taken) return choice;
    taken->insert(taken_.begin(), taken_.end());
    for (const auto& written : recorded.written) taken->insert(written);
    for (const auto& f : offered) {
        if (choice.folders.size() >= kMaxEarlyFolders) break;
        // A folder whose name kpathsea would read as more than a name is never written into the path.
        if (f.find_first_of(":;${},\\~!") != std::string::npos) continue;
        const auto it = index_->by_path.find(f);
        if (it == index_->by_path.end() || !index_->answers_alone(it->second, *taken)) continue;
        choice.folders.push_back(f);
        for (const auto& name : index_->folders[it->second].names) choice.names.insert(folded(name));
    }
    return choice;
}

bool EarlyFolders::written_over(const Choice& choice, std::string_view recorder) {
    if (choice.folders.empty()) return false;
    for (const auto& written : read_recorder(recorder).written)
        for (const auto& variant : name_variants(written))
            if (choice.names.contains(variant)) return true;
    return false;
}

std::string with_early_folders(const EarlyFolders::Choice& choice, const std::string& texinputs) {
    std::string out;
    for (const auto& f : choice.folders) out += "!!" + f + ":";
    return out + texinputs;
}

}  // namespace quarn::build::detail
