#include "quarn_build/plan.hpp"

#include "quarn_build/guard.hpp"
#include "quarn_build/scan.hpp"
#include "search_order.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_env/paths.hpp"
#include "quarn_manifest/manifest.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

const RE2::Options& utf8_options() {
    static const RE2::Options opts = [] {
        RE2::Options o;
        o.set_encoding(RE2::Options::EncodingUTF8);
        o.set_log_errors(false);
        return o;
    }();
    return opts;
}

// The file as UTF-8 text, or nothing when it cannot be read or is not UTF-8.
// Links are followed (a project may link its sources), but only a regular
// file of bounded size is read: a link to a device or a pipe reads as nothing.
std::optional<std::string> read_text(const fs::path& p) {
    std::error_code ec;
    const fs::path real = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    auto bytes = quarn::read_regular_file(real, kMaxSourceBytes);
    if (!bytes || !quarn::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

bool dir_exists(const fs::path& p) { return quarn::is_dir(p); }

// A folder on the way to a deck's folder that exists as anything but a real
// folder (a link above all) would move the folder that assembly empties.
bool real_dir_or_absent(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec && st.type() != fs::file_type::not_found) return false;
    return st.type() == fs::file_type::not_found || st.type() == fs::file_type::directory;
}

fs::path without_trailing_separator(fs::path p) {
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// The first match's captured argument of `re` in `text` for each match, in order.
std::vector<std::string> all_captures(const RE2& re, std::string_view text) {
    std::vector<std::string> out;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece cap;
    while (RE2::FindAndConsume(&input, re, &cap)) out.emplace_back(cap.data(), cap.size());
    return out;
}

std::optional<fs::path> tool_home() {
    std::optional<fs::path> override_dir;
    if (const char* v = std::getenv("QUARN_HOME")) override_dir = fs::path(v);
    auto home = env::resolve_home_dir(override_dir);
    if (!home) return std::nullopt;
    return env::env_paths_from_home(*home).home;
}

// The TEXMFHOME tree that tlmgr installs into (`texmf` of the tool home), when
// it exists: packages installed there by the automatic installation must be
// visible to the rebuild's engines. Only an absolute tool home has one: a
// relative one would be a folder of the working folder, which may be a project
// from elsewhere.
std::optional<fs::path> installed_texmf_tree() {
    const auto home = tool_home();
    if (!home) return std::nullopt;
    const fs::path tree = env::env_paths_from_home(*home).texmf_dir;
    if (!tree.is_absolute() || !dir_exists(tree)) return std::nullopt;
    return tree.lexically_normal();
}

// The system's font folders, searched after the project's own (they stand in
// for the default that an empty trailing entry would keep on other systems).
std::vector<fs::path> system_font_dirs() {
    std::vector<fs::path> dirs{"/usr/share/fonts", "/usr/local/share/fonts"};
    if (auto user = env::user_dirs()) {
        dirs.push_back(user->data / "fonts");
        dirs.push_back(user->home / ".fonts");
    }
    std::erase_if(dirs, [](const fs::path& d) { return !dir_exists(d); });
    return dirs;
}

// Whether the engine may be given `rel` as a folder of the output folder:
// below it, and no deeper than the bound.
bool output_subfolder_ok(const fs::path& rel) {
    return stays_below(rel) &&
           static_cast<std::size_t>(std::distance(rel.begin(), rel.end())) <= kMaxOutputSubfolderDepth;
}

// The folders below the output folder that a document's files make the
// engine write into, each once, in the order the files name them: those of
// \include{dir/file} (TeX writes dir/file.aux there) and those of TikZ's
// externalisation prefixes (\tikzexternalize[prefix=dir/], \tikzset{external/
// prefix=dir/}, \tikzsetexternalprefix{dir/}: the part before the last "/").
// Only relative folders without ".." and within the depth bound are taken,
// and no more than kMaxOutputSubfolders in all.
struct WrittenFolders {
    std::vector<fs::path> include_dirs;
    std::vector<fs::path> tikz_dirs;
    std::set<fs::path> seen;

    bool full() const { return seen.size() >= kMaxOutputSubfolders; }

    void take(std::vector<fs::path>& list, const fs::path& dir) {
        if (dir.empty() || !output_subfolder_ok(dir) || full()) return;
        if (seen.insert(dir).second) list.push_back(dir);
    }

    void scan(std::string_view text) {
        static const RE2 include(R"(\\include\{(.+?)\})", utf8_options());
        static const RE2 set_prefix(R"(\\tikzsetexternalprefix\s*\{([^}]*)\})", utf8_options());
        static const RE2 key_prefix(R"((?:\\tikzexternalize\s*\[[^\]]*?\b|external/)prefix\s*=\s*\{?([^,}\]]*))",
                                    utf8_options());
        auto each = [&](const RE2& re, auto&& f) {
            re2::StringPiece input(text.data(), text.size());
            re2::StringPiece cap;
            while (!full() && RE2::FindAndConsume(&input, re, &cap)) f(std::string_view(cap.data(), cap.size()));
        };
        each(include, [&](std::string_view arg) { take(include_dirs, fs::path(std::string(arg)).parent_path()); });
        for (const RE2* re : {&set_prefix, &key_prefix})
            each(*re, [&](std::string_view prefix) {
                take(tikz_dirs, fs::path(std::string(trim_white_space(prefix))).parent_path());
            });
    }
};

// The files of a document searched for the folders it writes into, and the
// bytes read from them in all.
constexpr std::size_t kMaxInputsSearched = 256;
constexpr std::size_t kMaxBytesSearched = kMaxSourceBytes;
// The names (inputs, packages, classes) looked up in the project, all files
// together: a line of millions of \usepackage pieces is no more.
constexpr std::size_t kMaxNamesSearched = 10'000;

// The project's own file that a document names as `rel` (relative, with
// its suffix), as the engine's search of the project's folders finds it:
// beside the main file, from the root, then in any folder of the project
// whose path ends with `rel`'s folder part, in the exact case first.
// Nothing for a file of the distribution or none at all.
class ProjectFiles {
public:
    ProjectFiles(const fs::path& main_dir, const fs::path& long_root,
                 const std::optional<std::vector<detail::ProjectFolder>>& folders)
        : main_dir_(main_dir), long_root_(long_root), folders_(folders) {}

    std::optional<fs::path> find(const fs::path& rel) const {
        if (rel.empty() || !stays_below(rel)) return std::nullopt;
        for (const fs::path& base : {main_dir_, long_root_})
            if (quarn::is_file(base / rel)) return base / rel;
        if (!folders_) return std::nullopt;
        const fs::path way = rel.parent_path();
        const std::string name = rel.filename().native();
        const std::string folded_name = ascii_lowercase(name);
        auto ends_with_way = [&](const fs::path& folder) {
            if (way.empty()) return true;
            auto f = std::distance(folder.begin(), folder.end());
            auto w = std::distance(way.begin(), way.end());
            if (f < w) return false;
            auto it = folder.begin();
            std::advance(it, f - w);
            return std::equal(way.begin(), way.end(), it);
        };
        for (const bool exact : {true, false})
            for (const auto& folder : *folders_) {
                if (!ends_with_way(folder.normal)) continue;
                for (const auto& entry : folder.names)
                    if (exact ? entry == name : ascii_lowercase(entry) == folded_name) return folder.normal / entry;
            }
        return std::nullopt;
    }

private:
    fs::path main_dir_;
    fs::path long_root_;
    const std::optional<std::vector<detail::ProjectFolder>>& folders_;
};

// The written folders of the main file and of the project's files it brings
// in, and theirs in turn (names relative to the main folder, the engine's
// working folder), each file once: those of \input and \include, and the
// project's own packages and classes (\usepackage, \RequirePackage,
// \documentclass, \LoadClass), which may set a TikZ prefix too.
WrittenFolders written_folders(const ProjectFiles& files, const std::string& main_text) {
    static const RE2 inputs(R"(\\(?:input|include)\s*\{([^}]*)\})", utf8_options());
    static const RE2 packages(
        R"(\\(?:usepackage|RequirePackage(?:WithOptions)?)\s*(?:\[[^\]]*\])?\s*\{([^}]*)\})", utf8_options());
    static const RE2 classes(R"(\\(?:documentclass|LoadClass(?:WithOptions)?)\s*(?:\[[^\]]*\])?\s*\{([^}]*)\})",
                             utf8_options());
    WrittenFolders out;
    std::deque<std::string> texts{main_text};
    std::set<fs::path> read;
    std::size_t bytes = main_text.size();
    std::size_t names = 0;
    while (!texts.empty() && !out.full()) {
        const std::string text = std::move(texts.front());
        texts.pop_front();
        out.scan(text);
        // The files the text names, as the engine would look them up.
        std::vector<fs::path> named;
        auto name = [&](fs::path file) {
            if (names >= kMaxNamesSearched) return false;
            ++names;
            named.push_back(std::move(file));
            return true;
        };
        for (const auto& arg : all_captures(inputs, text)) {
            fs::path file(std::string(trim_white_space(arg)));
            if (!file.has_extension()) file += ".tex";
            if (!name(std::move(file))) break;
        }
        for (const auto& [re, suffix] : {std::pair{&packages, ".sty"}, std::pair{&classes, ".cls"}})
            for (const auto& arg : all_captures(*re, text))
                for (std::string_view list = arg; names < kMaxNamesSearched;) {
                    const auto comma = list.find(',');
                    const auto piece = trim_white_space(list.substr(0, comma));
                    if (!piece.empty()) name(fs::path(std::string(piece) + suffix));
                    if (comma == std::string_view::npos) break;
                    list.remove_prefix(comma + 1);
                }
        for (const auto& rel : named) {
            if (read.size() >= kMaxInputsSearched || bytes >= kMaxBytesSearched) break;
            const auto file = files.find(rel);
            if (!file) continue;
            std::error_code ec;
            const fs::path real = fs::canonical(*file, ec);
            if (ec || !read.insert(real).second) continue;
            if (auto more = read_text(real)) {
                bytes += more->size();
                texts.push_back(std::move(*more));
            }
        }
    }
    return out;
}

// The elements of a kpathsea search path that search a folder's tree as
// "dir//" does, in the same order, with two exceptions: the tree of `skip`
// (searched before by an earlier element) is left out, and the output folder
// is searched as a plain element, without its subfolders. kpathsea expands
// "dir//" into the folder itself, then, for each entry as the folder lists it,
// except names starting with ".", that is a folder (links followed): the
// entry alone when it has two links (no subfolder), else its own expansion.
// Here only the folders on the way to `skip` and the output folder are
// listed; every other subfolder is left to kpathsea as "sub//" (or plain,
// when it has two links). A folder whose listing fails, is too long or has
// a name that kpathsea would read as more than a name (":", "$", braces, ...)
// is left whole to kpathsea.
struct TreeSearch {
    fs::path output;  // as normal_form gives it; empty when there is none
    // The folders that stay before the distribution's trees, when the order
    // is decided (see search_order.hpp); every other folder comes after them.
    const detail::SearchOrder* order = nullptr;

    struct Element {
        std::string text;
        bool before_distribution;
    };

    static fs::path normal_form(const fs::path& p) { return detail::normal_folder(p); }

    static bool below(const fs::path& dir, const fs::path& inner) { return detail::folder_below(dir, inner); }

    bool stays_before(const fs::path& normal) const { return !order || order->before.contains(normal); }
    // A folder that stays before the distribution, while some below it do not.
    bool mixed(const fs::path& normal) const { return order && order->mixed.contains(normal); }

    void append(const fs::path& dir, const std::optional<fs::path>& skip, std::vector<Element>& out) const {
        const fs::path normal = normal_form(dir);
        if (skip && (normal == *skip || below(*skip, normal))) return;
        if (!output.empty() && normal == output) {
            out.push_back({dir.native(), true});
            return;
        }
        const bool way_to_skip = skip && below(normal, *skip);
        const bool way_to_output = below(normal, output);
        // A folder that stays before the distribution is split from its
        // subfolders when some of them do not (a folder that does not stay
        // has none below it that does).
        const bool split_for_order = mixed(normal);
        if (!way_to_skip && !way_to_output && !split_for_order) {
            out.push_back({dir.native() + "//", stays_before(normal)});
            return;
        }
        // A folder left whole to kpathsea stays before the distribution, as
        // all of its tree would.
        auto whole = [&] { out.push_back({dir.native() + "//", true}); };
        constexpr std::size_t kMaxListed = 256;
        std::vector<Element> mine{{dir.native(), stays_before(normal)}};
        bool output_way_listed = false;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec == std::errc::no_such_file_or_directory) {
            ec.clear();
        } else if (ec) {
            return whole();
        }
        for (std::size_t listed = 0; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().native();
            if (name.starts_with('.')) continue;
            struct stat st {};
            if (::stat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (++listed > kMaxListed || name.find_first_of(":${},\\") != std::string::npos) return whole();
            const fs::path child = dir / name;
            const fs::path child_normal = normal / name;
            const bool on_way = (skip && (child_normal == *skip || below(child_normal, *skip))) ||
                                child_normal == output || below(child_normal, output) || mixed(child_normal);
            if (on_way) {
                output_way_listed = output_way_listed || child_normal == output || below(child_normal, output);
                append(child, skip, mine);
            } else {
                mine.push_back({st.st_nlink == 2 ? child.native() : child.native() + "//", stays_before(child_normal)});
            }
        }
        if (ec) return whole();
        // The build makes the output folder after planning: searched as it
        // will be once made.
        if (way_to_output && !output_way_listed) {
            const fs::path next = *output.lexically_relative(normal).begin();
            if (!next.native().starts_with('.')) append(dir / next, skip, mine);
        }
        out.insert(out.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
    }
};

// No search path of the project's folders is longer than this: the system
// refuses a longer environment variable to a program it starts (128 KiB).
constexpr std::size_t kMaxSearchPathBytes = 32 * 1024;

// The elements that search the project's folders, in order. The first shape
// that fits wins: the folders the distribution cannot answer for after it
// (given the `engine`); every folder before it; the root's tree as one
// element (with the main folder's before it when that lies outside). A shape
// fits when its text stays within the bound and no two files whose names
// differ only in case lie in different elements, where the one matching in
// case would lose to the other (see case_variants_apart). The last shape
// always fits: one element searches the names in their exact case first.
std::vector<TreeSearch::Element> project_search_elements(const fs::path& main_dir, const fs::path& long_root,
                                                         const std::optional<fs::path>& output_dir,
                                                         std::string_view engine,
                                                         const std::optional<fs::path>& texmf_tree,
                                                         const std::optional<std::vector<detail::ProjectFolder>>& folders) {
    const fs::path output = output_dir ? TreeSearch::normal_form(*output_dir) : fs::path();
    const fs::path main_normal = TreeSearch::normal_form(main_dir);
    const fs::path root_normal = TreeSearch::normal_form(long_root);
    std::optional<detail::SearchOrder> order;
    if (folders && !engine.empty()) order = detail::folders_before_distribution(engine, main_dir, *folders, texmf_tree);
    auto shape = [&](const detail::SearchOrder* o) {
        // The main folder's tree, then the root's. The main folder's tree, when
        // it lies in the root's, is searched once: a second time finds nothing
        // the first did not. The output folder is searched without its subfolders.
        std::vector<TreeSearch::Element> elements;
        const TreeSearch search{output, o};
        search.append(main_dir, std::nullopt, elements);
        search.append(long_root, main_normal, elements);
        return elements;
    };
    auto fits = [&](const std::vector<TreeSearch::Element>& elements) {
        std::size_t bytes = 0;
        for (const auto& e : elements) bytes += e.text.size() + 1;
        if (bytes > kMaxSearchPathBytes || !folders) return false;
        // The element of a folder: the first plain one that names it, or
        // recursive one that holds it.
        std::map<fs::path, std::size_t> plain, recursive;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const std::string& text = elements[i].text;
            if (text.ends_with("//"))
                recursive.emplace(TreeSearch::normal_form(text.substr(0, text.size() - 2)), i);
            else
                plain.emplace(TreeSearch::normal_form(text), i);
        }
        auto element_of = [&](const fs::path& folder) {
            std::size_t found = elements.size();
            if (auto it = plain.find(folder); it != plain.end()) found = it->second;
            for (fs::path f = folder;; f = f.parent_path()) {
                if (auto it = recursive.find(f); it != recursive.end()) found = std::min(found, it->second);
                if (!f.has_relative_path()) break;
            }
            return found;
        };
        return !detail::case_variants_apart(*folders, element_of);
    };
    if (order)
        if (auto ordered = shape(&*order); fits(ordered)) return ordered;
    if (auto every_folder_first = shape(nullptr); fits(every_folder_first)) return every_folder_first;
    std::vector<TreeSearch::Element> whole;
    if (main_normal != root_normal && !TreeSearch::below(root_normal, main_normal))
        whole.push_back({main_dir.native() + "//", true});
    whole.push_back({long_root.native() + "//", true});
    return whole;
}

std::string join_list(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ':';
        out += p;
    }
    return out;
}

}  // namespace

