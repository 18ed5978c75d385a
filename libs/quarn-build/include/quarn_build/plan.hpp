#pragma once

// The build plan of one LaTeX target: the engine pass with its arguments,
// environment and working folder, how a bibliography pass runs, the output
// folder, and the output subfolders the engine will write into. Which passes
// run, and how often, is decided while the build runs (quarn_build/passes.hpp).
// Planning starts no process and reports no error: whatever it cannot read
// only changes the plan.

#include "quarn_build/error.hpp"
#include "quarn_manifest/model.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::build {

// The kind of a build step; the display names are the keys of [tools].
enum class StepKind { Tex, Bib, Index, Glossaries, Lint, Format, Spellcheck };

// "tex", "bib", "index", "glossaries", "lint", "format", "spellcheck".
std::string_view step_kind_name(StepKind k) noexcept;

// One program run.
namespace detail {
class EarlyFolders;
}

struct BuildStep {
    std::string engine;                                       // as configured, e.g. "pdflatex"
    std::filesystem::path input;                              // main file, or <output>/<job>.aux for bib
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;     // added to the inherited environment
    std::optional<std::filesystem::path> cwd;                 // none: the build process's own
    StepKind kind = StepKind::Tex;
};

struct ResolvedProfile {
    std::string name;
    std::filesystem::path output_dir;
    std::string interaction;
    bool keep_intermediates = true;
    bool shell_escape = false;
    bool synctex = true;
};

struct BuildPlan {
    std::string jobname;
    std::filesystem::path output_dir;
    // The main file's folder: the working folder of every step.
    std::filesystem::path main_dir;
    ResolvedProfile profile;
    // The engine pass; every engine pass of the build runs it unchanged.
    BuildStep engine;
    // The bibliography program as configured ([tools] bib) and the variables
    // that point it at the project's data and style files.
    std::string bib_tool;
    std::vector<std::pair<std::string, std::string>> bib_env;
    // The index program as configured ([tools] index) and its variables.
    std::string index_tool;
    std::vector<std::pair<std::string, std::string>> index_env;
    // Folder parts of the \include arguments of the main file and of the files
    // it brings in, relative, in order, each once. Absolute names, names with
    // ".." and names deeper than kMaxOutputSubfolderDepth are never listed.
    std::vector<std::filesystem::path> include_dirs;
    // Further folders the engine writes into, relative to the output folder,
    // each once and not among include_dirs: the folders of TikZ's
    // externalisation prefixes, named as include_dirs are. With include_dirs
    // no more than kMaxOutputSubfolders.
    std::vector<std::filesystem::path> extra_output_dirs;
    // Font folders that fontconfig should know about during engine runs (the
    // project's and the tool home's fonts folders that exist), and the file in
    // the output folder that the engine steps name in FONTCONFIG_FILE. Empty
    // folder list: no file and no FONTCONFIG_FILE.
    std::vector<std::filesystem::path> fontconfig_dirs;
    std::optional<std::filesystem::path> fontconfig_file;
    // The distribution's folders an engine pass may search before the rest
    // of its path, chosen before each pass; none when the distribution cannot
    // be read for it or the project has few folders.
    std::shared_ptr<const detail::EarlyFolders> early_folders;
};

// The output subfolders a build makes: no more than this many, none more
// than this many names deep.
inline constexpr std::size_t kMaxOutputSubfolders = 1000;
inline constexpr std::size_t kMaxOutputSubfolderDepth = 8;

// Engine passes print their terminal lines unwrapped (max_print_line), so
// that no message is cut at column 79.
inline constexpr std::string_view kUnwrappedLines = "100000";

// Plans one target. Reads the main file and the files it brings in (bounded
// in number and bytes) and lists the folders on the way from the root to the
// main and output folders; creates nothing and never fails.
BuildPlan plan_build(const manifest::ProjectManifest& manifest, const manifest::BinTarget& target,
                     std::string_view profile, const std::filesystem::path& root);

// The output folder a build of `profile` writes: root / output_dir / profile.
std::filesystem::path output_folder_of(const manifest::BuildConfig& build, std::string_view profile,
                                       const std::filesystem::path& root);

// Creates below the existing output folder, through no link, the folders of
// `include_dirs` (answering the first failure's text) and those of
// `extra_output_dirs` (whose failures are ignored), within the bounds above.
// Once `stopped` answers true no further folder is made (and that is no failure).
// Answers the folders it made that were not there, relative to the output
// folder, each before those below it.
std::expected<std::vector<std::filesystem::path>, std::string> create_output_subfolders(
    const BuildPlan& plan, const std::function<bool()>& stopped = {});

// The long form of a project root. There are no short (8.3) names here, so the
// path comes back as it is.
std::filesystem::path to_long_path(const std::filesystem::path& path);

// True when `dir` exists and directly holds an entry whose extension is exactly "bib".
bool dir_has_bib_file(const std::filesystem::path& dir);

