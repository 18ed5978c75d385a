// The font commands: `font_list`, `font_import`, `font_copy_from_system`,
// `font_recommend`, `font_remove`, `font_check` and `open_font_dir`.
//
// Fonts live in the tool home: their files in its folder "fonts", the list of
// registered fonts in its "font-registry.toml". The build hands that folder to
// the engines, so a registered font is usable by a document's fontspec
// commands.
//
// The bodies read and write files, so they run on the blocking pool and never
// hold up the window; one lock keeps them one at a time, so each reads the
// registry its predecessor wrote, as if they ran in turn on one thread.
//
// A failure tells the page in Chinese what went wrong and what to do, then,
// after "详情: ", the environment's I/O error ("IO error: ...") that names it.

#include "quarn_app/dispatch.hpp"
#include "project_model.hpp"
#include "quarn_build/error.hpp"
#include "quarn_build/font.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"
#include "quarn_env/font_names.hpp"
#include "quarn_env/font_registry.hpp"
#include "quarn_env/paths.hpp"
#include "quarn_manifest/manifest.hpp"
#include "command_table.hpp"
#include "failure_text.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

namespace quarn::app::commands {
namespace fs = std::filesystem;

namespace {

// How deep the system font folders are searched: fontconfig's own trees are
// a few levels deep; the bound only stops a pathological tree.
constexpr int kMaxFontDirDepth = 8;

constexpr std::string_view kRecommendationSite = "https://ctan.org";

// The App's font lock: the font commands go one at a time.
struct FontLock {
    std::mutex mutex;
};

std::mutex& font_mutex(App& app) { return app.owned<FontLock>().mutex; }

// "{meaning}。详情: IO error: {message}".
std::string font_failure(std::string_view meaning, std::string_view message) {
    return quarn::with_detail(meaning, env::EnvError::io(std::string(message)).text());
}

fs::path fonts_dir(const fs::path& base) { return base / "fonts"; }

fs::path registry_file(const fs::path& base) { return base / "font-registry.toml"; }

// A registry that cannot be read or written, in the user's words.
std::string registry_failure(const fs::path& base, const env::EnvError& error, bool writing) {
    const std::string file = path_text(registry_file(base));
    std::string meaning;
    if (writing)
        meaning = fmt::format("无法写入字体登记文件 {}。请确认 Quarn 主目录可写、磁盘空间足够后重试", file);
    else if (error.message.starts_with("font-registry.toml parse error"))
        meaning = fmt::format("字体登记文件 {} 的内容有误，无法读取。请按详情改正或删除这个文件后重试", file);
    else
        meaning = fmt::format("无法读取字体登记文件 {}（读不出，或不是 UTF-8 文本）。请确认这个文件可读、是 UTF-8 文本后重试", file);
    return quarn::with_detail(meaning, error.text());
}

std::expected<env::FontRegistry, std::string> load_registry(const fs::path& base) {
    auto registry = env::load_font_registry(base);
    if (!registry) return std::unexpected(registry_failure(base, registry.error(), false));
    return std::move(*registry);
}

std::expected<void, std::string> save_registry(const fs::path& base, const env::FontRegistry& registry) {
    if (auto saved = env::save_font_registry(base, registry); !saved)
        return std::unexpected(registry_failure(base, saved.error(), true));
    return {};
}

// The answer to a font name that could be read as a path.
std::string path_name_failure(std::string_view name) {
    return font_failure(fmt::format("字体名 {} 含有 /（或就是 . 、..），不能用作字体名。请换一个不含 / 的名字", name),
                        fmt::format("font name must not be a path: {}", name));
}

Json entry_json(const env::FontEntry& e) {
    Json out = Json::object();
    out["name"] = e.name;
    out["files"] = e.files;
    out["source"] = std::string(env::font_source_name(e.source));
    if (e.source_path) out["source_path"] = *e.source_path;
    out["added_at"] = e.added_at;
    return out;
}

Json check_record(Json available, Json missing) {
    Json out = Json::object();
    out["available"] = std::move(available);
    out["missing"] = std::move(missing);
    return out;
}

// Examples of the answers with every key, for the command table dump.
Json entry_example() {
    env::FontEntry e;
    e.source_path = std::string();
    return entry_json(e);
}
Json check_example() { return check_record(Json::array(), Json::array()); }
Json recommendations();
Json recommendation_example() { return recommendations().at(0); }

// A name that could be read as a path: the commands take family names only,
// and a font file name is one plain component of the fonts folder.
bool path_like(std::string_view name) {
    return name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
           name == "." || name == "..";
}

// Copies `source` into the fonts folder under `file_name`, replacing a file of
// that name in one step: the bytes go to a hidden temporary file beside it,
// which is then renamed over the target. A failure leaves the folder as it was.
std::expected<void, std::string> copy_into_fonts(const fs::path& source, const fs::path& folder,
                                                 const std::string& file_name) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(font_failure(
            fmt::format("无法创建字体目录 {}。请确认 Quarn 主目录可写后重试", path_text(folder)), ec.message()));
    const fs::path temp = folder / fmt::format(".{}.{}-{}.part", file_name, ::getpid(), counter++);
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, folder / file_name, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        // Which side failed: the font file that cannot be read, or the folder.
        const std::string meaning =
            std::ifstream(source, std::ios::binary).good()
                ? fmt::format("无法把字体文件写入字体目录 {}。请确认这个目录可写、磁盘空间足够后重试", path_text(folder))
                : fmt::format("无法读取字体文件 {}。请确认文件可读（有读取权限、没有被其他程序独占）后重试",
                              path_text(source));
        return std::unexpected(font_failure(meaning, ec.message()));
    }
    return {};
}

