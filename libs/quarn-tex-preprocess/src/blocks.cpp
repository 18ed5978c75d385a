/*
 * Swaps the verbatim and display-mathematics blocks of a TeX body for numbered placeholders and
 * records where each one stood. Verbatim goes first, so that mathematics delimiters inside it are
 * already hidden when the second pass looks for formulas. intern_block files a block's text under
 * its hash, and the position list is built at the end by merging the offsets of both passes.
 */
#include "quarn_tex_preprocess/protected_blocks.hpp"
#include "quarn_tex_preprocess/siphash.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quarn::tex_preprocess {


std::string normalize_line_endings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // A lone carriage return is a line end too, so "a\r\r\nb" becomes "a\n\nb".
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::uint64_t intern_block(PlaceholderTable& table, std::string_view block) {
    std::string normalized = normalize_line_endings(block);
    // The extra byte takes part in the hash only and is removed before the text is stored.
    normalized.push_back('\xFF');
    const auto number = siphash(1, 3, 0, 0, normalized);
    normalized.pop_back();
    // Keeps a text already filed under this number, so equal blocks share one entry.
    table.try_emplace(number, std::move(normalized));
    return number;
}

std::string placeholder_text(BlockKind kind, std::uint64_t number) {
    return fmt::format("{}{} }}", kind == BlockKind::Verbatim ? kVerbPrefix : kMathPrefix, number);
}

bool begins_environment(std::string_view text, std::size_t index, std::string_view name) {
    static constexpr std::string_view kBegin = "\\begin{";
    if (index > text.size()) return false;
    const auto rest = text.substr(index);
    return rest.size() >= kBegin.size() + name.size() + 1 && rest.starts_with(kBegin) &&
           rest.substr(kBegin.size(), name.size()) == name && rest[kBegin.size() + name.size()] == '}';
}

PreprocessedBody preprocess_protected_blocks(std::string_view body, std::string_view short_verbs,
                                             const std::vector<std::string>& environments,
                                             const std::vector<VerbatimCommand>& commands) {
    PreprocessedBody out;
    std::vector<PassBlock> verbs;
    std::vector<PassBlock> maths;
    std::string pass1 = protect_verbatim(body, out.verbatim, verbs, short_verbs, environments, commands);
    // Taken now because pass1 is moved away on the next line.
    const std::size_t pass1_size = pass1.size();
    out.text = protect_display_math_owned(std::move(pass1), out.math, maths);

    // Positions: a pass-1 offset maps to the body by the placeholders before it;
    // a pass-1 placeholder lands in the final text shifted by the mathematics
    // blocks before it, unless one of them swallowed it.
    auto to_body = [&verbs](std::size_t p1) {
        // Last verbatim placeholder ending at or before p1.
        auto it = std::upper_bound(verbs.begin(), verbs.end(), p1,
                                   [](std::size_t v, const PassBlock& b) { return v < b.out_end; });
        if (it == verbs.begin()) return p1;
        --it;
        // With a block at body 10..30 whose placeholder takes 10..35, offset 40 gives 40 - 35 + 30
        // = 35.
        return p1 - it->out_end + it->src_end;
    };
    std::size_t vi = 0;
    std::ptrdiff_t shift = 0;  // final offset - pass-1 offset, before the current point
    auto flush_verbs_before = [&](std::size_t limit) {
        while (vi < verbs.size() && verbs[vi].out_start < limit) {
            const auto& v = verbs[vi++];
            out.blocks.push_back({BlockKind::Verbatim, v.number,
                                  static_cast<std::size_t>(static_cast<std::ptrdiff_t>(v.out_start) + shift),
                                  static_cast<std::size_t>(static_cast<std::ptrdiff_t>(v.out_end) + shift),
                                  v.src_start, v.src_end});
        }
    };
    for (const auto& m : maths) {
        // These placeholders stand before the block, so they need the shift left by the previous
        // one.
        flush_verbs_before(m.src_start);
        while (vi < verbs.size() && verbs[vi].out_start < m.src_end) ++vi;  // inside the block
        out.blocks.push_back({BlockKind::Math, m.number, m.out_start, m.out_end, to_body(m.src_start),
                              to_body(m.src_end)});
        // A first block at 20..60 that becomes 20..50 sets the shift to -10, so a verbatim
        // placeholder at 70 is recorded at 60.
        shift = static_cast<std::ptrdiff_t>(m.out_end) - static_cast<std::ptrdiff_t>(m.src_end);
    }
    flush_verbs_before(pass1_size + 1);
    return out;
}

}  // namespace quarn::tex_preprocess
