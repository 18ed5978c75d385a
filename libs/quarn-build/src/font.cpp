#include "quarn_build/font.hpp"
#include "quarn_build/scan.hpp"
#include "quarn_build/source_walk.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"

#include <re2/re2.h>

#include <string_view>
#include <system_error>
#include <unordered_set>

namespace quarn::build {
namespace fs = std::filesystem;

namespace {

// RE2's \s and \w are ASCII; font commands in CJK documents put ideographic
// spaces and CJK command names where the patterns allow white space and word
// characters, so both classes are spelled out in full.
#define QUARN_WS QUARN_RE_WHITE_SPACE
#define QUARN_WORD R"([\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}])"

constexpr const char* kNamePatterns[] = {
    R"(\\set(?:CJK)?(?:main|sans|mono|fallback)?font)" QUARN_WS R"(*(?:\[[^\]]*\])?)" QUARN_WS R"(*\{([^}]+)\})",
    R"(\\newfontfamily)" QUARN_WS R"(*(?:\[[^\]]*\])?)" QUARN_WS R"(*\\)" QUARN_WORD "+" QUARN_WS
    R"(*(?:\[[^\]]*\])?)" QUARN_WS R"(*\{([^}]+)\})",
    R"(\\setotherlanguage)" QUARN_WS R"(*\{[^}]*\})" QUARN_WS R"(*\{([^}]+)\})",
};
constexpr const char* kInputPattern = R"(\\(?:input|include))" QUARN_WS R"(*(?:\[[^\]]*\])?\{([^}]+)\})";

#undef QUARN_WS
#undef QUARN_WORD

// The line up to its first unescaped "%"; a backslash keeps the character
// after it, whatever it is. Braces give no protection.
std::string_view strip_comment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '%') {
            return line.substr(0, i);
        }
    }
    return line;
}

// Every capture of group 1 of `re` in `text`, from left to right.
template <class F>
void each_capture(const RE2& re, std::string_view text, F&& f) {
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece group;
    while (RE2::FindAndConsume(&input, re, &group)) f(std::string_view(group.data(), group.size()));
}

}  // namespace

std::vector<std::string> collect_font_names(const fs::path& main_file, std::optional<WalkCut>* cut) {
    // Compiled once for the process (their Unicode classes make compiling
    // cost far more than scanning a file); matching them is thread-safe.
    static const RE2 name_res[] = {RE2(kNamePatterns[0]), RE2(kNamePatterns[1]), RE2(kNamePatterns[2])};
    static const RE2 input_re(kInputPattern);

    std::vector<std::string> distinct;
    std::unordered_set<std::string> seen;
    std::set<fs::path> visited;
    SourceWalk walk({.limits = {}, .skip_invalid_utf8 = true, .on_unreadable = {}});
    walk.run(main_file, visited, [&](const SourceLine& line, std::vector<fs::path>& inputs) {
        const std::string_view working = strip_comment(line.text);
        for (const auto& re : name_res) {
            each_capture(re, working, [&](std::string_view group) {
                const auto name = trim_white_space(group);
                if (name.empty() || seen.contains(std::string(name))) return;
                if (!walk.count_entry()) return;
                seen.emplace(name);
                distinct.emplace_back(name);
            });
        }
        fs::path folder = line.reached.parent_path();
        if (folder.empty()) folder = ".";
        each_capture(input_re, working, [&](std::string_view group) {
            const auto argument = trim_white_space(group);
            if (argument.empty() || !walk.count_entry()) return;
            fs::path child = folder / fs::path(std::string(argument));
            if (!child.has_extension()) child += ".tex";
            inputs.push_back(std::move(child));
        });
    });
    if (cut) *cut = walk.cut();
    return distinct;
}

}  // namespace quarn::build
