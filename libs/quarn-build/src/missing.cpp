/*
 * Sorts the files a build did not find into package files and the document's own, and words the
 * result. guess_missing_packages derives a package from the file name alone; is_project_file draws
 * the line that package_items and missing_files_headline both follow, so a change there shifts the
 * filter and the message together.
 */
#include "quarn_build/missing.hpp"

#include "quarn_build/execute.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

namespace quarn::build {

std::vector<MissingPackage> guess_missing_packages(const manifest::ProjectManifest&, std::span<const std::string> files) {
    std::vector<MissingPackage> out;
    out.reserve(files.size());
    for (const auto& f : files) out.push_back({f, file_stem_or_name(f)});
    return out;
}

// The set sorts the names and drops repeats; items without a package are left out.
std::vector<std::string> distinct_packages(const std::vector<MissingPackage>& items) {
    std::set<std::string> names;
    for (const auto& item : items)
        if (!item.package.empty()) names.insert(item.package);
    return {names.begin(), names.end()};
}

namespace {

// What TeX Live packages hold for \usepackage, \documentclass and their inner
// loads; a missing file of another kind is one the document asks for itself.
constexpr std::array<std::string_view, 12> kPackageFileExtensions = {
    ".sty", ".cls", ".clo", ".def", ".fd", ".cfg", ".ldf", ".bbx", ".cbx", ".lbx", ".dbx", ".bst"};

bool ends_like_package_file(std::string_view name) {
    return std::ranges::any_of(kPackageFileExtensions, [&](std::string_view ext) { return name.ends_with(ext); });
}

}  // namespace

// A provided item counts as a package's whatever its name. Otherwise chapter1.tex and
// styles/my.sty are the document's own, the second because of its folder, while tikz.sty is not.
bool is_project_file(const MissingPackage& item) {
    if (item.provided) return false;
    const std::string_view file = item.file;
    return file.find('/') != std::string_view::npos || !ends_like_package_file(file);
}

std::vector<MissingPackage> package_items(const std::vector<MissingPackage>& items) {
    std::vector<MissingPackage> out;
    std::ranges::copy_if(items, std::back_inserter(out), [](const auto& item) { return !is_project_file(item); });
    return out;
}

std::string missing_files_headline(const std::vector<std::string>& files, const std::vector<MissingPackage>& items,
                                   bool pdf_exists) {
    std::vector<std::string> packages;
    std::vector<std::string> package_files;
    std::vector<std::string> own_files;
    std::set<std::string> seen_files;
    std::set<std::string> seen_packages;
    for (const auto& f : files) {
        if (!seen_files.insert(f).second) continue;
        // A file without an item goes to the package side, even one like chapter1.tex, with its
        // package guessed from the name.
        auto it = std::ranges::find_if(items, [&](const auto& item) { return item.file == f; });
        if (it != items.end() && is_project_file(*it)) {
            own_files.push_back(f);
            continue;
        }
        package_files.push_back(f);
        std::string package = it != items.end() ? it->package : file_stem_or_name(f);
        // Several files can share a package: two files of tikz give that name once but both file
        // names. The insert copies the string, so it can still be moved afterwards.
        if (seen_packages.insert(package).second) packages.push_back(std::move(package));
    }
    std::vector<std::string> parts;
    if (!packages.empty())
        parts.push_back(fmt::format("缺少宏包 {}（未找到 {}）", fmt::join(packages, "、"), fmt::join(package_files, "、")));
    if (!own_files.empty()) parts.push_back(fmt::format("缺少文件 {}", fmt::join(own_files, "、")));
    return fmt::format("{}，{}", fmt::join(parts, "；"), pdf_exists ? "编译过程中出现 LaTeX 错误" : "未生成 PDF 文件");
}

}  // namespace quarn::build
