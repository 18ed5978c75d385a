#pragma once

// What a reader sees of a marked document, compared with what the new
// document prints. Both are built with the document's own engine (Debian's
// TeX Live); then every page, every word (pdftotext), the fonts each word is
// set in (pdftohtml's runs, whose colour is left out) and each word's box
// (within a point) must agree, and the answer's log may hold no error and no
// group left open that the new document's log does not hold. A mark may
// change colours only.

#include "book_revision.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::worddiff::oracle {

struct Word {
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<std::string> fonts;  // base font and size of each run the word lies in, left to right
};

// One build: its pages' words and what its log says went wrong.
struct Printed {
    bool pdf = false;                       // a PDF came out
    std::vector<std::vector<Word>> pages;
    std::vector<std::string> errors;        // the log's "! ..." lines
    std::vector<std::string> open_groups;   // the log's "(\end occurred ...)" notes, line numbers left out
};

// Builds `tex` (a file in `dir`) with `engine`, again while the log asks for
// another run (at most three runs), and reads what it prints.
Printed print(const std::string& engine, const std::filesystem::path& dir, const std::string& tex);

// Every way `got` prints other than `want`, most telling first; empty when
// they agree. Of changed words, fonts and places, at most `limit` each are
// listed.
std::vector<std::string> differences(const Printed& want, const Printed& got, std::size_t limit = 8);

struct Verdict {
    bool new_builds = false;          // the new document gives a PDF without errors
    std::vector<std::string> faults;  // empty: the answer prints the new document
};

// Writes the new document and the answer into `dir` (beside whatever files
// are already there), builds both and compares them.
Verdict check_answer(const std::string& engine, const std::filesystem::path& dir, std::string_view new_text,
                     std::string_view answer);

// A stretch [from, to) of bytes of a document.
struct Span {
    std::size_t from = 0;
    std::size_t to = 0;
};

// Whether a change shows in the answer's source (`unmarked` is the answer
// without its marks): a byte of what changed in the new document that is not
// white space stands in a mark, a note of the old ("%DIFDELCMD < ") or the
// new source ("%DIFADDCMD > ") spans the change, or the old text stands in a
// comment line that the new document lacks (the old statement kept beside
// the new one). The change replaced `in_old` of the old document by `in_new`
// of the new one; of several places where the new text around it is found in
// the answer, the nearest to it counts.
bool change_shows(std::string_view answer, const fixture::UnmarkedAnswer& unmarked, std::string_view old_text,
                  std::string_view new_text, Span in_old, Span in_new);

// The same for two documents that differ in one place.
bool change_shows(std::string_view answer, std::string_view old_text, std::string_view new_text);

// The faults as one text for a test's message.
std::string describe(const std::vector<std::string>& faults);

// The lines of a text, without their line feeds.
std::vector<std::string_view> lines_of(std::string_view text);

// The kinds of fault: how an answer prints other than the new document, or
// (Unshown) hides a change from its reader.
enum class Fault { NoPdf, LogError, OpenGroup, Pages, Words, Fonts, Places, Unshown, Other };
using Faults = std::set<Fault>;

// A fault of the kind Unshown, as a test adds it.
inline constexpr std::string_view kChangeShowsNowhere = "the change shows nowhere in the answer";

// Cases still failing, each with the kinds of its faults.
using StillFailing = std::map<std::string, Faults, std::less<>>;

// The kinds of fault `name` is listed with (none: not listed).
Faults listed(const StillFailing& list, std::string_view name);

// The kinds of the faults listed.
Faults kinds_of(const std::vector<std::string>& faults);

// A test's verdict on one case: its faults fail the test, unless the case is
// listed as still failing with exactly these kinds of fault (`kinds_listed`; empty:
// not listed). A listed case whose faults are gone, or are of other kinds
// than listed, fails as well, so that such a list only shrinks and stays
// true.
void expect_faults(const std::vector<std::string>& faults, const Faults& kinds_listed, std::string_view answer);

}  // namespace quarn::worddiff::oracle
