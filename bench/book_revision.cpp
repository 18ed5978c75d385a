/*
 * Builds a repeatable revision of a LaTeX book by putting generated sentences into its running
 * text, and checks whether a marked-up answer shows those sentences in red. The scanner collects
 * insertion offsets and a vocabulary from the old text, and the reviser draws from both with a
 * seeded generator and records each sentence it inserts. On the way back, the marks are stripped
 * from the answer while one flag per remaining byte records whether it stood inside a mark. The
 * recorded sentences are then looked up in the stripped text and their flags tested.
 */
#include "book_revision.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>

namespace quarn::bench {

namespace {

// Bodies of these environments are opaque to both the scanner and the mark stripper: braces, "%"
// and commands in them have no effect there.
constexpr std::string_view kVerbatimLike[] = {"verbatim", "verbatim*", "lstlisting", "ltxexample", "ltxcode",
                                              "Verbatim", "BVerbatim", "LVerbatim", "comment",    "filecontents"};

bool is_verbatim_like(std::string_view name) {
    return std::find(std::begin(kVerbatimLike), std::end(kVerbatimLike), name) != std::end(kVerbatimLike);
}

// Environments whose content is running text.
bool is_prose_environment(std::string_view name) {
    static constexpr std::string_view kProse[] = {"itemize", "enumerate", "description", "quote", "quotation",
                                                  "verse",   "abstract",  "ltxsyntax",   "release"};
    if (std::find(std::begin(kProse), std::end(kProse), name) != std::end(kProse)) return true;
    // The star is dropped for the suffix test alone: "optionlist*" counts as prose like
    // "optionlist", but "quote*" does not.
    auto base = name;
    if (base.ends_with('*')) base.remove_suffix(1);
    return base.ends_with("list");
}

// These compare ASCII ranges, so the locale has no influence and the bytes of a multi-byte UTF-8
// character are not letters.
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }

// "\begin{name}" / "\end{name}" commands of a line, in order.
struct EnvCommand {
    bool begin;
    std::string name;
    std::size_t end;  // behind the command in the line
};

std::vector<EnvCommand> env_commands(std::string_view line) {
    std::vector<EnvCommand> out;
    for (std::size_t p = line.find('\\'); p != std::string_view::npos; p = line.find('\\', p + 1)) {
        const auto rest = line.substr(p);
        const bool begin = rest.starts_with("\\begin{");
        if (!begin && !rest.starts_with("\\end{")) {
            // Steps over the second backslash of a line break, so that in "\\begin{x}" the text
            // "begin{x}" is not taken for a command.
            if (rest.size() > 1 && rest[1] == '\\') ++p;
            continue;
        }
        // 7 and 5 are the lengths of "\begin{" and "\end{", which puts the offset on the first
        // character of the name.
        const auto open = p + (begin ? 7 : 5);
        const auto close = line.find('}', open);
        if (close == std::string_view::npos) break;
        out.push_back({begin, std::string(line.substr(open, close - open)), close + 1});
        p = close;
    }
    return out;
}

// The unescaped "%" of a line, or its length.
std::size_t comment_start(std::string_view line) {
    // Counts the backslashes directly before the current character. In "\%" the run is 1 and the
    // percent sign is escaped; in "\\%" it is 2, a complete line break, and the comment starts.
    std::size_t run = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '%' && run % 2 == 0) return i;
        run = line[i] == '\\' ? run + 1 : 0;
    }
    return line.size();
}

// Places in a prose line where a sentence may go: behind a sentence end at
// brace depth 0, outside inline mathematics and comments.
void sentence_ends(std::string_view line, std::size_t line_start, std::vector<std::size_t>& out) {
    const auto limit = comment_start(line);
    long depth = 0;
    std::size_t dollars = 0;
    for (std::size_t i = 0; i < limit; ++i) {
        const char c = line[i];
        if (c == '\\') {
            // The character behind a backslash is passed over, so "\{" and "\$" change neither the
            // depth nor the dollar count.
            ++i;
            continue;
        }
        if (c == '{') ++depth;
        // A brace closed here but opened on an earlier line means the line began inside an
        // argument, so the search stops.
        if (c == '}' && --depth < 0) return;
        if (c == '$') ++dollars;
        // Requiring a lower-case letter before the period rules out "3.14", initials such as "A."
        // and the later dots of an ellipsis.
        if (c != '.' || depth != 0 || dollars % 2 != 0 || i == 0 || !lower(line[i - 1])) continue;
        std::size_t k = i + 1;
        while (k < limit && line[k] == ' ') ++k;
        // Inside a line, a blank and then a capital must follow: "done. Next" gives the offset
        // just behind the period, "e.g. this" gives none. At the line end the period must be the
        // very last character, with no comment behind it.
        const bool inside = k > i + 1 && k < limit && upper(line[k]);
        const bool at_end = i + 1 == limit && limit == line.size();
        if (inside || at_end) out.push_back(line_start + i + 1);
    }
}

