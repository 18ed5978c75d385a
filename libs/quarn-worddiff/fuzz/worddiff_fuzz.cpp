// libFuzzer target: the comparison engine on two documents, and the sequence
// alignment under it.
//
// The input is the old and the new document separated by a NUL byte. The
// engine answers a marked document or a Parse error, and the blocks of its
// answer count as the marked-document parser counts them. The first bytes of
// the input are also read as two short sequences over a small alphabet: the
// edit script must cover both, pair only equal elements, and be as short as
// the longest common subsequence allows.

#include "quarn_diff_output/parser.hpp"
#include "quarn_fuzz.hpp"
#include "quarn_worddiff/engine.hpp"
#include "quarn_worddiff/sequence_diff.hpp"

#include <algorithm>

using namespace quarn::worddiff;
using quarn::tex_model::DiffError;
using quarn::fuzz::check;

namespace {

std::size_t lcs_length(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t diag = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::size_t up = row[j + 1];
            row[j + 1] = a[i] == b[j] ? diag + 1 : std::max(row[j], up);
            diag = up;
        }
    }
    return row.back();
}

void check_script(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    const auto runs = diff_id_sequences(a, b);
    std::size_t i = 0, j = 0, equal = 0;
    for (const auto& r : runs) {
        check(r.old_index == i && r.new_index == j);
        switch (r.op) {
            case EditOp::equal:
                check(r.old_len == r.new_len && r.old_len > 0);
                for (std::size_t k = 0; k < r.old_len; ++k) check(a[i + k] == b[j + k]);
                equal += r.old_len;
                break;
            case EditOp::del: check(r.old_len > 0 && r.new_len == 0); break;
            case EditOp::insert: check(r.old_len == 0 && r.new_len > 0); break;
            case EditOp::replace: check(r.old_len > 0 && r.new_len > 0); break;
        }
        i += r.old_len;
        j += r.new_len;
    }
    check(i == a.size() && j == b.size());
    check(equal == lcs_length(a, b));
}

void sequences(std::string_view input) {
    // Byte 0: the alphabet size; then elements until a NUL, then the other side.
    if (input.size() < 2) return;
    const std::uint32_t alphabet = static_cast<std::uint8_t>(input[0]) % 8 + 1;
    input.remove_prefix(1);
    input = input.substr(0, 600);
    std::vector<std::uint32_t> a, b;
    const auto cut = input.find('\0');
    for (char c : input.substr(0, cut)) a.push_back(static_cast<std::uint8_t>(c) % alphabet);
    if (cut != std::string_view::npos)
        for (char c : input.substr(cut + 1)) b.push_back(static_cast<std::uint8_t>(c) % alphabet);
    check_script(a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = quarn::fuzz::split_parts(quarn::fuzz::as_text(data, size), 2);
    sequences(quarn::fuzz::as_text(data, size));
    auto marked = run_word_diff(true, false, parts[0], parts[1], {});
    if (!marked) {
        check(marked.error().kind == DiffError::Kind::Parse);
        check(!marked.error().text().empty());
        return 0;
    }
    const auto blocks = quarn::diff_output::parse_dif_output(*marked);
    const auto counts = quarn::diff_output::count_dif_blocks(*marked);
    check(counts.insert + counts.remove + counts.match == blocks.size());
    // The new document's own text marked against itself changes nothing.
    if (parts[0] == parts[1]) check(counts.insert == 0 && counts.remove == 0);
    return 0;
}