// What a document's bibliography needs, as its first engine pass tells: the
// .aux names data files with \bibdata (BibTeX), or biblatex wrote a .bcf (Biber).
enum class BibBackend { Bibtex, Biber };

// The bibliography pass for `backend`: the configured program when it is one
// that serves that backend (an unknown name is trusted), else the backend's own
// program ("bibtex", "biber"). Its input is <output>/<job>.aux or .bcf, its
// working folder the main folder, its one argument the job's path in the
// output folder (<output>/<job>).
BuildStep bibliography_step(const BuildPlan& plan, BibBackend backend);

// One index the document writes: <output>/<name>.idx, with the makeindex
// style and options the document asks for.
struct IndexFile {
    std::string name;                  // relative to the output folder, without ".idx"
    std::optional<std::string> style;  // -s
    std::vector<std::string> options;  // argument-less flags such as "-l"

    bool operator==(const IndexFile&) const = default;
};

// What bare xindy needs to read a LaTeX index as texindy (its LaTeX front
// end) reads it: the language, code page, input markup and modules texindy
// passes it, the makeindex flags -g, -l and -r taken as texindy takes them.
std::vector<std::string> xindy_latex_args(const std::vector<std::string>& makeindex_options);

// The index pass for one index: the configured program ([tools] index) on
// <output>/<name>.idx, writing <name>.ind and <name>.ilg beside it, in the
// main folder (where the document's style file is found); xindy gets the
// arguments above in place of makeindex's. None when the name would leave
// the output folder.
std::optional<BuildStep> index_step(const BuildPlan& plan, const IndexFile& index);

// Where the programs of a build look for the project's files: the main
// folder, the root and the tool's texmf tree, each list ending with the
// distribution's own path. TEXINPUTS searches the main folder's tree and the
// root's, each folder once; `output_dir`, when given, is searched without the
// folders below it (what TeX reads back from there it finds by
// -output-directory). Given the `engine`, the folders whose files the
// distribution cannot answer for in any case are searched after the
// distribution's path instead of before it: every name is found where it
// was, and the distribution's own files no longer cost a listing of every
// project folder each. Whatever the project holds, the project's part of the
// path stays within 32 KiB, and a name in its exact case is found before a
// name matching only in another case in another folder: where the shape
// above would break either, every folder comes before the distribution, or
// else the root's tree is one element. BIBINPUTS and BSTINPUTS search the
// project's folders as TEXINPUTS does.
struct SearchPaths {
    std::string texinputs;   // recursive ("//")
    std::string bibinputs;
    std::string bstinputs;
    std::string indexstyle;
};
SearchPaths search_paths(const std::filesystem::path& main_dir, const std::filesystem::path& long_root,
                         const std::optional<std::filesystem::path>& output_dir = std::nullopt,
                         std::string_view engine = {});

// The main file's folder; "." for a bare file name.
std::filesystem::path main_folder_of(const std::filesystem::path& main_file);

// Whether `tool` is a program that serves `backend` ("bibtex", "bibtex8",
// "bibtexu", "pbibtex", "upbibtex"; "biber"); an unknown name serves both.
bool tool_serves(std::string_view tool, BibBackend backend);

// The fontconfig file for `dirs`: the system configuration, then each folder.
std::string fontconfig_text(const std::vector<std::filesystem::path>& dirs);

// What a project sets for its build, checked before anything runs: [tools]
// (check_tools), the profile's name (check_profile_name) and the output
// folder of `profile` below `root` (check_output_folder).
std::expected<void, BuildError> check_project_settings(const manifest::ProjectManifest& manifest,
                                                       std::string_view profile, const std::filesystem::path& root);

// The planned target with what it was planned from.
struct PreparedTarget {
    BuildPlan plan;
    manifest::ProjectManifest manifest;
    std::filesystem::path root;
    manifest::BinTarget target;
};

// The folder a slide-deck target (source "bslide") is assembled into and
// planned from: root/build/_bslide/<target name>. Checked here, before
// anything is removed there: the target names a `path` of an existing deck
// file and its name is one plain file name (BslideAssembly), and no link or
// file stands in place of build or build/_bslide (InvalidSetting).
std::expected<std::filesystem::path, BuildError> deck_project_folder(const manifest::BinTarget& target,
                                                                     const std::filesystem::path& root);

// Plans the target a build asks for; reads the project and writes nothing.
// LaTeX targets are planned directly; their name, the engine's job name, must
// be a plain file name that does not start with "." (InvalidTarget). A slide
// deck is planned from the project that assemble_deck_target (quarn_build/
// deck.hpp) wrote into its deck_project_folder: that project's quarn.toml is
// read back (BslideAssembly when it cannot be) and planned with xelatex.
// Before a plan is made, [tools], the profile's name and the output folder
// are checked (check_project_settings: InvalidSetting).
std::expected<PreparedTarget, BuildError> plan_target(const manifest::ProjectManifest& manifest,
                                                      const manifest::BinTarget& target, std::string_view profile,
                                                      const std::filesystem::path& root);

}  // namespace quarn::build