std::string_view step_kind_name(StepKind k) noexcept {
    switch (k) {
        case StepKind::Tex: return "tex";
        case StepKind::Bib: return "bib";
        case StepKind::Index: return "index";
        case StepKind::Glossaries: return "glossaries";
        case StepKind::Lint: return "lint";
        case StepKind::Format: return "format";
        case StepKind::Spellcheck: return "spellcheck";
    }
    return "tex";
}

fs::path to_long_path(const fs::path& path) { return path; }

fs::path output_folder_of(const manifest::BuildConfig& build, std::string_view profile, const fs::path& root) {
    return root / build.output_dir / std::string(profile);
}

std::expected<std::vector<fs::path>, std::string> create_output_subfolders(const BuildPlan& plan,
                                                                           const std::function<bool()>& stopped) {
    // The output folder may itself be a link within the project (checked when
    // planned): where it leads is found once, and no link below it is followed.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(plan.output_dir, ec);
    std::size_t made_count = 0;
    std::vector<fs::path> made_now;
    std::set<fs::path> noted;
    // Whether one more folder may be made: within the bounds, and no stop asked for.
    auto may_make = [&](const fs::path& dir) {
        return output_subfolder_ok(dir) && made_count++ < kMaxOutputSubfolders && !(stopped && stopped());
    };
    // Makes `dir`, noting each folder on its way that was not there before.
    auto make = [&](const fs::path& dir) {
        std::vector<fs::path> absent;
        fs::path way;
        for (const auto& part : dir) {
            way /= part;
            std::error_code st;
            if (!noted.contains(way) && fs::symlink_status(base / way, st).type() == fs::file_type::not_found)
                absent.push_back(way);
        }
        auto made = make_dirs_beneath(base, dir);
        for (auto& p : absent) {
            std::error_code st;
            if (fs::symlink_status(base / p, st).type() == fs::file_type::directory && noted.insert(p).second)
                made_now.push_back(std::move(p));
        }
        return made;
    };
    for (const auto& dir : plan.include_dirs) {
        if (ec) return std::unexpected(ec.message());
        if (!may_make(dir)) continue;
        if (auto made = make(dir); !made) return std::unexpected(std::strerror(made.error()));
    }
    if (!ec)
        for (const auto& dir : plan.extra_output_dirs)
            if (may_make(dir)) (void)make(dir);
    return made_now;
}

