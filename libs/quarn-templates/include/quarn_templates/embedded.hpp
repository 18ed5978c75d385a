#pragma once

// The template catalogue: a template name, as a deck's headmatter gives it,
// resolved through the built-in document templates, the repository template
// folder, the embedded template set (extracted into the tool home), the user's
// template cache and finally the name taken as a folder path.

#include "quarn_templates/template.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarn::templates {

// One file of an embedded set: "<template name>/<path inside the template>"
// with forward slashes, and its bytes.
struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

// A table of embedded files sorted by path in byte order.
using EmbeddedSet = std::span<const EmbeddedFile>;

// The program's own set: every file below the repository's `templates` folder,
// generated at build time (empty when that folder holds nothing).
EmbeddedSet embedded_template_files() noexcept;

// The entry with exactly that path, or null.
const EmbeddedFile* find_embedded_file(EmbeddedSet set, std::string_view path) noexcept;

// The built-in names in the order the not-found message lists them.
inline constexpr std::string_view kBuiltinNames = "article, article-zh, beamer, ieee, acmart, ctex-thesis";

// A built-in document template; the name is matched ignoring ASCII case, and
// `article_zh` / `ctex_thesis` stand for `article-zh` / `ctex-thesis`.
std::expected<Template, TemplateError> find_builtin_template(std::string_view name);

// The repository template folder: QUARN_REPO_TEMPLATES when it names an
// existing folder, else during a development run (QUARN_DEV_SOURCE_DIR names
// the source tree) its `templates` folder when that exists.
std::expected<Template, TemplateError> find_repository_template(std::string_view name);

// Writes the missing or changed files of the embedded template `name` into
// <tool home>/embed-templates/<name> (each through a temporary file renamed
// over the destination; files there that the set does not hold are left
// alone) and reads that folder as a template.
std::expected<Template, TemplateError> extract_embedded_template(std::string_view name, EmbeddedSet set);
std::expected<Template, TemplateError> extract_embedded_template(std::string_view name);

// <tool home>/templates, where users keep their own templates.
std::expected<std::filesystem::path, TemplateError> templates_cache_dir();

// True when the file cannot be read or does not hold exactly `bytes`.
bool file_differs(const std::filesystem::path& path, std::string_view bytes) noexcept;

// Resolves a template name through the five sources in order; `set` stands in
// for the program's embedded set.
std::expected<Template, TemplateError> resolve_template(std::string_view name, EmbeddedSet set);
std::expected<Template, TemplateError> resolve_template(std::string_view name);

}  // namespace quarn::templates
