#pragma once

// The build plan of one LaTeX target: the engine pass with its arguments,
// environment and working folder, how a bibliography pass runs, the output
// folder, and the output subfolders the engine will write into. Which passes
// run, and how often, is decided while the build runs (quarn_build/passes.hpp).
// Planning starts no process and reports no error: whatever it cannot read
// only changes the plan.

#include "quarn_build/error.hpp"
#include "quarn_manifest/model.hpp"

#include <expected>
#include <filesystem>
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
    ResolvedProfile profile;
    // The engine pass; every engine pass of the build runs it unchanged.
    BuildStep engine;
    // The bibliography program as configured ([tools] bib) and the variables
    // that point it at the project's data and style files.
    std::string bib_tool;
    std::vector<std::pair<std::string, std::string>> bib_env;
    // Folder parts of the main file's \include arguments, relative, in order,
    // duplicates kept. Absolute names and names with ".." are never listed.
    std::vector<std::filesystem::path> include_dirs;
    // Font folders that fontconfig should know about during engine runs (the
    // project's and the tool home's fonts folders that exist), and the file in
    // the output folder that the engine steps name in FONTCONFIG_FILE. Empty
    // folder list: no file and no FONTCONFIG_FILE.
    std::vector<std::filesystem::path> fontconfig_dirs;
    std::optional<std::filesystem::path> fontconfig_file;
};

// Engine passes print their terminal lines unwrapped (max_print_line), so
// that no message is cut at column 79.
inline constexpr std::string_view kUnwrappedLines = "100000";

// Plans one target. Reads the main file and possibly a class and input files
// and creates the output subfolders; never fails.
BuildPlan plan_build(const manifest::ProjectManifest& manifest, const manifest::BinTarget& target,
                     std::string_view profile, const std::filesystem::path& root);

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
// working folder the output folder, its one argument the job name.
BuildStep bibliography_step(const BuildPlan& plan, BibBackend backend);

// Whether `tool` is a program that serves `backend` ("bibtex", "bibtex8",
// "bibtexu", "pbibtex", "upbibtex"; "biber"); an unknown name serves both.
bool tool_serves(std::string_view tool, BibBackend backend);

// True when the LaTeX text names files relative to its own folder ("./", "../"),
// so the engine must run in that folder.
bool uses_dot_relative_paths(std::string_view text);

// The fontconfig file for `dirs`: the system configuration, then each folder.
std::string fontconfig_text(const std::vector<std::filesystem::path>& dirs);

// The planned target with what it was planned from.
struct PreparedTarget {
    BuildPlan plan;
    manifest::ProjectManifest manifest;
    std::filesystem::path root;
    manifest::BinTarget target;
};

// Plans the target a build asks for. LaTeX targets are planned directly. A
// slide deck (source "bslide") is assembled with its template into
// root/build/_bslide/<target name>, which is emptied first, and the assembled
// project is planned with xelatex; its failures are BslideAssembly (or Io when
// that folder cannot be emptied or created). The target name must be one plain
// folder name, checked before anything is removed.
std::expected<PreparedTarget, BuildError> plan_target(const manifest::ProjectManifest& manifest,
                                                      const manifest::BinTarget& target, std::string_view profile,
                                                      const std::filesystem::path& root);

}  // namespace quarn::build
