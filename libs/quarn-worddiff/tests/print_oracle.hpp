#pragma once

// What a reader sees of a marked document, compared with what the new
// document prints. Both are built with the document's own engine (Debian's
// TeX Live); then every page, every word (pdftotext), the fonts each word is
// set in (pdftohtml's runs, whose colour is left out) and each word's box
// (within a point) must agree, and the answer's log may hold no error and no
// group left open that the new document's log does not hold. A mark may
// change colours only.

#include <cstddef>
#include <filesystem>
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

// The faults as one text for a test's message.
std::string describe(const std::vector<std::string>& faults);

// The lines of a text, without their line feeds.
std::vector<std::string_view> lines_of(std::string_view text);

// A test's verdict on one case: its faults fail the test, unless the case is
// listed as still failing; a listed case must still fail (its faults are
// printed), so that such a list only shrinks.
void expect_no_faults(const std::vector<std::string>& faults, bool listed_as_failing, std::string_view answer);

}  // namespace quarn::worddiff::oracle
