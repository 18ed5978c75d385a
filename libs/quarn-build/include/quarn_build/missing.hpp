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

// A file of the user's own that is missing, not a package: no package of the
// database lists it, and it is a path (it names a folder, "chapters/intro.tex")
// or a file that documents load themselves (an input, a picture: any name that
// does not end like a package's or class's file). latexmk says the same:
// "Missing input file".
bool is_project_file(const MissingPackage& item);

// The items that name a package to install: those that are not project files.
std::vector<MissingPackage> package_items(const std::vector<MissingPackage>& items);

// The headline of a build that missed files: the packages first (as the lookup
// named them, else the files' stems) with the files they stand for, then the
// project's own missing files, then what became of the PDF. `files` as the
// engine reported them (duplicates allowed); `items` the lookup's answer.
std::string missing_files_headline(const std::vector<std::string>& files, const std::vector<MissingPackage>& items,
                                   bool pdf_exists);

}  // namespace quarn::build
