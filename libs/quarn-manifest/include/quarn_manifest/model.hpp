#pragma once

// The build side's model of quarn.toml. Records are plain values; they give no
// meaning to a value beyond its type.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::manifest {

inline constexpr std::string_view default_output_dir = "build";
inline constexpr std::string_view default_profile_name = "debug";

// [package]
struct PackageMeta {
    std::string name;
    std::string version;  // any text; never parsed
    std::vector<std::string> authors;
    std::string main = "main";
    std::uint16_t texlive_version = 0;  // the TeX Live year; 0 when not given (see LoadOptions)

    bool operator==(const PackageMeta&) const = default;
};

// The kind of a target's main file: "tex" or "bslide".
enum class TargetSource { Tex, Bslide };

// One [[bin]] entry.
struct BinTarget {
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> toolchain;
    std::optional<TargetSource> source;

    bool operator==(const BinTarget&) const = default;
};

// [tools]: the program run for each kind of build step.
struct Tools {
    std::string tex = "pdflatex";
    std::string bib = "bibtex";
    std::string index = "makeindex";
    std::string glossaries = "makeglossaries";
    std::string lint = "chktex";
    std::string format = "latexindent";
    std::string spellcheck = "codespell";

    bool operator==(const Tools&) const = default;
};

// Where a dependency comes from.
struct TexliveSource {
    bool operator==(const TexliveSource&) const = default;
};
struct CtanSource {
    std::string name;
    bool operator==(const CtanSource&) const = default;
};
struct PathSource {
    std::filesystem::path path;
    bool operator==(const PathSource&) const = default;
};
struct GitSource {
    std::string url;
    std::optional<std::string> rev;
    bool operator==(const GitSource&) const = default;
};
using PackageSource = std::variant<TexliveSource, CtanSource, PathSource, GitSource>;

// A dependency written as a table, after its short keys were resolved.
struct DetailedDependency {
    PackageSource source;
    std::optional<std::string> version;
    std::vector<std::string> features;

    bool operator==(const DetailedDependency&) const = default;
};

// A dependency: a version requirement written as a string (kept as written), or a table.
using DependencySpec = std::variant<std::string, DetailedDependency>;

// One named profile of [build]; unset members mean "no override".
struct ProfileConfig {
    std::optional<bool> keep_intermediates;
    std::optional<std::string> interaction;
    std::optional<bool> draft;

    bool operator==(const ProfileConfig&) const = default;
};

// [build]. Maps are ordered by key in byte order.
struct BuildConfig {
    std::string output_dir{default_output_dir};
    std::string profile{default_profile_name};
    bool keep_intermediates = true;
    bool shell_escape = false;
    bool synctex = true;
    std::map<std::string, ProfileConfig> profiles;

    bool operator==(const BuildConfig&) const = default;
};

// [fonts]
struct FontConfig {
    std::vector<std::string> require;
    bool allow_fallback = false;
    std::map<std::string, std::string> aliases;

    bool operator==(const FontConfig&) const = default;
};

// One [[toolchains]] entry.
struct ToolchainDef {
    std::string name;
    std::vector<std::string> steps;

    bool operator==(const ToolchainDef&) const = default;
};

struct ProjectManifest {
    PackageMeta package;
    std::vector<BinTarget> bin;
    std::map<std::string, DependencySpec> dependencies;
    Tools tools;
    BuildConfig build;
    FontConfig fonts;
    std::vector<ToolchainDef> toolchains;

    bool operator==(const ProjectManifest&) const = default;
};

// "tex" or "bslide".
std::string_view target_source_word(TargetSource s);

}  // namespace quarn::manifest
