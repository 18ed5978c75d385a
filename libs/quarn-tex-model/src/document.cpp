#include "quarn_tex_model/document.hpp"

#include "quarn_tex_model/next_finder.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <vector>

namespace quarn::tex_model {

namespace {

constexpr std::string_view kBegin = "\\begin{document}";
constexpr std::string_view kEnd = "\\end{document}";

// Environments whose content TeX reads as verbatim text: a "%" or an
// "\end{document}" inside them is text shown in the document.
constexpr std::array<std::string_view, 14> kVerbatimLike = {
    "verbatim",   "verbatim*",  "lstlisting", "Verbatim", "Verbatim*", "BVerbatim",    "BVerbatim*",
    "LVerbatim",  "LVerbatim*", "minted",     "comment",  "filecontents", "filecontents*", "tcblisting"};

// Commands of the preamble that declare an environment of that kind.
constexpr std::array<std::string_view, 4> kVerbatimDeclarations = {
    "\\lstnewenvironment{", "\\DefineVerbatimEnvironment{", "\\newtcblisting{", "\\NewTCBListing{"};

// Every byte value once, for one-character needles.
constexpr auto kChars = [] {
    std::array<char, 256> a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i);
    return a;
}();

// Walks a document the way TeX reads its structure, far enough to find where
// its body begins and ends: comments, verbatim-like environments and "\verb"
// are stepped over, and the environments open at each point are counted.
class StructureScanner {
public:
    // `short_verbs` and `verbatim_environments`: what the class and packages
    // beside the document declared before its first line.
    StructureScanner(std::string_view text, std::string_view short_verbs,
                     const std::vector<std::string>& verbatim_environments)
        : t_(text) {
        for (const char c : short_verbs) declare(c, true);
        for (const auto& name : verbatim_environments) declared_.push_back(name);
    }

    // The first "\begin{document}" outside comments and verbatim-like blocks.
    std::size_t find_begin() {
        std::size_t i = 0;
        while ((i = next_command(i)) < t_.size()) {
            if (t_.compare(i, kBegin.size(), kBegin) == 0) return i;
            i = step_command(i, nullptr);
        }
        return std::string_view::npos;
    }

    // The "\end{document}" that closes the body starting at `from`: the first
    // one outside comments and verbatim-like blocks at which no environment of
    // the body is open; when every one stands inside an environment (a body
    // with an environment that never ends), the first with the fewest open.
    std::size_t find_end(std::size_t from) {
        std::vector<std::string_view> open;
        std::size_t best = std::string_view::npos, best_depth = 0;
        std::size_t i = from;
        while ((i = next_command(i)) < t_.size()) {
            if (t_.compare(i, kEnd.size(), kEnd) != 0) {
                i = step_command(i, &open);
                continue;
            }
            const auto inner = std::find(open.rbegin(), open.rend(), std::string_view("document"));
            if (inner != open.rend()) {
                // The end of a small example document shown inside the body.
                open.erase(std::prev(inner.base()), open.end());
            } else {
                if (open.empty()) return i;
                if (best == std::string_view::npos || open.size() < best_depth) best = i, best_depth = open.size();
            }
            i += kEnd.size();
        }
        return best;
    }

private:
    // The next backslash that starts a command, skipping comments and text
    // between the characters declared as short verbatim delimiters. Text
    // between two "|" on one line that holds a backslash is skipped as well
    // where "|" was not declared: a class or package that could not be read
    // may have made it a delimiter, and the comparison reads it so too.
    std::size_t next_command(std::size_t i) {
        while (i < t_.size()) {
            auto p = i;
            while (p < t_.size() && !stop_[static_cast<unsigned char>(t_[p])]) ++p;
            if (p == t_.size()) return t_.size();
            if (t_[p] == '\\') return p;
            if (t_[p] == '%') {
                const auto nl = t_.find('\n', p);
                i = nl == std::string_view::npos ? t_.size() : nl + 1;
                continue;
            }
            if (!short_verb_[static_cast<unsigned char>(t_[p])]) {
                i = probable_short_verb_end(p);
                continue;
            }
            // A short verbatim text ends at its delimiter on the same line;
            // left open, at the line's end (the text's end on the last line).
            const auto e = on_line(t_[p], p + 1);
            const auto lf = line_feeds_.find(p);
            i = e != std::string_view::npos ? e + 1 : lf == std::string_view::npos ? t_.size() : lf + 1;
        }
        return t_.size();
    }