bool dir_has_bib_file(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (it->path().extension() == ".bib") return true;
    }
    return false;
}

bool tool_serves(std::string_view tool, BibBackend backend) {
    const std::string name = fs::path(std::string(tool)).filename().native();
    // The bibliography programs the build knows: biber, and the bibtex family.
    const auto known = known_bibliography_programs();
    const bool is_biber = name == "biber";
    const bool is_bibtex = !is_biber && std::find(known.begin(), known.end(), name) != known.end();
    if (!is_bibtex && !is_biber) return true;
    return backend == BibBackend::Biber ? is_biber : is_bibtex;
}

BuildStep bibliography_step(const BuildPlan& plan, BibBackend backend) {
    BuildStep bib;
    bib.kind = StepKind::Bib;
    bib.engine = tool_serves(plan.bib_tool, backend) ? plan.bib_tool
                                                      : std::string(backend == BibBackend::Biber ? "biber" : "bibtex");
    bib.input = plan.output_dir / (plan.jobname + (backend == BibBackend::Biber ? ".bcf" : ".aux"));
    // The job named by its whole path: the program writes its .bbl and .blg
    // beside it, while data files named relative to the document are found
    // from the main folder.
    bib.args = {(plan.output_dir / plan.jobname).native()};
    // biber reads no configuration file of the project's folder (nor any
    // other): the build passes its own options. It checks the control file
    // against biblatex's schema before it uses any of it.
    if (fs::path(bib.engine).filename() == "biber") bib.args.insert(bib.args.begin(), {"--noconf", "--validate-control"});
    bib.env = plan.bib_env;
    bib.cwd = plan.main_dir;
    return bib;
}

