#pragma once

// Which TeX Live package provides each file that a build reported missing.
// The build's lookup is the package database's (quarn_tlpdb); without a
// database every file is paired with the guess made from its own name (its
// stem: "foo.sty" -> "foo").

#include "quarn_manifest/model.hpp"
#include "quarn_tlpdb/lookup.hpp"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quarn::build {

// One missing file as the engine reported it, with its package or the guess.
using MissingPackage = tlpdb::MissingPackage;

// One pair per file, in order; never fails.
using MissingPackageLookup =
    std::function<std::vector<MissingPackage>(const manifest::ProjectManifest&, std::span<const std::string>)>;

// The lookup's fallback for every file: the package named like the file's stem.
std::vector<MissingPackage> guess_missing_packages(const manifest::ProjectManifest& manifest,
                                                   std::span<const std::string> files);

// The distinct package names of `items` (empty names left out).
std::vector<std::string> distinct_packages(const std::vector<MissingPackage>& items);

}  // namespace quarn::build
