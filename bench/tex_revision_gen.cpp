/*
 * Builds pseudo-random LaTeX text from a seed, and an edited second version of it. A Generator
 * first makes a vocabulary, then a list of blocks, which render turns into a complete document.
 * For a revision the same list is rendered, changed in place and rendered again, so the unchanged
 * blocks keep their exact text. Every random choice draws from one shared engine, so adding,
 * removing or reordering a draw changes all that is generated after it.
 */
#include "tex_revision_gen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quarn::bench {

namespace {

// Kinds other than Paragraph hold exactly one string, the finished LaTeX source, and render reads
// only that first one.
struct Block {
    enum class Kind { Paragraph, Section, Figure, Equation, Verbatim, List, Comment } kind;
    std::vector<std::string> sentences;  // paragraphs; one text for the others
};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {
        static const char* syllables[] = {"ka", "ri", "to", "men", "sol", "va", "qui", "der", "lo", "pha",
                                          "tri", "on", "ex", "ma", "ne", "sta", "gor", "lu", "bel", "zen"};
        for (int i = 0; i < 800; ++i) {
            std::string w;
            // One to three syllables per word. All are lower-case ASCII, which sentence relies on
            // for its capital letter. Repeated words stay in the vocabulary and are then drawn
            // more often.
            for (int s = 0, n = 1 + static_cast<int>(rng_() % 3); s < n; ++s) w += syllables[rng_() % 20];
            vocabulary_.push_back(w);
        }
    }

    // Stops after the first block that reaches the target, so the result can run over by part of a
    // block. The preamble is not counted, and a target of 0 gives no blocks.
    std::vector<Block> blocks(std::size_t bytes) {
        std::vector<Block> out;
        std::size_t size = 0;
        while (size < bytes) {
            out.push_back(block());
            for (const auto& s : out.back().sentences) size += s.size() + 1;
        }
        return out;
    }

    Block block() {
        const auto r = rng_() % 100;
        if (r < 70) return paragraph();
        // Every block that is not a paragraph uses up a number, even a list that prints none, so
        // labels are unique but can have gaps.
        const int id = n_++;
        // Doubled braces are literal in a format string: the words "ka" and "tri" with id 4 give
        // \section{ka tri}\label{sec:4}.
        if (r < 76) return {Block::Kind::Section, {fmt::format("\\section{{{} {}}}\\label{{sec:{}}}", word(), word(), id)}};
        if (r < 82) {
            return {Block::Kind::Figure,
                    {fmt::format("\\begin{{figure}}[htbp]\n\\centering\n\\includegraphics[width=0.8\\linewidth]{{img{}}}\n"
                                 "\\caption{{{} {} {}}}\n\\label{{fig:{}}}\n\\end{{figure}}",
                                 id, word(), word(), word(), id)}};
        }
        if (r < 88) {
            return {Block::Kind::Equation,
                    {fmt::format("\\begin{{equation}}\n{} = \\sum_{{i=1}}^{{{}}} x_i^{{{}}}\n\\label{{eq:{}}}\n\\end{{equation}}",
                                 word(), rng_() % 100, rng_() % 9, id)}};
        }
        if (r < 92) {
            return {Block::Kind::Verbatim,
                    {fmt::format("\\begin{{verbatim}}\nint {} = {}; // {}\n{}({});\n\\end{{verbatim}}", word(),
                                 rng_() % 1000, word(), word(), word())}};
        }
        if (r < 96) {
            std::string list = "\\begin{itemize}\n";
            for (int i = 0, n = 2 + static_cast<int>(rng_() % 4); i < n; ++i) list += "  \\item " + sentence() + "\n";
            return {Block::Kind::List, {list + "\\end{itemize}"}};
        }
        return {Block::Kind::Comment, {"% " + word() + " " + word() + " TODO " + word()}};
    }

    Block paragraph() {
        Block b{Block::Kind::Paragraph, {}};
        for (int i = 0, n = 3 + static_cast<int>(rng_() % 6); i < n; ++i) b.sentences.push_back(sentence());
        return b;
    }

