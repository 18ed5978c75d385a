#pragma once

#include <cstdint>

namespace quarn::diff {

enum class ChangeKind {
    inserted,  // a whole new unit without counterpart
    modified,  // a sentence or word range inside a paired unit, or a changed protected item
};

// One changed span of the new flattened text (byte offsets, start < end).
struct ChangeRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    ChangeKind kind = ChangeKind::modified;

    bool operator==(const ChangeRange&) const = default;
};

}  // namespace quarn::diff