std::vector<std::string> xindy_latex_args(const std::vector<std::string>& makeindex_options) {
    const auto asked = [&](std::string_view flag) {
        return std::find(makeindex_options.begin(), makeindex_options.end(), flag) != makeindex_options.end();
    };
    const bool german = asked("-g");
    std::vector<std::string> args{"-L", german ? "german-din" : "general", "-C", "latin",
                                  "-M", "tex/inputenc/latin", "-M", "texindy"};
    if (!asked("-r")) args.insert(args.end(), {"-M", "page-ranges"});
    args.insert(args.end(), {"-M", asked("-l") ? "letter-order" : "word-order"});
    if (german) args.insert(args.end(), {"-M", "german-sty"});
    args.insert(args.end(), {"-I", "latex"});
    return args;
}

std::optional<BuildStep> index_step(const BuildPlan& plan, const IndexFile& index) {
    const fs::path idx = plan.output_dir / (index.name + ".idx");
    if (!stays_below(fs::path(index.name + ".idx"))) return std::nullopt;
    BuildStep step;
    step.kind = StepKind::Index;
    step.engine = plan.index_tool;
    step.input = idx;
    if (plan.index_tool == "xindy") {
        // xindy itself reads no LaTeX index without its modules; a makeindex
        // style (.ist) is nothing it can read.
        step.args = xindy_latex_args(index.options);
    } else {
        for (const auto& option : index.options) step.args.push_back(option);
        if (index.style) {
            step.args.emplace_back("-s");
            step.args.push_back(*index.style);
        }
    }
    step.args.emplace_back("-o");
    step.args.push_back((plan.output_dir / (index.name + ".ind")).native());
    step.args.emplace_back("-t");
    step.args.push_back((plan.output_dir / (index.name + ".ilg")).native());
    step.args.push_back(idx.native());
    step.env = plan.index_env;
    step.cwd = plan.main_dir;
    return step;
}