// Keeps only a view of the book, so the text must outlive the scanner.
class BookScanner {
public:
    explicit BookScanner(std::string_view book) : book_(book) {}

    // Insertion places inside lines, and line ends that close a paragraph.
    void scan(std::vector<std::size_t>& in_line, std::vector<std::size_t>& paragraph_ends,
              std::vector<std::string>& words) {
        // The set removes duplicates and sorts the words, so a given book yields the same list
        // each time and a seed keeps choosing the same words.
        std::set<std::string> vocabulary;
        bool body = false;
        std::string verbatim;  // the verbatim-like environment being skipped
        std::vector<std::string> stack;
        std::size_t pos = 0;
        while (pos < book_.size()) {
            auto nl = book_.find('\n', pos);
            if (nl == std::string_view::npos) nl = book_.size();
            const auto line = book_.substr(pos, nl - pos);
            const auto code = line.substr(0, comment_start(line));
            const auto start = pos;
            // Moved on before any of the checks below, so every "continue" still reaches the next
            // line. Without a final newline this ends one past the size, which the loop condition
            // tolerates.
            pos = nl + 1;
            if (!body) {
                body = code.find("\\begin{document}") != std::string_view::npos;
                continue;
            }
            if (!verbatim.empty()) {
                // Searches the whole line and not the part before "%", because a percent sign
                // starts no comment inside a verbatim body.
                if (line.find("\\end{" + verbatim + "}") != std::string_view::npos) verbatim.clear();
                continue;
            }
            // Taken before this line's own commands change the stack. A line with any "\begin" or
            // "\end" is then ruled out as prose below.
            bool prose = std::all_of(stack.begin(), stack.end(), is_prose_environment);
            for (const auto& env : env_commands(code)) {
                prose = false;
                if (env.name == "document") {
                    // Jumping to the end of the book finishes the outer loop, so text behind the
                    // document is not scanned.
                    if (!env.begin && stack.empty()) pos = book_.size();
                    continue;
                }
                if (env.begin && is_verbatim_like(env.name)) {
                    // An environment that closes on its own line starts no skipping; otherwise the
                    // scanner would wait for an end it has already passed.
                    if (code.find("\\end{" + env.name + "}", env.end) == std::string_view::npos) verbatim = env.name;
                    break;
                }
                if (env.begin) {
                    stack.push_back(env.name);
                } else if (!stack.empty() && stack.back() == env.name) {
                    stack.pop_back();
                }
            }
            const auto text = code.substr(code.find_first_not_of(" \t") == std::string_view::npos
                                              ? code.size()
                                              : code.find_first_not_of(" \t"));
            // Lines that open with a command or an optional argument, and lines with table cells
            // or line breaks, are left alone because an added sentence could break their
            // structure.
            if (!prose || text.empty() || text.front() == '\\' || text.front() == '[' ||
                code.find('&') != std::string_view::npos || code.find("\\\\") != std::string_view::npos) {
                continue;
            }
            sentence_ends(line, start, in_line);
            const bool paragraph_end = pos < book_.size() && (book_.find('\n', pos) == pos);
            // The offset is that of the newline, directly behind the period. Requiring an empty
            // stack keeps new paragraphs out of lists and other environments.
            if (paragraph_end && stack.empty() && line.ends_with('.')) paragraph_ends.push_back(nl);
            for (std::size_t i = 0; i < text.size();) {
                if (text[i] == '\\') {
                    while (i + 1 < text.size() && (lower(text[i + 1]) || upper(text[i + 1]))) ++i;
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j < text.size() && lower(text[j])) ++j;
                // Takes whole lower-case words of 3 to 12 letters. In "Hello world, it" the run
                // "ello" fails because "H" stands before it, "world" is kept, and "it" is too
                // short.
                if (j - i >= 3 && j - i <= 12 && (i == 0 || text[i - 1] == ' ') &&
                    (j == text.size() || text[j] == ' ' || text[j] == ',' || text[j] == '.')) {
                    vocabulary.emplace(text.substr(i, j - i));
                }
                i = j + 1;
            }
        }
        words.assign(vocabulary.begin(), vocabulary.end());
    }

private:
    std::string_view book_;
};

}  // namespace

std::vector<std::filesystem::path> real_book_paths() {
    const std::filesystem::path docs = "/usr/share/doc/texlive-doc/latex";
    std::vector<std::filesystem::path> out;
    for (const auto* name : {"biblatex/biblatex.tex.gz", "biblatex-chicago/biblatex-chicago.tex.gz"}) {
        if (std::filesystem::exists(docs / name)) out.push_back(docs / name);
    }
    return out;
}

