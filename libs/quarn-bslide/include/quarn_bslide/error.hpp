#pragma once

// The error record of the slide-deck libraries. Every variant has an English
// (or, for the include errors, Chinese) display text that callers embed in
// their own longer messages.

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace quarn::bslide {

struct BslideError {
    // A malformed deck: 1-based slide number and the reason.
    struct Parse {
        std::size_t slide;
        std::string message;
    };
    // A slide names a layout the template does not have.
    struct UnknownLayout {
        std::string layout;
        std::vector<std::string> available;
    };
    // A slide leaves a slot of its layout unfilled.
    struct MissingSlot {
        std::string layout;
        std::string slot;
    };
    struct FragmentNotFound {
        std::filesystem::path path;
    };
    // An operating-system error (its message).
    struct Io {
        std::string message;
    };
    // `path` as written in the directive, `from` the including file.
    struct IncludeNotFound {
        std::string path;
        std::filesystem::path from;
    };
    // The include chain, already joined with " -> ".
    struct IncludeCycle {
        std::string chain;
    };
    struct IncludeDepth {
        std::size_t limit;
    };
    // An include target that resolves (after following links) outside the
    // project root.
    struct IncludeOutsideRoot {
        std::string path;
        std::filesystem::path from;
    };
    // More include directives expanded than one deck may use.
    struct IncludeCount {
        std::size_t limit;
    };
    // More included text than one deck may expand to, in bytes.
    struct IncludeSize {
        std::size_t limit;
    };

    using Variant = std::variant<Parse, UnknownLayout, MissingSlot, FragmentNotFound, Io,
                                 IncludeNotFound, IncludeCycle, IncludeDepth, IncludeOutsideRoot,
                                 IncludeCount, IncludeSize>;
    Variant value;

    template <class T>
    bool is() const noexcept {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const noexcept {
        return std::get_if<T>(&value);
    }

    // The display text, for example "parse error around slide 2: ..." or
    // "include 嵌套深度超过上限（32）".
    std::string display() const;
};

}  // namespace quarn::bslide
