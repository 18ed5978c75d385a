#include "quarn_bslide/error.hpp"

#include <quarn_common/text.hpp>

#include <fmt/format.h>

namespace quarn::bslide {

namespace {

struct Display {
    std::string operator()(const BslideError::Parse& e) const {
        return fmt::format("parse error around slide {}: {}", e.slide, e.message);
    }
    std::string operator()(const BslideError::UnknownLayout& e) const {
        return fmt::format("unknown layout '{}'; available: {}", e.layout, debug_list(e.available));
    }
    std::string operator()(const BslideError::MissingSlot& e) const {
        return fmt::format("layout '{}' requires slot '{}'", e.layout, e.slot);
    }
    std::string operator()(const BslideError::FragmentNotFound& e) const {
        return fmt::format("layout fragment file not found: {}", path_text(e.path));
    }
    std::string operator()(const BslideError::Io& e) const {
        return fmt::format("io error: {}", e.message);
    }
    std::string operator()(const BslideError::IncludeNotFound& e) const {
        return fmt::format("include 引用的文件未找到: {}（在 {}）", e.path, path_text(e.from));
    }
    std::string operator()(const BslideError::IncludeCycle& e) const {
        return fmt::format("检测到循环 include: {}", e.chain);
    }
    std::string operator()(const BslideError::IncludeDepth& e) const {
        return fmt::format("include 嵌套深度超过上限（{}）", e.limit);
    }
    std::string operator()(const BslideError::IncludeOutsideRoot& e) const {
        return fmt::format("include 引用的文件不在项目目录内: {}（在 {}）", e.path, path_text(e.from));
    }
    std::string operator()(const BslideError::IncludeCount& e) const {
        return fmt::format("include 次数超过上限（{}）", e.limit);
    }
    std::string operator()(const BslideError::IncludeSize& e) const {
        return fmt::format("include 展开后的文本超过上限（{} 字节）", e.limit);
    }
};

}  // namespace

std::string BslideError::display() const {
    return std::visit(Display{}, value);
}

}  // namespace quarn::bslide
