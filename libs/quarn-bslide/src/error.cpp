/*
 * Builds the deck errors and holds the message pattern for each kind. Each factory stores a kind
 * and one or two strings, with numbers and paths already turned into text. The patterns refer to
 * those strings by position, {0} or a bare {} for the first and {1} for the second, so the order
 * in a factory and the numbers in its pattern must change together.
 */
#include "quarn_bslide/error.hpp"

#include <quarn_common/text.hpp>

namespace quarn::bslide {

std::string_view error_pattern(BslideErrorKind kind) noexcept {
    switch (kind) {
        case BslideErrorKind::Parse: return "parse error around slide {1}: {0}";
        case BslideErrorKind::UnknownLayout: return "unknown layout '{1}'; available: {0}";
        case BslideErrorKind::MissingSlot: return "layout '{1}' requires slot '{0}'";
        case BslideErrorKind::FragmentNotFound: return "layout fragment file not found: {}";
        case BslideErrorKind::Io: return "io error: {}";
        case BslideErrorKind::IncludeNotFound: return "include 引用的文件未找到: {0}（在 {1}）";
        case BslideErrorKind::IncludeCycle: return "检测到循环 include: {}";
        case BslideErrorKind::IncludeDepth: return "include 嵌套深度超过上限（{}）";
        case BslideErrorKind::IncludeOutsideRoot: return "include 引用的文件不在项目目录内: {0}（在 {1}）";
        case BslideErrorKind::IncludeCount: return "include 次数超过上限（{}）";
        case BslideErrorKind::IncludeSize: return "include 展开后的文本超过上限（{} 字节）";
    }
    // Reached only for a value outside the listed kinds; the bare pattern then shows the first
    // string alone.
    return "{}";
}

BslideError BslideError::parse(std::size_t slide, std::string reason) {
    // The reason is stored first although the message shows it last: reason "x" on slide 3 reads
    // "parse error around slide 3: x".
    return {Kind::Parse, std::move(reason), std::to_string(slide)};
}

BslideError BslideError::unknown_layout(std::string layout, const std::vector<std::string>& available) {
    return {Kind::UnknownLayout, debug_list(available), std::move(layout)};
}

BslideError BslideError::missing_slot(std::string layout, std::string slot) {
    return {Kind::MissingSlot, std::move(slot), std::move(layout)};
}

BslideError BslideError::fragment_not_found(const std::filesystem::path& path) {
    return {Kind::FragmentNotFound, path_text(path)};
}

BslideError BslideError::io(std::string message) { return {Kind::Io, std::move(message)}; }

BslideError BslideError::include_not_found(std::string written, const std::filesystem::path& from) {
    return {Kind::IncludeNotFound, std::move(written), path_text(from)};
}

BslideError BslideError::include_cycle(std::string chain) { return {Kind::IncludeCycle, std::move(chain)}; }

BslideError BslideError::include_depth(std::size_t limit) { return {Kind::IncludeDepth, std::to_string(limit)}; }

BslideError BslideError::include_outside_root(std::string written, const std::filesystem::path& from) {
    // The path as written in the directive comes first, then the file that holds the directive.
    return {Kind::IncludeOutsideRoot, std::move(written), path_text(from)};
}

BslideError BslideError::include_count(std::size_t limit) { return {Kind::IncludeCount, std::to_string(limit)}; }

BslideError BslideError::include_size(std::size_t limit) { return {Kind::IncludeSize, std::to_string(limit)}; }

}  // namespace quarn::bslide