namespace {

SearchPaths paths_searching(const fs::path& main_dir, const fs::path& long_root,
                            const std::optional<fs::path>& output_dir, std::string_view engine,
                            const std::optional<std::vector<detail::ProjectFolder>>& project) {
    SearchPaths paths;
    const std::optional<fs::path> texmf_tree = installed_texmf_tree();
    const std::vector<TreeSearch::Element> texinputs =
        project_search_elements(main_dir, long_root, output_dir, engine, texmf_tree, project);
    for (const auto& element : texinputs)
        if (element.before_distribution) paths.texinputs += element.text + ":";
    if (texmf_tree) paths.texinputs += (*texmf_tree / "tex").native() + "//:";
    // The path so far ends with a separator: the empty element there keeps
    // the distribution's own search path. The folders the distribution
    // cannot answer for follow it.
    for (const auto& element : texinputs)
        if (!element.before_distribution) paths.texinputs += ":" + element.text;
    paths.indexstyle = main_dir.native() + ":" + long_root.native() + ":";
    // The bibliography programs search the project's folders as the engines
    // do: a style or database named by its bare name from a subfolder is
    // found as \input finds a file there.
    for (const auto& element : texinputs) paths.bibinputs += element.text + ":";
    paths.bstinputs = paths.bibinputs;
    if (texmf_tree) {
        paths.bibinputs += (*texmf_tree / "bibtex" / "bib").native() + "//:";
        paths.bstinputs += (*texmf_tree / "bibtex" / "bst").native() + "//:";
    }
    return paths;
}

}  // namespace