std::optional<std::string> read_gzip_text(const std::filesystem::path& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string out;
    std::array<char, 65536> buf{};
    int n = 0;
    while ((n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0) out.append(buf.data(), static_cast<std::size_t>(n));
    // gzread returns 0 at the end of the data and a negative number on an error, so a damaged file
    // gives no text at all, not the part read so far.
    const bool ok = n == 0;
    gzclose(f);
    if (!ok) return std::nullopt;
    return out;
}

BookRevision revise_book(std::string_view book, std::uint32_t seed, std::size_t count) {
    std::vector<std::size_t> in_line, paragraph_ends;
    std::vector<std::string> words;
    BookScanner(book).scan(in_line, paragraph_ends, words);
    BookRevision out;
    out.old_text = std::string(book);
    // With too few words or no place to insert, the new text equals the old one and the list of
    // inserted sentences stays empty, whatever count was asked for.
    if (words.size() < 50 || in_line.empty()) {
        out.new_text = out.old_text;
        return out;
    }
    std::mt19937 rng(seed);
    // The standard fixes the output of mt19937, and the plain remainder keeps the choice
    // independent of the library's distributions. The argument must not be zero.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto sentence = [&] {
        for (;;) {
            std::string s;
            const auto n = 10 + pick(7);
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) s += ' ';
                const auto r = pick(100);
                // From the third word on, about 6 in 100 words get an abbreviation before them and
                // 4 in 100 a formula. The sentence therefore starts with a plain word, which the
                // capitalisation below relies on.
                if (i > 1 && r < 6) {
                    s += "e.g.\\ ";  // a control space behind an abbreviation
                } else if (i > 1 && r < 10) {
                    s += "$x_{" + std::to_string(pick(20)) + "}$ ";
                }
                s += words[pick(words.size())];
            }
            s[0] = static_cast<char>(s[0] - 'a' + 'A');
            s += '.';
            // A sentence the book already contains is drawn again; otherwise a later search could
            // find the old, unmarked occurrence.
            if (book.find(s) == std::string_view::npos) return s;
        }
    };
    // (position, paragraph of its own) in text order, at distinct places.
    std::set<std::pair<std::size_t, bool>> places;
    // Draws until enough distinct pairs exist, so count must not exceed the number of in-line
    // places plus paragraph ends. One offset can occur in both kinds; the in-line sentence then
    // comes first, since false sorts before true.
    while (places.size() < count) {
        const bool paragraph = !paragraph_ends.empty() && pick(5) == 0;
        places.emplace(paragraph ? paragraph_ends[pick(paragraph_ends.size())] : in_line[pick(in_line.size())],
                       paragraph);
    }
    std::vector<std::pair<std::size_t, std::string>> inserts;
    for (const auto& [at, paragraph] : places) {
        auto s = sentence();
        out.inserted.push_back(s);
        inserts.emplace_back(at, paragraph ? "\n\n" + s : " " + s);
    }
    out.new_text.reserve(book.size() + count * 120);
    std::size_t cursor = 0;
    // Copying piece by piece needs ascending offsets, which the order of the set provides. Two
    // inserts at one offset just give an empty piece between them.
    for (const auto& [at, text] : inserts) {
        out.new_text += book.substr(cursor, at - cursor);
        out.new_text += text;
        cursor = at;
    }
    out.new_text += book.substr(cursor);
    return out;
}

