#pragma once

// Assembling a slide-deck target (source "bslide") into the LaTeX project that
// plan_target then plans: the build's one step before planning that writes.

#include "quarn_build/error.hpp"
#include "quarn_manifest/model.hpp"

#include <expected>
#include <filesystem>

namespace quarn::build {

// Reads the deck with its includes, parses it, resolves its template and
// assembles the two into deck_project_folder(target, root) (quarn_build/
// plan.hpp), which is emptied first: nothing is removed before that folder's
// checks pass. Failures are BslideAssembly, or Io when the folder cannot be
// emptied or created.
std::expected<void, BuildError> assemble_deck_target(const manifest::BinTarget& target,
                                                     const std::filesystem::path& root);

}  // namespace quarn::build
