/*
 * Prints LaTeX documents with a TeX engine and compares the results: words, their fonts and
 * places, log errors and groups left open. `check_answer` prints the new document first and the
 * marked answer second, and `differences` turns the two results into sentences. `change_shows`
 * works from the texts alone and tells whether a change can be seen in the answer. `kinds_of`
 * sorts the sentences into kinds by their wording, so a message changed in `differences` must be
 * changed there too. `expect_faults` then holds those kinds against the ones listed for a case
 * still failing.
 */
#include "print_oracle.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/process.hpp"
#include "quarn_test/files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace quarn::worddiff::oracle {
namespace {

// Gives nothing when the program cannot be run or does not end with success; the two PDF readers
// below then return no pages.
std::optional<std::string> captured(const std::string& program, std::vector<std::string> args) {
    proc::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.time_limit = std::chrono::minutes(2);
    const auto run = proc::run_captured(cmd);
    if (!run || !run->status.success()) return std::nullopt;
    return run->out;
}

// The value of attribute `name` in the tag `tag` ("" when it has none).
std::string attribute(std::string_view tag, std::string_view name) {
    // The leading space makes the name start an attribute, so asking for `top` does not match the
    // tail of a longer name ending in `top`.
    const std::string key = std::string(" ") + std::string(name) + "=\"";
    const auto at = tag.find(key);
    if (at == std::string_view::npos) return {};
    const auto from = at + key.size();
    const auto to = tag.find('"', from);
    // Without a closing quote the value runs to the end of the tag.
    return std::string(tag.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
}

// A missing attribute reads as 0, since `strtod` finds no number in the empty string.
double number(std::string_view tag, std::string_view name) { return std::strtod(attribute(tag, name).c_str(), nullptr); }

std::string unescaped(std::string_view s) {
    static const std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}};
    std::string out;
    // One pass from left to right, and replaced text is not read again: `&amp;lt;` becomes `&lt;`,
    // not `<`. An entity outside the table is copied character by character.
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto& [entity, text] : kEntities) {
            if (s.substr(i).starts_with(entity)) {
                out += text;
                i += entity.size();
                done = true;
                break;
            }
        }
        if (!done) out.push_back(s[i++]);
    }
    return out;
}

// pdftotext -bbox: the words of every page with their boxes.
std::vector<std::vector<Word>> words_of(const fs::path& pdf) {
    std::vector<std::vector<Word>> pages;
    const auto html = captured("pdftotext", {"-bbox", "-enc", "UTF-8", pdf.string(), "-"});
    if (!html) return pages;
    for (const auto line : lines_of(*html)) {
        const auto tag = line.find('<');
        if (tag == std::string_view::npos) continue;
        const auto rest = line.substr(tag);
        if (rest.starts_with("<page ")) {
            // A page is added even when it holds no words, so that page numbers stay in step with
            // those of `runs_of`.
            pages.emplace_back();
        } else if (rest.starts_with("<word ") && !pages.empty()) {
            const auto open_end = rest.find('>');
            // The word's text lies between the first `>` and the last `</word>` of the line, so
            // one word per line is expected; a line without both is skipped.
            const auto close = rest.rfind("</word>");
            if (open_end == std::string_view::npos || close == std::string_view::npos || close < open_end) continue;
            const auto head = rest.substr(0, open_end);
            pages.back().push_back(Word{unescaped(rest.substr(open_end + 1, close - open_end - 1)),
                                        number(head, "xMin"), number(head, "yMin"), number(head, "xMax"),
                                        number(head, "yMax"),
                                        {}});
        }
    }
    return pages;
}

// Stores edges rather than width and height, so that overlaps with a word's box can be computed
// directly.
struct Run {
    double left, top, right, bottom;
    std::string font;
};