// The same bytes in both files.
bool same_contents(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    const auto size_a = fs::file_size(a, ec);
    if (ec) return false;
    const auto size_b = fs::file_size(b, ec);
    if (ec || size_a != size_b) return false;
    // Neither is read past the size both report (a file of /proc reports none).
    auto read = [&](const fs::path& p) { return read_regular_file(fs::canonical(p, ec), size_a); };
    auto x = read(a);
    auto y = read(b);
    return x && y && *x == *y;
}

// Where a font's file is stored in the fonts folder. Another font's file is
// never replaced: the file's own name is taken when nothing lies there, when
// what lies there has the same bytes, or when it belongs only to the entry
// being replaced (same font name); otherwise the first free of "STEM-2.EXT",
// "STEM-3.EXT", ... The answer says whether the bytes still have to be copied.
struct Placement {
    std::string file_name;
    bool copy = true;
};

std::expected<Placement, std::string> place_font_file(const fs::path& folder, const env::FontRegistry& registry,
                                                      const std::string& entry_name, const fs::path& source,
                                                      const std::string& wanted) {
    std::set<std::string> others, own;
    for (const auto& e : registry.fonts) (e.name == entry_name ? own : others).insert(e.files.begin(), e.files.end());
    const fs::path w(wanted);
    const std::string stem = w.stem().native();
    const std::string ext = w.extension().native();
    for (int n = 1; n <= 1000; ++n) {
        const std::string candidate = n == 1 ? wanted : fmt::format("{}-{}{}", stem, n, ext);
        const fs::path target = folder / candidate;
        std::error_code ec;
        const bool exists = fs::exists(fs::symlink_status(target, ec));
        if (!exists) {
            if (!others.contains(candidate)) return Placement{candidate, true};
            continue;  // listed by another font, though its file is gone
        }
        if (is_file(target) && same_contents(source, target)) return Placement{candidate, false};
        if (own.contains(candidate) && !others.contains(candidate) && is_file(target))
            return Placement{candidate, true};
    }
    return std::unexpected(font_failure(
        fmt::format("字体目录中名为 {} 的文件太多，找不到空闲的文件名。请删除一些不再需要的字体后重试", wanted),
        fmt::format("no free file name for {} in the fonts folder", wanted)));
}

