#pragma once

#include <cstdint>

namespace quarn::worddiff {

enum class ChangeKind {
    inserted,  // a whole new unit without counterpart
    modified,  // a sentence or word range inside a paired unit, or a changed protected item
};

// One changed span of the new flattened text (byte offsets, start < end).
struct ChangeRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    ChangeKind kind = ChangeKind::modified;
    // The changed part alone, when the range also covers text that did not
    // change (narrow_start < narrow_end; both 0 otherwise): the marking falls
    // back on it when the whole range cannot be marked.
    std::uint64_t narrow_start = 0;
    std::uint64_t narrow_end = 0;
    // The stretch of the old flattened text this range took the place of:
    // the old paragraphs the alignment replaced by the paragraphs holding it,
    // between the same unchanged neighbours (old_start == old_end when it
    // replaced nothing: an insertion, or a range not found by the alignment).
    std::uint64_t old_start = 0;
    std::uint64_t old_end = 0;

    bool operator==(const ChangeRange&) const = default;
};

}  // namespace quarn::worddiff