// pdftohtml -xml: the runs of text of every page, each in one font (its
// subset prefix and its colour left out).
std::vector<std::vector<Run>> runs_of(const fs::path& pdf) {
    std::vector<std::vector<Run>> pages;
    // Zoom 1 and unrounded coordinates keep the boxes on the same scale as those of pdftotext;
    // `give_fonts` compares the two without converting.
    const auto xml = captured("pdftohtml", {"-xml", "-i", "-q", "-nomerge", "-noroundcoord", "-zoom", "1",
                                            "-stdout", pdf.string()});
    if (!xml) return pages;
    // Lives across pages, because a later page may use a font id declared on an earlier one.
    std::map<std::string, std::string> fonts;
    for (const auto line : lines_of(*xml)) {
        const auto tag = line.find('<');
        if (tag == std::string_view::npos) continue;
        const auto rest = line.substr(tag);
        const auto head = rest.substr(0, rest.find('>'));
        if (rest.starts_with("<page ")) {
            pages.emplace_back();
        } else if (rest.starts_with("<fontspec ")) {
            auto family = attribute(head, "family");
            // A subset prefix is six characters and a plus: `ABCDEF+CMR10` becomes `CMR10`. The
            // prefix can differ between two PDFs, and left in place it would make the same font
            // look changed.
            if (const auto plus = family.find('+'); plus == 6) family.erase(0, 7);
            fonts[attribute(head, "id")] = family + " " + attribute(head, "size");
        } else if (rest.starts_with("<text ") && !pages.empty()) {
            const double left = number(head, "left"), top = number(head, "top");
            pages.back().push_back(Run{left, top, left + number(head, "width"), top + number(head, "height"),
                                       fonts[attribute(head, "font")]});
        }
    }
    return pages;
}

// Each word gets the fonts of the runs it overlaps, left to right.
void give_fonts(std::vector<std::vector<Word>>& pages, std::vector<std::vector<Run>> runs) {
    // Pages found by only one of the two tools are passed over; their words keep an empty font
    // list.
    for (std::size_t p = 0; p < pages.size() && p < runs.size(); ++p) {
        auto& page_runs = runs[p];
        // `Word::fonts` is compared in order later, so the runs must be visited from left to
        // right.
        std::stable_sort(page_runs.begin(), page_runs.end(), [](const Run& a, const Run& b) { return a.left < b.left; });
        for (auto& w : pages[p]) {
            for (const auto& r : page_runs) {
                // Overlap of two intervals, negative when they are apart: a word over 10–30 and a
                // run over 25–60 share 30 − 25 = 5.
                const double across = std::min(w.x1, r.right) - std::max(w.x0, r.left);
                const double down = std::min(w.y1, r.bottom) - std::max(w.y0, r.top);
                const double height = std::min(w.y1 - w.y0, r.bottom - r.top);
                // A run must share more than 0.1 across, so boxes that merely touch do not count,
                // and at least half the lower of the two heights, which keeps neighbouring lines
                // out. With heights 10 and 8 they must share 4.
                if (across <= 0.1 || down < 0.5 * height) continue;
                // Only a repeat right after itself is dropped: runs in fonts A, A, B, A give A, B,
                // A.
                if (w.fonts.empty() || w.fonts.back() != r.font) w.fonts.push_back(r.font);
            }
        }
    }
}

std::string without_newlines(std::string text) {
    std::erase(text, '\n');
    return text;
}

// The log's error lines and its notes on groups left open at the end.
void read_log(const std::string& log, Printed& out) {
    // Errors are taken from the log as it stands, since "! " counts only at the start of a line
    // and the joined text below has no line starts left.
    for (const auto line : lines_of(log)) {
        if (line.starts_with("! ")) out.errors.emplace_back(line);
    }
    // TeX breaks long log lines without adding anything: joined again, the
    // notes read whole.
    const auto joined = without_newlines(log);
    for (auto at = joined.find("(\\end occurred"); at != std::string::npos;
         at = joined.find("(\\end occurred", at + 1)) {
        auto note = joined.substr(at, joined.find(')', at) - at + 1);
        if (const auto on = note.find(" on line "); on != std::string::npos) {
            auto end = on + 9;
            while (end < note.size() && note[end] >= '0' && note[end] <= '9') ++end;
            note.replace(on, end - on, " on line N");
        }
        out.open_groups.push_back(std::move(note));
    }
}

// Searches the joined log, because a line break added by TeX may fall inside one of these phrases.
bool asks_for_another_run(const std::string& log) {
    const auto joined = without_newlines(log);
    return joined.find("Rerun to get") != std::string::npos || joined.find("may have changed. Rerun") != std::string::npos ||
           joined.find("Rerun LaTeX") != std::string::npos;
}

// Shows up to four words on each side, with the one at `at` in brackets: for 6, words 2 to 10.
// When `at` is the size of the list, as when one text ends early, the last four words come out
// with no brackets.
std::string context(const std::vector<Word>& words, std::size_t at) {
    std::string out;
    const std::size_t from = at < 4 ? 0 : at - 4;
    for (std::size_t i = from; i < words.size() && i < at + 5; ++i) {
        out += (i == at ? "[" + words[i].text + "]" : words[i].text) + " ";
    }
    return out;
}