    // The name in "{name}" at `open`, or none.
    std::string_view group_name(std::size_t open) const {
        if (open >= t_.size() || t_[open] != '{') return {};
        const auto close = t_.find_first_of("}\n", open + 1);
        if (close == std::string_view::npos || t_[close] != '}') return {};
        return t_.substr(open + 1, close - open - 1);
    }

    bool verbatim_like(std::string_view name) const {
        return std::find(kVerbatimLike.begin(), kVerbatimLike.end(), name) != kVerbatimLike.end() ||
               std::find(declared_.begin(), declared_.end(), name) != declared_.end();
    }

    // Behind the command at `i` (a backslash), with a verbatim-like block or
    // "\verb" stepped over whole and, with `open`, environments counted.
    std::size_t step_command(std::size_t i, std::vector<std::string_view>* open) {
        const auto rest = t_.substr(i);
        if (rest.starts_with("\\begin{")) {
            const auto name = group_name(i + 6);
            if (name.empty()) return i + 1;
            const auto behind = i + 8 + name.size();
            if (verbatim_like(name)) {
                const auto e = end_finder(name).find(behind);
                if (e != std::string_view::npos) return e + name.size() + 6;
                return behind;
            }
            if (open) open->push_back(name);
            return behind;
        }
        if (rest.starts_with("\\end{")) {
            const auto name = group_name(i + 4);
            if (name.empty()) return i + 1;
            if (open) {
                const auto it = std::find(open->rbegin(), open->rend(), name);
                if (it != open->rend()) open->erase(std::prev(it.base()), open->end());
            }
            return i + 6 + name.size();
        }
        if (rest.starts_with("\\verb") && rest.size() > 6) {
            std::size_t d = i + 5;
            if (t_[d] == '*') ++d;
            const char c = t_[d];
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!letter && c != ' ' && c != '\n') {
                const auto e = on_line(c, d + 1);
                if (e != std::string_view::npos) return e + 1;
            }
            return i + 5;
        }
        for (const auto& command : kShortVerbCommands) {
            if (!rest.starts_with(command.name)) continue;
            // "\MakeShortVerb{\|}", "\MakeShortVerb*{\|}", "\lstMakeShortInline|", ...
            auto p = i + command.name.size();
            if (p < t_.size() && t_[p] == '*') ++p;
            if (p < t_.size() && t_[p] == '[') {
                const auto close = t_.find(']', p);
                p = close == std::string_view::npos ? t_.size() : close + 1;
            }
            if (p < t_.size() && t_[p] == '{') ++p;
            if (p < t_.size() && t_[p] == '\\') ++p;
            if (p < t_.size()) {
                const char c = t_[p];
                const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                if (!letter && std::string_view(" \n\\{}%").find(c) == std::string_view::npos) declare(c, command.declares);
            }
            return std::min(t_.size(), p + 1);
        }
        for (const auto decl : kVerbatimDeclarations) {
            if (!rest.starts_with(decl)) continue;
            const auto name = group_name(i + decl.size() - 1);
            if (!name.empty()) declared_.push_back(name);
            return i + decl.size();
        }
        // A control symbol such as "\%" or "\\" is stepped over whole.
        return std::min(t_.size(), i + 2);
    }

