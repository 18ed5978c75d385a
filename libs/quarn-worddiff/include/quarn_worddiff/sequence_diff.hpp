#pragma once

// Myers' O(ND) difference algorithm in its linear-space form, without a time
// limit: the common prefix and then the common suffix are matched first, and
// the middle is aligned with the fewest deleted plus inserted elements.

#include "quarn_tex_model/cancel.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarn::worddiff {

enum class EditOp { equal, del, insert, replace };

// One run of the edit script. equal: old_len == new_len; del: new_len == 0;
// insert: old_len == 0; replace: the deletions and insertions between two
// equal runs, joined.
struct EditRun {
    EditOp op;
    std::size_t old_index;
    std::size_t old_len;
    std::size_t new_index;
    std::size_t new_len;

    bool operator==(const EditRun&) const = default;
};

// Elements are equal when their ids are equal. With `cancelled`, the search
// polls it and, once it answers true, stops with a script that is valid but
// not the shortest.
std::vector<EditRun> diff_id_sequences(std::span<const std::uint32_t> old_seq, std::span<const std::uint32_t> new_seq,
                                       const tex_model::CancelCheck* cancelled = nullptr);

// Elements are equal when their texts are equal byte for byte.
std::vector<EditRun> diff_sequences(std::span<const std::string_view> old_seq,
                                    std::span<const std::string_view> new_seq, const tex_model::CancelCheck* cancelled = nullptr);

}  // namespace quarn::worddiff