// The names inside a stored font file, when it can be read as a font.
std::optional<std::vector<std::string>> names_inside(const fs::path& file) {
    auto names = env::read_font_names(file);
    if (names.empty()) return std::nullopt;
    return names;
}

// The name of a font imported without one: the file's stem, unless a font of
// that name holds other bytes, then the first free of "STEM-2", "STEM-3", ...
// A font of that name with the same bytes is the same font imported again.
std::expected<std::string, CommandError> free_font_name(const env::FontRegistry& registry, const fs::path& base,
                                                        const fs::path& source) {
    const std::string stem = source.stem().native();
    for (int n = 1; n <= 1000; ++n) {
        const std::string candidate = n == 1 ? stem : fmt::format("{}-{}", stem, n);
        const auto it = std::ranges::find_if(registry.fonts, [&](const auto& e) { return e.name == candidate; });
        if (it == registry.fonts.end()) return candidate;
        const bool same = std::ranges::any_of(it->files, [&](const std::string& file) {
            return !file.empty() && !path_like(file) && same_contents(source, fonts_dir(base) / file);
        });
        if (same) return candidate;
    }
    return std::unexpected(font_failure(
        fmt::format("以 {} 为名的字体太多，找不到空闲的字体名。请删除一些同名字体后重试", stem),
        fmt::format("no free font name for {}", stem)));
}

// Copies the file in under a name that replaces no other font's file,
// registers the entry in `registry`, as read from `base` (replacing one of the
// same name), with the names the file gives itself, and answers it.
CommandResult add_font(const fs::path& base, env::FontRegistry registry, const fs::path& source,
                       const std::string& file_name, env::FontEntry entry) {
    const Placement placed = QUARN_TRY(place_font_file(fonts_dir(base), registry, entry.name, source, file_name));
    if (placed.copy) {
        if (auto copied = copy_into_fonts(source, fonts_dir(base), placed.file_name); !copied)
            return std::unexpected(copied.error());
    }
    entry.files = {placed.file_name};
    entry.font_names = names_inside(fonts_dir(base) / placed.file_name);
    env::upsert_font_entry(registry, entry);
    QUARN_TRY(save_registry(base, registry));
    return entry_json(entry);
}

// The system's font folders, in search order: each $XDG_DATA_DIRS entry
// (default /usr/local/share:/usr/share) with "fonts", then
// $XDG_DATA_HOME/fonts (default ~/.local/share/fonts), then ~/.fonts.
std::vector<fs::path> system_font_dirs() {
    std::vector<fs::path> dirs;
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
    while (true) {
        const auto colon = list.find(':');
        const fs::path dir(std::string(list.substr(0, colon)));
        if (dir.is_absolute()) dirs.push_back(dir / "fonts");  // relative entries are ignored, as XDG says
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    const char* home = std::getenv("HOME");
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && fs::path(data_home).is_absolute())
        dirs.push_back(fs::path(data_home) / "fonts");
    else if (home && *home)
        dirs.push_back(fs::path(home) / ".local/share/fonts");
    if (home && *home) dirs.push_back(fs::path(home) / ".fonts");
    return dirs;
}

// Depth-first through `dir`, entries in byte order of their names, folders
// entered where they sort; linked folders are not entered (no cycles). The
// first regular file whose stem equals `key` ignoring ASCII case.
std::optional<fs::path> find_font_file(const fs::path& dir, const std::string& key, int depth) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
    for (const auto& entry : entries) {
        std::error_code kind_ec;
        if (entry.is_regular_file(kind_ec)) {
            const auto stem = entry.path().stem().native();
            if (is_valid_utf8(stem) && ascii_lowercase(stem) == key) return entry.path();
        } else if (depth < kMaxFontDirDepth && entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) {
            if (auto found = find_font_file(entry.path(), key, depth + 1)) return found;
        }
    }
    return std::nullopt;
}