SearchPaths search_paths(const fs::path& main_dir, const fs::path& long_root,
                         const std::optional<fs::path>& output_dir, std::string_view engine) {
    return paths_searching(main_dir, long_root, output_dir, engine, detail::list_project(main_dir, long_root, output_dir));
}

fs::path main_folder_of(const fs::path& main_file) {
    return main_file.has_parent_path() ? main_file.parent_path() : fs::path(".");
}

std::string fontconfig_text(const std::vector<fs::path>& dirs) {
    std::string out =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
        "<!-- Written for each build: the system configuration plus the project's and the tool home's fonts. -->\n"
        "<fontconfig>\n"
        "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n";
    for (const auto& d : dirs) out += "  <dir>" + quarn::markup_escape(d.native()) + "</dir>\n";
    out += "</fontconfig>\n";
    return out;
}

BuildPlan plan_build(const manifest::ProjectManifest& manifest, const manifest::BinTarget& target,
                     std::string_view profile_name, const fs::path& root) {
    BuildPlan plan;
    const fs::path long_root = to_long_path(root);
    const auto& build = manifest.build;

    // Output folder and profile.
    plan.output_dir = output_folder_of(build, profile_name, long_root);
    ResolvedProfile& profile = plan.profile;
    profile.name = std::string(profile_name);
    profile.output_dir = plan.output_dir;
    profile.interaction = "nonstopmode";
    profile.keep_intermediates = build.keep_intermediates;
    profile.shell_escape = build.shell_escape;
    profile.synctex = build.synctex;
    if (auto it = build.profiles.find(std::string(profile_name)); it != build.profiles.end()) {
        if (it->second.interaction) profile.interaction = *it->second.interaction;
        if (it->second.keep_intermediates) profile.keep_intermediates = *it->second.keep_intermediates;
    }

    // Main file and folder.
    const fs::path main_file = long_root / fs::path(target.path.value_or("src/main.tex"));
    const fs::path main_dir = main_folder_of(main_file);
    plan.jobname = target.name;
    plan.main_dir = main_dir;

    std::vector<std::string> tex_args;
    tex_args.push_back("-interaction=" + profile.interaction);
    // Errors as "file:line: message", so each names its source.
    tex_args.emplace_back("-file-line-error");
    // The .fls names every file the pass wrote: the clean-up removes those.
    tex_args.emplace_back("-recorder");
    // Without shell escape the document runs nothing: not even the programs
    // of the distribution's restricted list (bibtex, makeindex, ...), which
    // would read and write what the project ships.
    tex_args.emplace_back(profile.shell_escape ? "--shell-escape" : "-no-shell-escape");
    if (profile.synctex) tex_args.emplace_back("--synctex=1");
    tex_args.push_back("-output-directory=" + plan.output_dir.native());
    tex_args.push_back("-jobname=" + target.name);
    tex_args.push_back(main_file.native());

    const std::optional<std::string> main_text = read_text(main_file);

    // Font folders: the project's, the tool home's, the one two levels above
    // the root, then the main folder and the system's.
    std::vector<std::string> font_entries;
    auto add_fonts = [&](const fs::path& dir) {
        if (!dir_exists(dir)) return;
        font_entries.push_back(dir.native() + "//");
        plan.fontconfig_dirs.push_back(dir);
    };
    add_fonts(main_dir / "fonts");
    if (auto home = tool_home()) add_fonts(*home / "fonts");
    {
        const fs::path r = without_trailing_separator(long_root);
        const fs::path p1 = r.parent_path();
        if (!p1.empty() && p1 != r) {
            const fs::path p2 = p1.parent_path();
            if (!p2.empty() && p2 != p1) add_fonts(p2 / "fonts");
        }
    }
    font_entries.push_back(main_dir.native() + "//");
    for (const auto& d : system_font_dirs()) font_entries.push_back(d.native() + "//");
    const std::string osfontdir = join_list(font_entries);

    // The project's folders, listed once for the search path and for the
    // files the document brings in.
    const auto project = detail::list_project(main_dir, long_root, plan.output_dir);
    const SearchPaths paths = paths_searching(main_dir, long_root, plan.output_dir, manifest.tools.tex, project);
    if (project && !manifest.tools.tex.empty())
        plan.early_folders = detail::EarlyFolders::make(manifest.tools.tex, main_dir, *project, installed_texmf_tree());
    // A font that cannot be made is noted in missfont.log, which kpathsea
    // writes into the working folder unless told otherwise: the output folder
    // takes it.
    std::vector<std::pair<std::string, std::string>> tex_env{{"TEXINPUTS", paths.texinputs},
                                                             {"OSFONTDIR", osfontdir},
                                                             {"max_print_line", std::string(kUnwrappedLines)},
                                                             {"MISSFONT_LOG", (plan.output_dir / "missfont.log").native()}};
    if (!plan.fontconfig_dirs.empty()) {
        plan.fontconfig_file = plan.output_dir / ".quarn-fonts.conf";
        tex_env.emplace_back("FONTCONFIG_FILE", plan.fontconfig_file->native());
    }

    // Every program of the build runs in the main folder, as latexmk runs
    // them: what the document names relative to itself, and what its shell
    // escapes write, stay beside it and never reach the folder the program
    // was started from.
    plan.engine = BuildStep{manifest.tools.tex, main_file, tex_args, tex_env, main_dir, StepKind::Tex};

    // BibTeX and makeindex refuse to write to an absolute path outside
    // TEXMFOUTPUT (openout_any = p): the output folder is that place.
    const std::pair<std::string, std::string> output_place{"TEXMFOUTPUT", plan.output_dir.native()};
    plan.bib_tool = manifest.tools.bib;
    plan.bib_env = {{"BIBINPUTS", paths.bibinputs}, {"BSTINPUTS", paths.bstinputs}, output_place};
    plan.index_tool = manifest.tools.index;
    plan.index_env = {{"INDEXSTYLE", paths.indexstyle}, output_place};

    // The folders below the output folder that the engine writes into.
    if (main_text) {
        WrittenFolders folders = written_folders(ProjectFiles(main_dir, long_root, project), *main_text);
        plan.include_dirs = std::move(folders.include_dirs);
        plan.extra_output_dirs = std::move(folders.tikz_dirs);
    }
    return plan;
}