UnmarkedAnswer strip_marks(std::string_view a) {
    static constexpr std::string_view kTextOpen = "\\textcolor{red}{";
    static constexpr std::string_view kHeadingOpen = "\\textcolor[RGB]{255,0,0}{";
    static constexpr std::string_view kGroupOpen = "\\begingroup\\color{red}";
    static constexpr std::string_view kGroupClose = "\\color{black}\\endgroup";
    UnmarkedAnswer out;
    out.text.reserve(a.size());
    out.marked.reserve(a.size());
    std::vector<char> braces;  // 1 for the brace that opened a text mark
    std::size_t text_marks = 0, groups = 0;
    // All output goes through here, which gives the text and its flags the same length. A byte is
    // flagged while a text mark or a colour group is open.
    auto emit = [&](std::string_view s) {
        out.text += s;
        out.marked.insert(out.marked.end(), s.size(), static_cast<char>(text_marks > 0 || groups > 0));
    };
    std::size_t i = 0;
    while (i < a.size()) {
        const auto rest = a.substr(i);
        if (rest.starts_with(kTextOpen) || rest.starts_with(kHeadingOpen)) {
            i += rest.starts_with(kTextOpen) ? kTextOpen.size() : kHeadingOpen.size();
            // The mark's opening brace is already consumed, so the 1 tells the matching close to
            // vanish too. "\textcolor{red}{a {b}}" becomes "a {b}" with all five bytes flagged,
            // because the inner pair is stacked as 0 and kept.
            braces.push_back(1);
            ++text_marks;
            continue;
        }
        if (rest.starts_with(kGroupOpen)) {
            i += kGroupOpen.size();
            ++groups;
            continue;
        }
        if (rest.starts_with(kGroupClose)) {
            i += kGroupClose.size();
            if (a.substr(i).starts_with("{}")) i += 2;  // keeps the blank behind the close
            // Behind a fancyvrb end or a fragile frame's end the close stands on a line of its own.
            const std::string_view done = out.text;
            const auto last_line = done.substr(0, done.empty() ? 0 : done.size() - 1);
            const auto line = last_line.substr(last_line.rfind('\n') + 1);
            const bool own_line = line.starts_with("\\end{") && line.ends_with("}") && line != "\\end{verbatim}" &&
                                  line != "\\end{verbatim*}" && line != "\\end{lstlisting}" && line != "\\end{alltt}";
            // The newline before the close is dropped, since the one behind it will follow and
            // would leave an empty line. The flag goes with it to keep both sequences aligned.
            if (done.ends_with("Verbatim}\n") || (done.ends_with("}\n") && own_line)) {
                out.text.pop_back();
                out.marked.pop_back();
            }
            if (groups > 0) --groups;
            continue;
        }
        const char c = a[i];
        if (c == '\\' && rest.starts_with("\\begin{")) {
            const auto close = a.find('}', i);
            const auto name = close == std::string_view::npos ? std::string_view{} : a.substr(i + 7, close - i - 7);
            if (is_verbatim_like(name)) {
                const auto end = a.find("\\end{" + std::string(name) + "}", close);
                // The 6 covers "\end{" and "}" around the name. An environment that is never
                // closed is copied up to the end of the answer.
                const auto stop = end == std::string_view::npos ? a.size() : end + name.size() + 6;
                emit(a.substr(i, stop - i));
                i = stop;
                continue;
            }
        }
        // A letter behind "\verb" means a longer command such as "\verbatiminput"; any other
        // character is the delimiter, and the text up to its next occurrence is copied unread.
        if (c == '\\' && rest.starts_with("\\verb") && rest.size() > 5 && !lower(rest[5]) && !upper(rest[5])) {
            const auto close = a.find(rest[5], i + 6);
            const auto stop = close == std::string_view::npos ? a.size() : close + 1;
            emit(a.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (c == '\\') {
            // A URL's address is read with "%" and "#" as ordinary characters.
            bool address = false;
            for (const std::string_view url : {"\\url{", "\\href{", "\\nolinkurl{", "\\path{"}) {
                if (!rest.starts_with(url)) continue;
                const auto close = a.find('}', i + url.size());
                if (close != std::string_view::npos && a.substr(i, close - i).find('\n') == std::string_view::npos) {
                    emit(a.substr(i, close + 1 - i));
                    i = close + 1;
                    address = true;
                }
                break;
            }
            if (address) continue;
            // Copying the next character along keeps "\{", "\}" and "\%" away from the brace and
            // comment tests below. The minimum covers a backslash at the very end.
            emit(a.substr(i, std::min<std::size_t>(2, a.size() - i)));
            i += 2;
            continue;
        }
        if (c == '%') {
            const auto nl = a.find('\n', i);
            const auto stop = nl == std::string_view::npos ? a.size() : nl;
            // Braces inside a comment are copied without being counted, so they cannot close a
            // mark.
            emit(a.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (c == '{') braces.push_back(0);
        if (c == '}' && !braces.empty()) {
            const bool mark = braces.back() == 1;
            braces.pop_back();
            if (mark) {
                --text_marks;
                ++i;
                continue;
            }
        }
        emit(a.substr(i, 1));
        ++i;
    }
    return out;
}

std::vector<std::string> unmarked_sentences(const UnmarkedAnswer& answer, const std::vector<std::string>& sentences) {
    std::vector<std::string> out;
    for (const auto& s : sentences) {
        const auto at = answer.text.find(s);
        // A sentence that is missing from the answer counts as unmarked, just like one with a
        // single unflagged byte. Blanks are exempt, so marks may be split between words.
        bool marked = at != std::string::npos;
        for (std::size_t k = 0; marked && k < s.size(); ++k) {
            if (s[k] != ' ' && !answer.marked[at + k]) marked = false;
        }
        if (!marked) out.push_back(s);
    }
    return out;
}

}  // namespace quarn::bench