std::shared_ptr<FontManagerState> state_of(const Args& args) { return args.state<FontManagerState>("state"); }

CommandResult font_list_now(const fs::path& base) {
    auto fonts = env::list_fonts(base);
    if (!fonts) return std::unexpected(registry_failure(base, fonts.error(), false));
    Json out = Json::array();
    for (const auto& e : *fonts) out.push_back(entry_json(e));
    return out;
}

CommandResult font_import_now(const fs::path& base, const std::string& path, const std::optional<std::string>& name) {
    const fs::path source(path);
    if (!is_file(source))
        return std::unexpected(font_failure(
            fmt::format("找不到字体文件 {}（不存在，或是文件夹）。请重新选择字体文件", lossy_utf8(path)),
            fmt::format("font file not found: {}", path)));
    const std::string file_name = source.filename().native();
    if (file_name.empty() || !is_valid_utf8(file_name) || path_like(file_name))
        return std::unexpected(font_failure("字体文件的文件名无法使用（不是有效的 UTF-8 文本）。请给文件改名后重新导入",
                                            "font file has no valid file name"));
    if (name && path_like(*name)) return std::unexpected(path_name_failure(*name));
    auto registry = QUARN_TRY(load_registry(base));
    env::FontEntry entry;
    entry.name = name ? *name : QUARN_TRY(free_font_name(registry, base, source));
    entry.files = {file_name};
    entry.source = env::FontSource::Import;
    entry.source_path = path_text(source);
    entry.added_at = now_unix_seconds();
    return add_font(base, std::move(registry), source, file_name, std::move(entry));
}

CommandResult font_copy_now(const fs::path& base, const std::string& name) {
    const std::string key = env::unicode_lowercase(trim_white_space(name));
    std::optional<fs::path> found;
    for (const auto& dir : system_font_dirs()) {
        if (!key.empty() && (found = find_font_file(dir, ascii_lowercase(key), 0))) break;
    }
    if (!found)
        return std::unexpected(font_failure(
            fmt::format("系统字体目录中没有名为 {} 的字体文件。请确认字体已安装、名称与字体文件名一致（如 SimHei），或用「导入字体」选择字体文件",
                        name),
            fmt::format("font '{}' not found in any system font directory", name)));
    const std::string file_name = found->filename().native();
    if (!is_valid_utf8(file_name))
        return std::unexpected(font_failure(
            fmt::format("系统字体 {} 的文件名无法使用（不是有效的 UTF-8 文本）。请用「导入字体」选择这个字体文件",
                        path_text(*found)),
            "system font has no valid file name"));
    env::FontEntry entry;
    entry.name = name;
    entry.files = {file_name};
    entry.source = env::FontSource::System;
    entry.source_path = path_text(*found);
    entry.added_at = now_unix_seconds();
    return add_font(base, QUARN_TRY(load_registry(base)), *found, file_name, std::move(entry));
}

CommandResult font_remove_now(const fs::path& base, const std::string& name) {
    if (path_like(name)) return std::unexpected(path_name_failure(name));
    auto registry = QUARN_TRY(load_registry(base));
    auto& fonts = registry.fonts;
    const auto first = std::find_if(fonts.begin(), fonts.end(), [&](const auto& e) { return e.name == name; });
    if (first == fonts.end())
        return std::unexpected(font_failure(
            fmt::format("字体 {} 不在已管理字体中（可能已被删除）。请刷新字体列表后重试", name),
            fmt::format("font '{}' is not in the registry", name)));
    const std::vector<std::string> files = first->files;
    std::erase_if(fonts, [&](const auto& e) { return e.name == name; });
    std::set<std::string> still_listed;
    for (const auto& e : fonts) still_listed.insert(e.files.begin(), e.files.end());
    QUARN_TRY(save_registry(base, registry));
    for (const auto& file : files) {
        // A registry edited by hand may list anything; only plain names of
        // the fonts folder are ever deleted.
        if (still_listed.contains(file) || file.empty() || path_like(file)) continue;
        std::error_code ignored;
        fs::remove(fonts_dir(base) / file, ignored);
    }
    return Json(nullptr);
}