std::expected<void, BuildError> check_project_settings(const manifest::ProjectManifest& manifest,
                                                       std::string_view profile, const fs::path& root) {
    if (auto ok = check_tools(manifest.tools); !ok) return ok;
    if (auto ok = check_profile_name(profile); !ok) return ok;
    auto checked = check_output_folder(root, output_folder_of(manifest.build, profile, root), manifest.build.output_dir);
    if (!checked) return std::unexpected(checked.error());
    return {};
}

namespace {

// The refusal of a target whose name is no plain file name: the name becomes
// the engine's job name (or the deck's assembly folder).
BuildError target_name_refusal(const manifest::BinTarget& target) {
    const auto kind = target.source == manifest::TargetSource::Bslide ? BuildError::Kind::BslideAssembly
                                                                      : BuildError::Kind::InvalidTarget;
    return {kind, fmt::format("quarn.toml 中 [[bin]] 的 name = \"{}\" 无效：目标名是输出文件的名字，不能为空、不能以 "
                              "\".\" 开头、不能含 \"/\"。请把 name 改为普通的文件名（例如 \"main\"）后重新编译",
                              lossy_utf8(target.name))};
}

}  // namespace

std::expected<fs::path, BuildError> deck_project_folder(const manifest::BinTarget& target, const fs::path& root) {
    using Fail = std::unexpected<BuildError>;
    if (!target.path)
        return Fail(BuildError::bslide(fmt::format(
            "quarn.toml 中幻灯片目标 \"{}\" 没有 path。请在这个 [[bin]] 中写上 path（.bslide 文件相对项目文件夹的路径，"
            "例如 path = \"slides/main.bslide\"）后重新编译",
            lossy_utf8(target.name))));
    const fs::path deck_path = root / fs::path(*target.path);
    if (!is_file(deck_path))
        return Fail(BuildError::bslide(fmt::format(
            "quarn.toml 中幻灯片目标 \"{}\" 的 path = \"{}\" 所指的 .bslide 文件不存在或不是普通文件。请改正 path，"
            "或把幻灯片文件放到这个位置后重新编译。位置: {}",
            lossy_utf8(target.name), lossy_utf8(*target.path), path_text(deck_path))));
    if (!is_job_name(target.name)) return Fail(target_name_refusal(target));
    const fs::path bslide_dir = root / "build" / "_bslide";
    const fs::path out = bslide_dir / target.name;
    for (const fs::path& way : {root / "build", bslide_dir})
        if (!real_dir_or_absent(way))
            return Fail(BuildError::invalid_setting(
                "幻灯片目标 \"" + target.name + "\" 的组装目录 " + path_text(out) +
                " 必须位于项目的 build/_bslide 文件夹内，但途中有链接或文件，编译不会经由它写入或删除。请删除它后重新编译。"
                "位置: " + path_text(way)));
    return out;
}

