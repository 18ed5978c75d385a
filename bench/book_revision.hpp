#pragma once

// Revisions of a real book for the comparison: a LaTeX manual shipped with
// Debian's TeX Live documentation (written by people who never saw this
// engine) gets new sentences inserted at seeded random places in its prose,
// and a marked answer can be checked for whether every one of them came back
// inside a red mark.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::bench {

// The real books this machine has (TeX Live documentation sources of about
// 1 MB each), in order of preference.
std::vector<std::filesystem::path> real_book_paths();

// A gzip-compressed LaTeX file, decompressed; none when it cannot be read.
std::optional<std::string> read_gzip_text(const std::filesystem::path& path);

struct BookRevision {
    std::string old_text;
    std::string new_text;
    std::vector<std::string> inserted;  // every inserted sentence, as written into new_text
};

// `count` new sentences, made of the book's own words (some with a control
// space such as "e.g.\ " or an inline formula), inserted at seeded random
// places in the prose of the body: behind a sentence end inside a line, or as
// a paragraph of their own. Verbatim-like and other non-prose environments
// are left alone.
BookRevision revise_book(std::string_view book, std::uint32_t seed, std::size_t count);

// A marked answer without the marks the comparison engine writes (the text
// form "\textcolor{red}{...}", the heading form "\textcolor[RGB]{255,0,0}{...}"
// and the group form "\begingroup\color{red}...\color{black}\endgroup"), with,
// for each byte, whether it stood inside a mark. The "\usepackage{xcolor}"
// line the engine adds is left in the text.
struct UnmarkedAnswer {
    std::string text;
    std::vector<char> marked;
};
UnmarkedAnswer strip_marks(std::string_view answer);

// The inserted sentences that do not come back wholly marked: a sentence is
// marked when it occurs in the unmarked text and every byte of it that is not
// white space stood inside a mark.
std::vector<std::string> unmarked_sentences(const UnmarkedAnswer& answer, const std::vector<std::string>& sentences);

}  // namespace quarn::bench