    std::string sentence() {
        std::string s = word();
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
        // Adds 8 to 25 items to the first word: about 4% citations, 2% references, 2% formulas, 1%
        // bold words, the rest plain. None contains a space, so edit can treat each as one word.
        for (int i = 0, n = 8 + static_cast<int>(rng_() % 18); i < n; ++i) {
            const auto r = rng_() % 100;
            s += ' ';
            if (r < 4) {
                s += fmt::format("\\cite{{key{}}}", rng_() % 300);
            } else if (r < 6) {
                s += fmt::format("\\ref{{fig:{}}}", rng_() % 200);
            } else if (r < 8) {
                s += fmt::format("$x_{{{}}}$", rng_() % 10);
            } else if (r < 9) {
                s += fmt::format("\\textbf{{{}}}", word());
            } else {
                s += word();
            }
        }
        s += rng_() % 10 == 0 ? "?" : ".";
        return s;
    }

    // A revision: word edits in about 5% of the sentences, new paragraphs,
    // and paragraphs moved to another place.
    void revise(std::vector<Block>& doc) {
        for (auto& b : doc) {
            if (b.kind != Block::Kind::Paragraph) continue;
            for (auto& s : b.sentences) {
                if (rng_() % 100 >= 5) continue;
                edit(s);
            }
        }
        // Taken before the insertions, so both loops scale with the original length: 250 blocks
        // give 3 new paragraphs and 2 moves. The + 1 makes at least one of each, even for a short
        // document.
        const std::size_t count = doc.size();
        for (std::size_t k = 0; k < count / 100 + 1; ++k) {
            doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(rng_() % (doc.size() + 1)), paragraph());
        }
        for (std::size_t k = 0; k < count / 200 + 1; ++k) {
            const auto from = rng_() % doc.size();
            // Copied out before the erase destroys it. Any kind of block can be picked, and the
            // new position is drawn from the shortened list, its end included.
            Block moved = doc[from];
            doc.erase(doc.begin() + static_cast<std::ptrdiff_t>(from));
            doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(rng_() % (doc.size() + 1)), std::move(moved));
        }
    }

    static std::string render(const std::vector<Block>& doc) {
        std::string out = "\\documentclass{article}\n\\usepackage{graphicx}\n\\usepackage{amsmath}\n\\begin{document}\n\n";
        for (const auto& b : doc) {
            if (b.kind == Block::Kind::Paragraph) {
                for (std::size_t i = 0; i < b.sentences.size(); ++i) {
                    out += b.sentences[i];
                    // A line break after every third sentence wraps the source without ending the
                    // paragraph; only the blank line after the loop does that.
                    out += i % 3 == 2 ? "\n" : " ";
                }
                out += "\n\n";
            } else {
                out += b.sentences.front();
                out += "\n\n";
            }
        }
        out += "\\end{document}\n";
        return out;
    }

private:
    const std::string& word() { return vocabulary_[rng_() % vocabulary_.size()]; }

    void edit(std::string& s) {
        // Picks the first space at or after a random offset, else the first in the sentence; a
        // sentence without spaces stays as it is.
        auto at = s.find(' ', rng_() % s.size());
        if (at == std::string::npos) at = s.find(' ');
        if (at == std::string::npos) return;
        switch (rng_() % 3) {
            case 0: s.insert(at, " " + word()); break;
            case 1: {
                // The word to replace must have a space after it, so the last word and its full
                // stop stay. In "Ka rito men." with at = 2, end is 7 and "rito" is exchanged.
                const auto end = s.find(' ', at + 1);
                if (end != std::string::npos) s.replace(at + 1, end - at - 1, word());
                break;
            }
            default: {
                const auto end = s.find(' ', at + 1);
                // Removes the word with the space before it, so "Ka rito men." becomes "Ka men."
                // with single spacing.
                if (end != std::string::npos) s.erase(at, end - at);
                break;
            }
        }
    }

    std::mt19937 rng_;
    std::vector<std::string> vocabulary_;
    int n_ = 0;
};

}  // namespace

std::string generate_document(std::size_t bytes, std::uint32_t seed) {
    Generator g(seed);
    return Generator::render(g.blocks(bytes));
}

RevisionPair generate_revision(std::size_t bytes, std::uint32_t seed) {
    Generator g(seed);
    auto doc = g.blocks(bytes);
    RevisionPair out;
    // Must come before revise, which overwrites doc. Up to here the draws match generate_document,
    // so the old text equals its result for the same size and seed.
    out.old_text = Generator::render(doc);
    g.revise(doc);
    out.new_text = Generator::render(doc);
    return out;
}

}  // namespace quarn::bench