std::expected<PreparedTarget, BuildError> plan_target(const manifest::ProjectManifest& manifest,
                                                      const manifest::BinTarget& target, std::string_view profile,
                                                      const fs::path& root) {
    if (target.source != manifest::TargetSource::Bslide) {
        // The name becomes the engine's job name, which names every file the
        // engine writes: it must stay one file name inside the output folder,
        // and one TeX may write (no hidden file).
        if (!is_job_name(target.name)) return std::unexpected(target_name_refusal(target));
        if (auto ok = check_project_settings(manifest, profile, to_long_path(root)); !ok) return std::unexpected(ok.error());
        return PreparedTarget{plan_build(manifest, target, profile, root), manifest, root, target};
    }
    // The deck's project as assembled: its own manifest, built with xelatex.
    auto out = deck_project_folder(target, root);
    if (!out) return std::unexpected(out.error());
    auto assembled = manifest::load_manifest(*out / "quarn.toml");
    if (!assembled)
        return std::unexpected(BuildError::bslide(fmt::format(
            "幻灯片目标 \"{}\" 组装出的 quarn.toml 无法读取，幻灯片模板的 quarn.toml 有误。请修复或更换模板后重新编译。"
            "详情: {}",
            lossy_utf8(target.name), assembled.error().text())));
    if (auto ok = check_project_settings(*assembled, profile, *out); !ok) return std::unexpected(ok.error());
    manifest::BinTarget deck_target;
    deck_target.name = target.name;
    deck_target.path = "src/main.tex";
    deck_target.toolchain = "xelatex";
    BuildPlan plan = plan_build(*assembled, deck_target, profile, *out);
    return PreparedTarget{std::move(plan), std::move(*assembled), *out, std::move(deck_target)};
}

}  // namespace quarn::build