CommandResult font_check_now(const std::string& project_root) {
    auto base = QUARN_TRY(in_user_words(env::font_base_dir()));
    const fs::path root(project_root);
    fs::path main_file = root / "src" / "main.tex";
    // The manifest as the build reads it: the one that governs the folder, its
    // TeX Live year optional (a project made here names none).
    if (auto found = manifest::find_manifest(root)) {
        auto manifest = manifest::load_project_manifest(*found);
        if (!manifest) return std::unexpected("读取 quarn.toml 失败: " + manifest_failure_text(manifest.error()));
        if (!manifest->bin.empty() && manifest->bin.front().path)
            main_file = found->parent_path() / *manifest->bin.front().path;
    }
    std::optional<build::WalkCut> cut;
    const auto names = is_file(main_file) ? build::collect_font_names(main_file, &cut) : std::vector<std::string>{};
    if (cut)
        quarn::log::get("quarn_studio_lib")
            ->warn("font check of {} stopped at {}:{}: {}", path_text(main_file), path_text(cut->file), cut->line,
                   cut->text);

    // A registered font is known by its own name and by the names inside its
    // files: those recorded when it was added, or, for an entry recorded
    // before they were, read from its files now.
    std::set<std::string> registered;
    if (auto fonts = env::list_fonts(base)) {
        for (const auto& e : *fonts) {
            registered.insert(env::unicode_lowercase(e.name));
            std::vector<std::string> inside;
            if (e.font_names) {
                inside = *e.font_names;
            } else {
                for (const auto& file : e.files) {
                    if (file.empty() || path_like(file)) continue;
                    auto read = env::read_font_names(fonts_dir(base) / file);
                    inside.insert(inside.end(), read.begin(), read.end());
                }
            }
            for (const auto& n : inside) registered.insert(env::unicode_lowercase(trim_white_space(n)));
        }
    }
    std::set<std::string> present;
    std::error_code ec;
    for (fs::directory_iterator it(fonts_dir(base), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        env::insert_lowercase_stem(present, *it);

    Json available = Json::array();
    Json missing = Json::array();
    for (const auto& name : names) {
        const std::string key = env::unicode_lowercase(trim_white_space(name));
        (registered.contains(key) || present.contains(key) ? available : missing).push_back(name);
    }
    return check_record(std::move(available), std::move(missing));
}

Json recommendations() {
    struct Row {
        const char* name;
        const char* description;
        const char* package;
    };
    static constexpr Row kRows[] = {
        {"Fandol", "open-source CJK fallback fonts (Song/Hei/Kai/Fang) -- already in TeX Live", "fandol"},
        {"Source Han Sans", "Adobe open-source Pan-CJK sans-serif", "source-han-sans"},
        {"Source Han Serif", "Adobe open-source Pan-CJK serif", "source-han-serif"},
        {"CTeX font guide", "Chinese TeX community font installation guide", "ctex"},
    };
    Json out = Json::array();
    for (const auto& r : kRows) {
        Json row = Json::object();
        row["name"] = r.name;
        row["description"] = r.description;
        row["url"] = fmt::format("{}/pkg/{}", kRecommendationSite, r.package);
        out.push_back(std::move(row));
    }
    return out;
}

CommandResult open_font_dir_now(const fs::path& base) {
    const fs::path dir = fonts_dir(base);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(fmt::format("无法创建字体目录 {}。请确认 Quarn 主目录可写后重试。详情: {}", path_text(dir),
                                           ec.message()));
    return Json(path_text(dir));
}

// Runs a body holding the App's font lock, so the commands go one at a time.
template <class F, class... A>
CommandResult one_at_a_time(std::mutex& font_lock, F body, const A&... args) {
    std::lock_guard lock(font_lock);
    return body(args...);
}

// Each body runs on the blocking pool. (The callable is named before the
// co_await: g++ 12 destroys one built inside the expression twice.)
asio::awaitable<CommandResult> font_list(App& app, Args args) {
    auto work = [base = state_of(args)->base_dir, &lock = font_mutex(app)] {
        return one_at_a_time(lock, font_list_now, base);
    };
    co_return co_await app.runtime().run_blocking(std::move(work));
}

asio::awaitable<CommandResult> font_import(App& app, Args args) {
    auto work = [base = state_of(args)->base_dir, path = args.string("path"), name = args.opt_string("name"),
                 &lock = font_mutex(app)] {
        return one_at_a_time(lock, font_import_now, base, path, name);
    };
    co_return co_await app.runtime().run_blocking(std::move(work));
}

asio::awaitable<CommandResult> font_copy_from_system(App& app, Args args) {
    auto work = [base = state_of(args)->base_dir, name = args.string("name"), &lock = font_mutex(app)] {
        return one_at_a_time(lock, font_copy_now, base, name);
    };
    co_return co_await app.runtime().run_blocking(std::move(work));
}

asio::awaitable<CommandResult> font_recommend(App&, Args) { co_return recommendations(); }

asio::awaitable<CommandResult> font_remove(App& app, Args args) {
    auto work = [base = state_of(args)->base_dir, name = args.string("name"), &lock = font_mutex(app)] {
        return one_at_a_time(lock, font_remove_now, base, name);
    };
    co_return co_await app.runtime().run_blocking(std::move(work));
}

asio::awaitable<CommandResult> font_check(App& app, Args args) {
    auto work = [root = args.string("projectRoot"), &lock = font_mutex(app)] {
        return one_at_a_time(lock, font_check_now, root);
    };
    co_return co_await app.runtime().run_blocking(std::move(work));
}

asio::awaitable<CommandResult> open_font_dir(App& app, Args args) {
    auto work = [base = state_of(args)->base_dir, &lock = font_mutex(app)] {
        return one_at_a_time(lock, open_font_dir_now, base);
    };
    co_return co_await app.runtime().run_blocking(std::move(work));
}

constexpr ArgSpec kStateOnly[] = {managed_state<FontManagerState>("state")};
constexpr ArgSpec kImportArgs[] = {managed_state<FontManagerState>("state"),
                                   {.key = "path", .kind = ArgKind::String},
                                   {.key = "name", .kind = ArgKind::OptString}};
constexpr ArgSpec kNameArgs[] = {managed_state<FontManagerState>("state"), {.key = "name", .kind = ArgKind::String}};
constexpr ArgSpec kCheckArgs[] = {{.key = "projectRoot", .kind = ArgKind::String}};

const CommandSpec kCommands[] = {
    {.name = "font_list", .args = kStateOnly, .async = &font_list, .answer = {AnswerShape::Records, &entry_example}},
    {.name = "font_import", .args = kImportArgs, .async = &font_import, .answer = {AnswerShape::Record, &entry_example}},
    {.name = "font_copy_from_system", .args = kNameArgs, .async = &font_copy_from_system,
     .answer = {AnswerShape::Record, &entry_example}},
    {.name = "font_recommend", .args = {}, .async = &font_recommend, .answer = {AnswerShape::Records, &recommendation_example}},
    {.name = "font_remove", .args = kNameArgs, .async = &font_remove, .answer = answers(AnswerShape::Null)},
    {.name = "font_check", .args = kCheckArgs, .async = &font_check, .answer = {AnswerShape::Record, &check_example}},
    {.name = "open_font_dir", .args = kStateOnly, .async = &open_font_dir, .answer = answers(AnswerShape::Text)},
};

}  // namespace

std::span<const CommandSpec> font_commands() { return kCommands; }

}  // namespace quarn::app::commands
