#pragma once

// Templates: the material a LaTeX project is generated from (a main text with
// {{ name }} placeholders, support files, declared variables, TeX Live
// dependencies, an optional engine and, for slide-deck templates, layouts),
// and the reader that turns a template folder into a `Template`.
//
// A template folder holds `template.toml` (its presence makes it a full
// template), optionally `layouts.yaml`, `src/main.tex.tpl`, a `theme` folder
// (the theme package and one `.tex.frag` fragment per layout) and `assets`.
// A folder without `template.toml` is a custom template made of its LaTeX files.

#include "quarn_common/error.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::templates {

enum class TemplateErrorKind {
    NotFound,  // "template not found: {}"
    Io,        // "IO error: {}"
};

std::string_view error_pattern(TemplateErrorKind kind) noexcept;

// Every failure that is not an operating-system error is a NotFound message,
// parse failures included.
struct TemplateError : quarn::Error<TemplateErrorKind> {
    using quarn::Error<TemplateErrorKind>::Error;

    static TemplateError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
    static TemplateError io(std::string m) { return {Kind::Io, std::move(m)}; }
};

struct TemplateVariable {
    std::string name;
    std::string description;
    std::optional<std::string> default_;  // absent is not the same as empty
    bool required = false;                // kept; nothing acts on it
    bool operator==(const TemplateVariable&) const = default;
};

struct TemplateFile {
    std::string path;         // inside the template folder
    std::string destination;  // inside a generated project
    std::string content;      // the whole file, UTF-8
    bool operator==(const TemplateFile&) const = default;
};

struct TemplateLayout {
    std::string name;             // the key in layouts.yaml
    std::filesystem::path file;   // as written; resolved against theme_dir when used
    std::vector<std::string> slots;
    bool operator==(const TemplateLayout&) const = default;
};

struct Template {
    std::string name;
    std::string description;
    std::vector<TemplateVariable> variables;
    std::vector<TemplateFile> files;
    std::vector<std::string> dependencies;
    std::vector<TemplateLayout> layouts;  // in layouts.yaml's order
    std::optional<std::string> engine;
    // The folder that layout files and the `theme` and `assets` folders are
    // resolved against: the template folder of a template with template.toml;
    // absent for built-in and custom templates.
    std::optional<std::filesystem::path> theme_dir;

    // The declared variable of that name, if any.
    const TemplateVariable* variable(std::string_view var_name) const noexcept;
};

Template builtin_template(std::string name, std::string description);
void template_variable(Template& t, std::string name, std::string description,
                       std::optional<std::string> default_value, bool required);
void add_template_file(Template& t, std::string path, std::string destination, std::string content);

// Reads any folder as a template: with template.toml a full template, else a
// custom one made of its LaTeX files. Writes nothing.
std::expected<Template, TemplateError> load_template_dir(const std::filesystem::path& dir);

// Reads a folder that has a manifest (`manifest` is the folder's template.toml).
std::expected<Template, TemplateError> load_template_manifest_dir(const std::filesystem::path& dir,
                                                                  const std::filesystem::path& manifest);

// Adds the .tex, .bib, .cls, .sty, .bst and .frag files below `dir` to the
// template, with paths relative to `root`. Symbolic links (to files or folders)
// and anything that is not a regular file are skipped. The error is the
// system's message (or that a file is not UTF-8).
std::expected<void, std::string> collect_template_files(const std::filesystem::path& root,
                                                        const std::filesystem::path& dir, Template& t);

}  // namespace quarn::templates