std::string fonts_text(const Word& w) {
    std::string out;
    for (const auto& f : w.fonts) out += (out.empty() ? "" : ", ") + f;
    return "{" + out + "}";
}

// The multiset difference a − b.
std::vector<std::string> missing_from(std::vector<std::string> a, const std::vector<std::string>& b) {
    for (const auto& x : b) {
        // Takes out one copy for each entry of `b`: {x, x} less {x} leaves {x}, so an error that
        // appears once more than before is still reported.
        if (const auto it = std::find(a.begin(), a.end(), x); it != a.end()) a.erase(it);
    }
    return a;
}

// The largest shift of any of the four edges, so a word that only grows wider counts as moved even
// if its left edge stays.
double distance(const Word& a, const Word& b) {
    return std::max({std::fabs(a.x0 - b.x0), std::fabs(a.y0 - b.y0), std::fabs(a.x1 - b.x1), std::fabs(a.y1 - b.y1)});
}

// pdftotext reads a page's words in the order of their places; two words
// whose places differ by a rounding (a thousandth of a point) may come out
// the other way round. The answer's words in the new document's order, where
// each has a twin of its own near its place (the same text within 1 pt), or
// none.
std::optional<std::vector<Word>> in_order_of(const std::vector<Word>& want, const std::vector<Word>& got) {
    // The twins must pair off one to one, which unequal counts rule out.
    if (want.size() != got.size()) return std::nullopt;
    constexpr std::size_t kReach = 16;
    std::vector<bool> used(got.size(), false);
    std::vector<Word> out;
    out.reserve(got.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        std::optional<std::size_t> twin;
        // Looks at most 16 places to either side, so for word 20 at places 4 to 36. The bounds are
        // checked first because `k - kReach` would wrap around for small `k`.
        for (auto j = k < kReach ? 0 : k - kReach; j < got.size() && j <= k + kReach; ++j) {
            // `used` keeps a repeated word from taking the same twin twice. The first match in the
            // window is taken, not the nearest.
            if (!used[j] && got[j].text == want[k].text && distance(got[j], want[k]) <= 1.0) {
                twin = j;
                break;
            }
        }
        // One word without a twin gives up the whole reordering; the caller then compares the
        // words as printed and reports the difference there.
        if (!twin) return std::nullopt;
        used[*twin] = true;
        out.push_back(got[*twin]);
    }
    return out;
}

}  // namespace

// The results are views into `text`, which must outlive them. A newline at the end adds no empty
// last line: "a\nb\n" gives two lines, while "a\n\nb" gives three, the middle one empty.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// Runs the engine up to three times in `dir`, then reads the log of the last run and the PDF. The
// file's stem names all outputs, so two documents printed in one folder need different names.
Printed print(const std::string& engine, const fs::path& dir, const std::string& tex) {
    const auto stem = fs::path(tex).stem().string();
    proc::Command cmd;
    cmd.program = engine;
    // Nonstop mode makes TeX go on after an error instead of waiting for input.
    cmd.args = {"-interaction=nonstopmode", "-no-shell-escape", tex};
    cmd.cwd = dir;
    // TeX keeps its caches under HOME: inside the test's folder.
    cmd.env = {{"HOME", dir.string()}, {"TEXMFVAR", (dir / "texmf-var").string()}};
    cmd.time_limit = std::chrono::minutes(3);
    std::string log;
    for (int pass = 0; pass < 3; ++pass) {
        const auto run = proc::run_captured(cmd);
        log = quarn::test_support::read_file(dir / (stem + ".log")).value_or("");
        // An exit status that reports errors does not end the loop, since TeX may still have
        // written a PDF and a log worth reading. Only a run that could not be made or ran out of
        // time does.
        if (!run || run->status.timed_out) break;
        // The first pass writes these files and only the next one reads them in, so their presence
        // alone calls for a second pass, even if the log asks for none.
        const bool contents = pass == 0 && (fs::exists(dir / (stem + ".toc")) || fs::exists(dir / (stem + ".out")) ||
                                            fs::exists(dir / (stem + ".lof")) || fs::exists(dir / (stem + ".lot")));
        if (!contents && !asks_for_another_run(log)) break;
    }
    Printed out;
    read_log(log, out);
    const auto pdf = dir / (stem + ".pdf");
    out.pdf = fs::exists(pdf);
    // The log's errors and open groups are already filled in and are returned without pages.
    if (!out.pdf) return out;
    out.pages = words_of(pdf);
    // Needs the words in place first: it only adds fonts to them.
    give_fonts(out.pages, runs_of(pdf));
    return out;
}

