#include "quarn_bslide/include.hpp"
#include "quarn_bslide/text.hpp"

#include <quarn_common/fs.hpp>
#include <quarn_common/text.hpp>

#include <fmt/format.h>
#include <re2/re2.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quarn::bslide {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<BslideError>;

// One whole line: optional blanks, "@include", blanks, a path without white
// space or "#", optional blanks and an optional "#" comment. Only LF ends a
// line for the pattern; a CR before it belongs to the line and is taken into
// the match, so files with CRLF line ends work like LF files.
const RE2& directive_pattern() {
    static const RE2 re(fmt::format(R"((?m)^[ \t]*@include[ \t]+([^{}#]+)[ \t]*(?:#.*)?\r?$)",
                                    QUARN_RE_WHITE_SPACE_CHARS));
    return re;
}

fs::path canonical_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
}

// The path with every link of its existing part followed, or its absolute
// lexical form when even that fails.
fs::path resolved_form(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) a = p;
    fs::path w = fs::weakly_canonical(a, ec);
    return ec ? a.lexically_normal() : w;
}

bool is_within(const fs::path& p, const fs::path& root) {
    auto it = p.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;  // a trailing separator
        if (it == p.end() || *it != part) return false;
        ++it;
    }
    return true;
}

std::string chain_text(const IncludeStack& stack, const fs::path& last) {
    std::string out;
    for (const auto& p : stack) {
        out += path_text(p);
        out += " -> ";
    }
    out += path_text(last);
    return out;
}

struct Expansion {
    fs::path root;  // resolved
    IncludeLimits limits;
    std::size_t includes = 0;
    std::size_t bytes = 0;
};

std::expected<std::string, BslideError> expand(const fs::path& file, std::string_view text,
                                               IncludeStack& stack, Expansion& ctx) {
    if (stack.size() >= kMaxIncludeDepth)
        return Fail(BslideError::include_depth(kMaxIncludeDepth));
    stack.push_back(canonical_or_self(file));

    fs::path base = file.parent_path();
    if (base.empty()) base = ".";

    const RE2& re = directive_pattern();
    const re2::StringPiece input(text.data(), text.size());
    re2::StringPiece m[2];
    std::string out;
    std::size_t pos = 0;
    while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, m, 2)) {
        const auto start = static_cast<std::size_t>(m[0].data() - text.data());
        out.append(text.substr(pos, start - pos));
        pos = start + m[0].size();

        if (++ctx.includes > ctx.limits.max_includes)
            return Fail(BslideError::include_count(ctx.limits.max_includes));

        const std::string written(m[1].data(), m[1].size());
        // No file name holds a NUL byte, and the system would read the path
        // only up to it: such a path names nothing.
        if (written.find('\0') != std::string::npos)
            return Fail(BslideError::include_not_found(written, file));
        const fs::path p(written);
        fs::path target = base / p;
        std::error_code ec;
        if (!p.has_extension()) {
            fs::path with_ext = base / fs::path(written + ".bslide");
            if (fs::exists(with_ext, ec)) target = std::move(with_ext);
        }

        // The target must stay inside the project, also through links.
        if (!is_within(resolved_form(target), ctx.root))
            return Fail(BslideError::include_outside_root(written, file));
        if (!fs::exists(target, ec))
            return Fail(BslideError::include_not_found(written, file));
        fs::path canon = fs::canonical(target, ec);
        if (ec) return Fail(BslideError::io(ec.message()));
        if (!is_within(canon, ctx.root))
            return Fail(BslideError::include_outside_root(written, file));

        for (const auto& open : stack)
            if (open == canon)
                return Fail(BslideError::include_cycle(chain_text(stack, canon)));

        // A folder fails with the system's error for reading one; a pipe or a
        // device is refused before it can block or never end; no file is
        // read past what the whole expansion may hold.
        if (fs::is_directory(canon, ec)) return Fail(BslideError::io(std::strerror(EISDIR)));
        auto content = read_regular_file(canon, ctx.limits.max_bytes);
        if (!content) return Fail(BslideError::io(content.error()));
        if (!is_valid_utf8(*content))
            return Fail(BslideError::io("stream did not contain valid UTF-8"));

        auto sub = expand(canon, *content, stack, ctx);
        if (!sub) return Fail(std::move(sub.error()));
        ctx.bytes += sub->size() + 1;
        if (ctx.bytes > ctx.limits.max_bytes)
            return Fail(BslideError::include_size(ctx.limits.max_bytes));
        out += *sub;
        out += '\n';
    }
    if (pos < text.size()) out.append(text.substr(pos));
    stack.pop_back();
    return out;
}

}  // namespace

std::expected<std::string, BslideError> expand_includes(const fs::path& file, std::string_view text,
                                                        IncludeStack& stack, const fs::path& root,
                                                        const IncludeLimits& limits) {
    Expansion ctx{resolved_form(root.empty() ? fs::path(".") : root), limits};
    try {
        return expand(file, text, stack, ctx);
    } catch (const std::exception& e) {
        // Path operations that allocate may still throw; never past this point.
        return Fail(BslideError::io(e.what()));
    }
}

std::string unescape_separators(std::string_view chunk) {
    std::vector<std::string_view> lines = split_lines(chunk);
    for (auto& line : lines)
        if (trim_white_space(line) == "\\---") line = "---";
    return join_lines(lines, 0, lines.size());
}

}  // namespace quarn::bslide
