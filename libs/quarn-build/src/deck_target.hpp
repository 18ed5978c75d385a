#pragma once

#include "quarn_build/plan.hpp"

namespace quarn::build::detail {

// Plans a target whose source is "bslide" (see plan_target).
std::expected<PreparedTarget, BuildError> plan_deck_target(const manifest::BinTarget& target,
                                                           std::string_view profile,
                                                           const std::filesystem::path& root);

}  // namespace quarn::build::detail