    // Makes `c` a short verbatim delimiter, or an ordinary character again.
    void declare(char c, bool declared) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '%' || c == '\n') return;
        short_verb_[u] = declared;
        stop_[u] = declared || c == '|';
    }

    // Behind an undeclared "|" at `p`, pairing it with the next "|" on its
    // line as the comparison's preprocessing does: behind that one when the
    // braces between balance (text between that holds a backslash is short
    // verbatim text; text without one holds no command, and a "%" in it
    // still starts a comment), else behind `p`.
    std::size_t probable_short_verb_end(std::size_t p) {
        const auto e = on_line(t_[p], p + 1);
        if (e == std::string_view::npos) return p + 1;
        const auto run = t_.substr(p + 1, e - p - 1);
        long depth = 0;
        for (const char c : run) {
            if (c == '{') ++depth;
            if (c == '}' && --depth < 0) return p + 1;
        }
        if (depth != 0) return p + 1;
        if (run.find('\\') != std::string_view::npos) return e + 1;
        return run.find('%') == std::string_view::npos ? e + 1 : p + 1;
    }

    // The next `c` at or after `from` on the same line, or npos.
    std::size_t on_line(char c, std::size_t from) {
        auto it = char_finders_.find(c);
        if (it == char_finders_.end()) {
            const auto needle = std::string_view(kChars.data(), kChars.size()).substr(static_cast<unsigned char>(c), 1);
            it = char_finders_.emplace(c, NextFinder(t_, needle)).first;
        }
        const auto e = it->second.find(from);
        return e < line_feeds_.find(from) ? e : std::string_view::npos;
    }

    // The searches for "\end{name}", one per name, so that many unclosed
    // blocks cost one scan.
    NextFinder& end_finder(std::string_view name) {
        auto it = end_finders_.find(name);
        if (it == end_finders_.end()) {
            auto& needle = end_needles_.emplace_back("\\end{" + std::string(name) + "}");
            it = end_finders_.emplace(name, NextFinder(t_, needle)).first;
        }
        return it->second;
    }

    std::string_view t_;
    std::vector<std::string_view> declared_;
    std::deque<std::string> end_needles_;
    std::map<std::string_view, NextFinder> end_finders_;
    std::map<char, NextFinder> char_finders_;
    NextFinder line_feeds_{t_, "\n"};
    // The bytes next_command stops at: "\", "%", "|" and the short verbatim delimiters.
    std::array<bool, 256> stop_ = [] {
        std::array<bool, 256> a{};
        a['\\'] = a['%'] = a['|'] = true;
        return a;
    }();
    std::array<bool, 256> short_verb_{};  // the declared delimiters
};

}  // namespace

std::expected<TexDocumentView, DiffError> locate_document(std::string_view text, std::string_view short_verbs,
                                                          const std::vector<std::string>& verbatim_environments) {
    StructureScanner scanner(text, short_verbs, verbatim_environments);
    const auto b = scanner.find_begin();
    if (b == std::string_view::npos) return std::unexpected(DiffError::parse("Could not find \\begin{document}"));
    const auto body_start = b + kBegin.size();
    const auto e = scanner.find_end(body_start);
    if (e == std::string_view::npos) return std::unexpected(DiffError::parse("Could not find \\end{document}"));
    TexDocumentView doc;
    doc.preamble = text.substr(0, b);
    doc.body = text.substr(body_start, e - body_start);
    doc.tail = text.substr(e + kEnd.size());
    doc.body_offset = body_start;
    doc.tail_offset = e + kEnd.size();
    return doc;
}

std::expected<TexDocument, DiffError> split_document(std::string_view text, std::string_view short_verbs,
                                                    const std::vector<std::string>& verbatim_environments) {
    const auto located = locate_document(text, short_verbs, verbatim_environments);
    if (!located) return std::unexpected(located.error());
    const auto& view = *located;
    return TexDocument{std::string(view.preamble), std::string(view.body), std::string(view.tail), view.body_offset,
                       view.tail_offset};
}

}  // namespace quarn::tex_model