// `want` is the new document and `got` the answer. The texts made here are matched by `kinds_of`.
std::vector<std::string> differences(const Printed& want, const Printed& got, std::size_t limit) {
    std::vector<std::string> out;
    if (!got.pdf) out.push_back("the answer gives no PDF");
    // Errors count in one direction only: one that the new document has as well, or that the
    // answer no longer has, is no fault. Open groups are compared both ways.
    for (const auto& e : missing_from(got.errors, want.errors)) out.push_back("new error in the log: " + e);
    for (const auto& g : missing_from(got.open_groups, want.open_groups)) out.push_back("group left open: " + g);
    for (const auto& g : missing_from(want.open_groups, got.open_groups)) out.push_back("group no longer open: " + g);
    if (!got.pdf) return out;
    // Different page counts do not end the comparison; the pages both have are still compared.
    if (got.pages.size() != want.pages.size()) {
        out.push_back(fmt::format("{} pages, the new document has {}", got.pages.size(), want.pages.size()));
    }
    // Changed words first, then fonts, then places: each kind up to the limit.
    std::vector<std::string> words, fonts, places;
    for (std::size_t p = 0; p < want.pages.size() && p < got.pages.size(); ++p) {
        const auto& a = want.pages[p];
        // Returns how many words match from the start of the page, which is also the index of the
        // first difference.
        const auto same_words = [&](const std::vector<Word>& b) {
            std::size_t i = 0;
            while (i < a.size() && i < b.size() && a[i].text == b[i].text) ++i;
            return i;
        };
        // Reordering is tried only when the words do not all match as printed, and a failed try
        // leaves the printed order in place.
        const auto reordered = same_words(got.pages[p]) < std::max(a.size(), got.pages[p].size())
                                   ? in_order_of(a, got.pages[p])
                                   : std::nullopt;
        const auto& b = reordered ? *reordered : got.pages[p];
        const auto i = same_words(b);
        if (i < a.size() || i < b.size()) {
            words.push_back(fmt::format("page {}: words differ at word {}: new: {}| answer: {}", p + 1, i + 1,
                                        context(a, i), context(b, i)));
            continue;  // what follows has moved with them
        }
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (a[k].fonts != b[k].fonts) {
                fonts.push_back(fmt::format("page {}: \"{}\" is set in {}, in the new document in {}: {}", p + 1,
                                            a[k].text, fonts_text(b[k]), fonts_text(a[k]), context(a, k)));
            }
            const double moved = distance(a[k], b[k]);
            // Shifts of up to 1 pt are accepted, the same bound as for a twin in `in_order_of`.
            if (moved > 1.0) {
                places.push_back(fmt::format("page {}: \"{}\" moved by {:.1f} pt ({:.1f},{:.1f} → {:.1f},{:.1f}): {}",
                                             p + 1, a[k].text, moved, a[k].x0, a[k].y0, b[k].x0, b[k].y0,
                                             context(a, k)));
            }
        }
    }
    for (auto* kind : {&words, &fonts, &places}) {
        // The limit holds for each kind by itself: 12 moved words with a limit of 5 give five
        // lines and "(7 more like these)".
        const auto shown = std::min(kind->size(), limit);
        out.insert(out.end(), kind->begin(), kind->begin() + static_cast<std::ptrdiff_t>(shown));
        if (kind->size() > shown) out.push_back(fmt::format("({} more like these)", kind->size() - shown));
    }
    return out;
}

// The new document is the yardstick: unless it gives a PDF with pages and no errors, `new_builds`
// is false and the answer is neither printed nor judged. Callers must look at that flag, because
// the fault list is empty then too.
Verdict check_answer(const std::string& engine, const fs::path& dir, std::string_view new_text, std::string_view answer) {
    Verdict v;
    if (!write_file_atomic(dir / "new.tex", new_text) || !write_file_atomic(dir / "marked.tex", answer)) {
        v.faults.push_back("cannot write the documents into " + dir.string());
        return v;
    }
    const auto want = print(engine, dir, "new.tex");
    v.new_builds = want.pdf && want.errors.empty() && !want.pages.empty();
    if (!v.new_builds) return v;
    v.faults = differences(want, print(engine, dir, "marked.tex"));
    return v;
}

