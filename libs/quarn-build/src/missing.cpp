#include "quarn_build/missing.hpp"

#include "quarn_build/execute.hpp"

#include <set>

namespace quarn::build {

std::vector<MissingPackage> guess_missing_packages(const manifest::ProjectManifest&, std::span<const std::string> files) {
    std::vector<MissingPackage> out;
    out.reserve(files.size());
    for (const auto& f : files) out.push_back({f, file_stem_or_name(f)});
    return out;
}

std::vector<std::string> distinct_packages(const std::vector<MissingPackage>& items) {
    std::set<std::string> names;
    for (const auto& item : items)
        if (!item.package.empty()) names.insert(item.package);
    return {names.begin(), names.end()};
}

}  // namespace quarn::build
