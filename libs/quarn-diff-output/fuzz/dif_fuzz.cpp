// libFuzzer target: the marked-document parser on arbitrary text. Every block
// has segments, the counting walk agrees with the parse, and the answer as
// the bridge sends it is the same text whichever way it is written.

#include "quarn_diff_output/parser.hpp"
#include "quarn_fuzz.hpp"

using namespace quarn::diff_output;
using quarn::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quarn::fuzz::as_text(data, size);
    auto blocks = parse_dif_output(text);
    DifBlockCounts want;
    for (const auto& b : blocks) {
        check(!b.segments.empty());
        // Only an empty region has an empty segment, its only one.
        for (const auto& s : b.segments) check(!s.text.empty() || (b.segments.size() == 1 && b.text.empty()));
        (b.kind == DifBlockKind::Match ? want.match : b.kind == DifBlockKind::Insert ? want.insert : want.remove)++;
    }
    const auto counts = count_dif_blocks(text);
    check(counts.match == want.match && counts.insert == want.insert && counts.remove == want.remove);
    check(dif_blocks_json_text(text) ==
          dif_blocks_to_json(std::move(blocks)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return 0;
}