namespace {

// Whether a note of the answer (`prefix` and a piece of `text`) shows the
// change [from, to) of that text: one of its lines, or the whole of a note
// over several lines (one statement's old or new form, its lines in a row),
// stands in `text` over the change; a piece spans an insertion (from == to)
// when it holds text on both its sides.
bool noted(std::string_view answer, std::string_view prefix, std::string_view text, Span change) {
    auto covers = [&](std::string_view piece) {
        // A blank piece would be found almost anywhere in the text and prove nothing.
        if (piece.find_first_not_of(" \t\n") == std::string_view::npos) return false;
        // Goes on through every place where the piece occurs, as the same line may stand in the
        // text several times and only one of them over the change.
        for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) {
            const auto end = at + piece.size();
            // For a change [10, 14) a piece over 8–15 counts. For an insertion at 10, 8–15 counts
            // as well, but 10–15 does not: it holds only what follows the insertion point.
            if (at <= change.from && end >= change.to &&
                (change.from < change.to || (at < change.from && end > change.from))) {
                return true;
            }
        }
        return false;
    };
    std::string run;  // the note's lines so far, joined
    bool in_note = false;
    for (const auto line : lines_of(answer)) {
        if (!line.starts_with(prefix)) {
            // Notes of a single line were tested when that line was read, so only joined ones are
            // tried here.
            if (in_note && run.find('\n') != std::string::npos && covers(run)) return true;
            run.clear();
            in_note = false;
            continue;
        }
        const auto piece = line.substr(prefix.size());
        if (covers(piece)) return true;
        // Puts back the line break between two lines of the note, so that `run` can match the
        // source. It depends on `in_note`, not on `run` being empty, because a note may begin with
        // an empty line.
        if (in_note) run += '\n';
        run += piece;
        in_note = true;
    }
    // A note that reaches the end of the answer has no later line to close it, so it is tested
    // here.
    return in_note && run.find('\n') != std::string::npos && covers(run);
}

}  // namespace

// A change counts as shown in one of three ways, tried in turn: a marked character within the new
// wording, a DIF note covering it, or a comment line of the answer that holds the old wording.
bool change_shows(std::string_view answer, const fixture::UnmarkedAnswer& u, std::string_view old_text,
                  std::string_view new_text, Span in_old, Span in_new) {
    const auto new_mid = new_text.substr(in_new.from, in_new.to - in_new.from);
    const auto old_mid = old_text.substr(in_old.from, in_old.to - in_old.from);
    // Takes up to 40 characters before the change to find its place in the unmarked answer: a
    // change at 100 is searched with the text from 60 on, one at 5 from the start.
    const std::size_t ctx = std::min<std::size_t>(in_new.from, 40);
    const auto around = new_text.substr(in_new.from - ctx, ctx + new_mid.size());
    std::size_t best = std::string::npos, best_distance = std::string::npos;
    for (auto at = u.text.find(around); at != std::string::npos; at = u.text.find(around, at + 1)) {
        const auto want = in_new.from - ctx;
        const auto distance = at > want ? at - want : want - at;
        // The passage may occur more than once; the occurrence nearest its place in the new text
        // is taken. `npos` is the largest value, so the first one found always replaces it.
        if (distance < best_distance) best = at, best_distance = distance;
    }
    if (best != std::string::npos) {
        // Skips the context, so marks on it do not count, nor do marks on white space. For a pure
        // deletion the range is empty and the answer depends on the checks below.
        for (std::size_t i = best + ctx; i < best + ctx + new_mid.size(); ++i) {
            if (u.marked[i] && !std::isspace(static_cast<unsigned char>(u.text[i]))) return true;
        }
    }
    // Deleted lines are looked up in the old text and added ones in the new, each with the span
    // for that text.
    if (noted(answer, "%DIFDELCMD < ", old_text, in_old) || noted(answer, "%DIFADDCMD > ", new_text, in_new)) {
        return true;
    }
    // A pure insertion has no old wording to look for, and an empty string would be found in any
    // line.
    if (old_mid.empty()) return false;
    // Comment lines the new document already has must not pass for a trace of the change.
    std::set<std::string_view> new_lines;
    for (const auto line : lines_of(new_text)) new_lines.insert(line);
    return std::ranges::any_of(lines_of(answer), [&](std::string_view line) {
        const auto first = line.find_first_not_of(" \t");
        return first != std::string_view::npos && line[first] == '%' && !new_lines.contains(line) &&
               line.find(old_mid) != std::string_view::npos;
    });
}

