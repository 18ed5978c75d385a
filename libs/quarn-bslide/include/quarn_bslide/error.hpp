#pragma once

// The error of the slide-deck libraries. Every kind has an English (or, for
// the include errors, Chinese) text that callers embed in their own longer
// messages.

#include "quarn_common/error.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::bslide {

enum class BslideErrorKind {
    Parse,               // "parse error around slide {1}: {0}"
    UnknownLayout,       // "unknown layout '{1}'; available: {0}"
    MissingSlot,         // "layout '{1}' requires slot '{0}'"
    FragmentNotFound,    // "layout fragment file not found: {}"
    Io,                  // "io error: {}"
    IncludeNotFound,     // "include 引用的文件未找到: {0}（在 {1}）"
    IncludeCycle,        // "检测到循环 include: {}"
    IncludeDepth,        // "include 嵌套深度超过上限（{}）"
    IncludeOutsideRoot,  // "include 引用的文件不在项目目录内: {0}（在 {1}）"
    IncludeCount,        // "include 次数超过上限（{}）"
    IncludeSize,         // "include 展开后的文本超过上限（{} 字节）"
};

std::string_view error_pattern(BslideErrorKind kind) noexcept;

struct BslideError : quarn::Error<BslideErrorKind> {
    using quarn::Error<BslideErrorKind>::Error;

    // A malformed deck: the reason; the 1-based slide number is the subject.
    static BslideError parse(std::size_t slide, std::string reason);
    // A slide names a layout the template does not have.
    static BslideError unknown_layout(std::string layout, const std::vector<std::string>& available);
    // A slide leaves a slot of its layout unfilled.
    static BslideError missing_slot(std::string layout, std::string slot);
    static BslideError fragment_not_found(const std::filesystem::path& path);
    // An operating-system error (its message).
    static BslideError io(std::string message);
    // `written` as in the directive, `from` the including file.
    static BslideError include_not_found(std::string written, const std::filesystem::path& from);
    // The include chain, already joined with " -> ".
    static BslideError include_cycle(std::string chain);
    static BslideError include_depth(std::size_t limit);
    // An include target that resolves (after following links) outside the
    // project root.
    static BslideError include_outside_root(std::string written, const std::filesystem::path& from);
    // More include directives expanded than one deck may use.
    static BslideError include_count(std::size_t limit);
    // More included text than one deck may expand to, in bytes.
    static BslideError include_size(std::size_t limit);
};

}  // namespace quarn::bslide