bool change_shows(std::string_view answer, std::string_view old_text, std::string_view new_text) {
    std::size_t p = 0;
    while (p < old_text.size() && p < new_text.size() && old_text[p] == new_text[p]) ++p;
    std::size_t s = 0;
    // The suffix may not run into the prefix already counted. For "aa" and "aaa" the prefix is 2
    // and no suffix is left, giving [2, 2) in the old text and [2, 3) in the new: an insertion.
    while (s < old_text.size() - p && s < new_text.size() - p &&
           old_text[old_text.size() - 1 - s] == new_text[new_text.size() - 1 - s]) {
        ++s;
    }
    return change_shows(answer, fixture::strip_marks(answer), old_text, new_text, Span{p, old_text.size() - s},
                        Span{p, new_text.size() - s});
}

std::string describe(const std::vector<std::string>& faults) {
    std::string out;
    for (const auto& f : faults) out += "  " + f + "\n";
    return out;
}

// A name that is not listed gives no kinds, which `expect_faults` takes as "must pass".
Faults listed(const StillFailing& list, std::string_view name) {
    const auto it = list.find(name);
    return it == list.end() ? Faults{} : it->second;
}

Faults kinds_of(const std::vector<std::string>& faults) {
    Faults out;
    // Carries the kind from one sentence to the next, so that a "more like these" line, which
    // names none, falls under the kind it follows.
    Fault last = Fault::Other;
    for (const auto& f : faults) {
        const std::string_view t = f;
        if (t == "the answer gives no PDF") {
            last = Fault::NoPdf;
        } else if (t.starts_with("new error in the log")) {
            last = Fault::LogError;
        } else if (t.starts_with("group left open") || t.starts_with("group no longer open")) {
            last = Fault::OpenGroup;
        } else if (t.find(" pages, the new document has ") != std::string_view::npos) {
            last = Fault::Pages;
        } else if (t.find(": words differ at word ") != std::string_view::npos) {
            last = Fault::Words;
        } else if (t.find("\" is set in {") != std::string_view::npos) {
            last = Fault::Fonts;
        } else if (t.find("\" moved by ") != std::string_view::npos) {
            last = Fault::Places;
        } else if (t == kChangeShowsNowhere) {
            last = Fault::Unshown;
        } else if (!(t.starts_with("(") && t.ends_with(" more like these)"))) {
            last = Fault::Other;  // a count of more belongs to the kind before it
        }
        out.insert(last);
    }
    return out;
}

namespace {

std::string kinds_text(const Faults& kinds) {
    // Indexed by the value of the enumerator, so the names must stay in the order of `Fault`.
    static constexpr std::string_view kNames[] = {"no PDF", "log error", "open group", "pages", "words",
                                                  "fonts",  "places",    "unshown",    "other"};
    std::string out;
    for (const auto k : kinds) out += (out.empty() ? "" : ", ") + std::string(kNames[static_cast<int>(k)]);
    return "{" + out + "}";
}

}  // namespace

// With no kinds listed, any fault fails the test. With kinds listed, the test passes only while
// the faults are of exactly those kinds: a case that has been mended or fails in another way must
// have its entry changed.
void expect_faults(const std::vector<std::string>& faults, const Faults& kinds_listed, std::string_view answer) {
    if (kinds_listed.empty()) {
        EXPECT_TRUE(faults.empty()) << describe(faults) << answer;
        return;
    }
    const auto kinds = kinds_of(faults);
    EXPECT_FALSE(faults.empty()) << "passes now: take it off the list of cases still failing";
    // No faults at all is already reported by the line before, so it is let through here to avoid
    // a second message.
    EXPECT_TRUE(faults.empty() || kinds == kinds_listed)
        << "listed as still failing with faults " << kinds_text(kinds_listed) << ", but has " << kinds_text(kinds)
        << ": the list must say what it does now\n"
        << describe(faults) << answer;
    std::cout << "still failing, as listed:\n" << describe(faults);
}

}  // namespace quarn::worddiff::oracle
