/*
 * Tests for the step that flattens a LaTeX body: known commands and environments become plain keys
 * in the text, other source is carried over, and each replacement is recorded with its place in
 * both strings. Where success is expected, extract_ok usually runs extract_tokens and then
 * check_positions, so a wrong offset fails the test even if the text is right. Tests of errors,
 * shared counters and deep nesting call extract_tokens directly. The last test compares the white
 * space pattern with ICU over the Unicode range.
 */
#include "quarn_worddiff/extract.hpp"

#include "quarn_common/text.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unicode/uchar.h>

using namespace quarn::worddiff;
using namespace quarn::tex_model;

namespace {

// Every recorded position must point at what it claims.
void check_positions(std::string_view body, const ExtractedText& x) {
    // Fatal, because the loop indexes occurrences by a position in keys. It leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(x.keys.size(), x.occurrences.size());
    for (std::size_t k = 0; k < x.keys.size(); ++k) {
        const auto& o = x.occurrences[k];
        EXPECT_EQ(x.keys[k], o.item.key);
        // Ends are exclusive, and the two ranges index different strings. In "See
        // \label{sec:intro}" the key labelsec_intro fills 4 to 18 of the text, its source 4 to 21
        // of the body.
        EXPECT_EQ(x.text.substr(o.text_start, o.text_end - o.text_start), o.item.key);
        EXPECT_EQ(body.substr(o.item.start, o.item.end - o.item.start), o.item.source);
    }
    for (const auto& r : x.copied) {
        EXPECT_EQ(x.text.substr(r.text_start, r.length), body.substr(r.source_start, r.length));
        // A copied run has the same length on both sides, so one shift holds throughout it. The
        // last byte is asked for, since the offset after it no longer belongs to the run.
        EXPECT_EQ(x.source_offset_of(r.text_start + r.length - 1), r.source_start + r.length - 1);
        EXPECT_EQ(x.text_offset_of(r.source_start), r.text_start);
    }
}

// Returns an empty result after a recorded failure, because gtest's ASSERT macros cannot be used
// in a function that returns a value.
ExtractedText extract_ok(std::string_view body) {
    auto x = extract_tokens(body);
    EXPECT_TRUE(x) << (x ? "" : x.error().text());
    if (!x) return {};
    check_positions(body, *x);
    // The move is explicit because *x is an lvalue inside the wrapper and would otherwise be
    // copied.
    return std::move(*x);
}

// A key is the command name followed by its brace arguments, with punctuation and blanks turned
// into underscores: \cite[p.~3][x]{a,b}{c} gives citea_b_c. Brackets before the first brace are
// dropped, while one behind the braces stays as text. A blank before the brace ends the command,
// so "\ref {x}" yields just ref.
TEST(ExtractTokens, FlattenedTextTable) {
    struct Case {
        std::string body, text;
        std::vector<std::string> keys;
    };
    // Environments are numbered per name, with figure and figure* sharing one count. abstract and
    // quote instead keep their begin and end, each set off by a line break, and have their content
    // flattened.
    const Case cases[] = {
        {"No commands here, 中文.\n", "No commands here, 中文.\n", {}},
        {"See \\label{sec:intro} and \\textbf{bold}.", "See labelsec_intro and \\textbf{bold}.", {"labelsec_intro"}},
        {"\\ref {x}", "ref {x}", {"ref"}},
        {"\\cite{a}[b]", "citea[b]", {"citea"}},
        {"\\cite[p.~3][x]{a,b}{c}", "citea_b_c", {"citea_b_c"}},
        {"\\section*[short]{Long title} text", "sectionLong_title text", {"sectionLong_title"}},
        {"\\citeyearpar{a} \\nocite{b}", "\\citeyearpar{a} \\nocite{b}", {}},
        {"\\begin{itemize}\\item a\\end{itemize}\\begin{itemize}\\item b\\end{itemize}", "itemize001itemize002",
         {"itemize001", "itemize002"}},
        {"\\begin{abstract}  Text \\cite{a} \\end{abstract}", "\\begin{abstract}\nText citea\n\\end{abstract}",
         {"citea"}},
        {"\\begin{abstract}\r\nText\r\n\\end{abstract}", "\\begin{abstract}\nText\n\\end{abstract}", {}},
        {"\\begin{quote}[x] \\begin{itemize}\\end{itemize}\\end{quote}after\\begin{itemize}\\end{itemize}",
         "\\begin{quote}[x]\nitemize001\n\\end{quote}afteritemize002", {"itemize001", "itemize002"}},
        {"\\begin{figure}[htbp]x\\end{figure}\\begin{figure*}y\\end{figure*}", "figure001figure002",
         {"figure001", "figure002"}},
        {"\\end{itemize} stray \\", "\\end{itemize} stray \\", {}},
    };
    for (const auto& c : cases) {
        const auto x = extract_ok(c.body);
        EXPECT_EQ(x.text, c.text) << c.body;
        EXPECT_EQ(x.keys, c.keys) << c.body;
    }
}

TEST(ExtractTokens, ItemsOfEnvironments) {
    const std::string body =
        "Intro\n\\begin{figure}[htbp]\n\\centering\n\\caption{ A plot }\n\\end{figure}\n"
        "\\begin{itemize}\n  \\item One\n  \\item Two\n\\end{itemize}\n";
    const auto x = extract_ok(body);
    EXPECT_EQ(x.text, "Intro\nfigure001\nitemize001\n");
    const auto& fig = x.items.at("figure001");
    EXPECT_EQ(fig.name, "figure");
    EXPECT_TRUE(fig.is_environment);
    EXPECT_NE(fig.source.find("[htbp]"), std::string::npos);
    EXPECT_EQ(fig.caption, "A plot");
    EXPECT_EQ(fig.summary, "A plot");
    const auto& list = x.items.at("itemize001");
    EXPECT_EQ(list.source, "\\begin{itemize}\n  \\item One\n  \\item Two\n\\end{itemize}");
    // Without a caption the list's body serves as summary, each run of line breaks and blanks
    // reduced to one blank.
    EXPECT_EQ(list.summary, "\\item One \\item Two");
    EXPECT_EQ(list.caption, std::nullopt);
}

// A figure without a usable caption has no summary, whereas an equation or a list falls back to
// its body. \section{A}{B} takes both arguments into its key but only the last into its summary.
TEST(ExtractTokens, CaptionsAndSummaries) {
    struct Case {
        std::string body, key;
        std::optional<std::string> caption, summary;
    };
    const Case cases[] = {
        // Unicode white space between the command and its brace.
        {"\\begin{table}\\caption\u3000{Wide}\\end{table}", "table001", "Wide", "Wide"},
        {"\\begin{figure}\\caption*{Star}\\end{figure}", "figure001", "Star", "Star"},
        // A short title in brackets does not match; a later caption does.
        {"\\begin{figure}\\caption[s]{Long}\\end{figure}", "figure001", std::nullopt, std::nullopt},
        {"\\begin{figure}\\caption[s]{Long}\\caption{B {x}}\\end{figure}", "figure001", "B {x}", "B {x}"},
        {"\\begin{figure}\\captionof{x}\\end{figure}", "figure001", std::nullopt, std::nullopt},
        {"\\begin{equation}\n a  =\n b \\end{equation}", "equation001", std::nullopt, "a = b"},
        {"\\begin{center}x\\end{center}", "center001", std::nullopt, std::nullopt},
        {"\\begin{itemize}\\end{itemize}", "itemize001", std::nullopt, std::nullopt},
        {"\\section{A}{B}", "sectionA_B", std::nullopt, "B"},
    };
    for (const auto& c : cases) {
        const auto x = extract_ok(c.body);
        // Stops here if the key is missing, as at() below would throw.
        ASSERT_EQ(x.items.count(c.key), 1u) << c.body << " -> " << x.text;
        EXPECT_EQ(x.items.at(c.key).caption, c.caption) << c.body;
        EXPECT_EQ(x.items.at(c.key).summary, c.summary) << c.body;
    }
    std::string long_list = "\\begin{enumerate}";
    for (int i = 0; i < 100; ++i) long_list += " \\item x";
    long_list += "\\end{enumerate}";
    // The body is 100 times 8 characters, far over the limit, so the summary is cut to exactly
    // 200.
    EXPECT_EQ(extract_ok(long_list).items.at("enumerate001").summary->size(), 200u);
}

// Chinese titles add nothing to a key and bracket arguments are dropped, so different constructs
// end up with the same key.
TEST(ExtractTokens, RepeatedKeysKeepEveryOccurrence) {
    const std::string body = "\\section{引言}\nA \\cite[p.~3]{a}.\n\\section{方法}\nB \\cite{a}.\n";
    const auto x = extract_ok(body);
    EXPECT_EQ(x.text, "section\nA citea.\nsection\nB citea.\n");
    EXPECT_EQ(x.keys, (std::vector<std::string>{"section", "citea", "section", "citea"}));
    // The map keeps the last construct of a key; the occurrences keep each one.
    EXPECT_EQ(x.items.at("section").source, "\\section{方法}");
    EXPECT_EQ(x.items.at("citea").source, "\\cite{a}");
    ASSERT_EQ(x.occurrences.size(), 4u);
    EXPECT_EQ(x.occurrences[0].item.source, "\\section{引言}");
    EXPECT_EQ(x.occurrences[0].item.summary, "引言");
    EXPECT_EQ(x.occurrences[1].item.source, "\\cite[p.~3]{a}");
    EXPECT_EQ(x.occurrences[2].item.source, "\\section{方法}");
    EXPECT_EQ(x.occurrences[3].item.source, "\\cite{a}");
    // "section" and its line break take 8 characters and "A " two more, so the first citea starts
    // at 10.
    EXPECT_EQ(x.occurrences[1].text_start, 10u);
}

// Offsets found inside nested environments must still count from the start of the whole body;
// check_positions would fail if they counted from the inner content.
TEST(ExtractTokens, NestedTextEnvironmentsKeepBodyCoordinates) {
    const std::string body = "x\n\\begin{abstract}\n  See \\ref{a}.\n  \\begin{quote} \\begin{quote}q\\end{quote} "
                             "\\label{b}\\end{quote}\n\\end{abstract}\n";
    const auto x = extract_ok(body);
    EXPECT_EQ(x.text, "x\n\\begin{abstract}\nSee refa.\n  \\begin{quote}\n\\begin{quote}\nq\n\\end{quote} "
                      "labelb\n\\end{quote}\n\\end{abstract}\n");
    ASSERT_EQ(x.occurrences.size(), 2u);
    EXPECT_EQ(x.occurrences[1].item.source, "\\label{b}");
}

// The limit applies to the argument part alone: 80 letters become 60, and with "ref" the key has
// 63.
TEST(ExtractTokens, SlugIsCutAtSixtyCharacters) {
    const std::string arg(80, 'k');
    const auto x = extract_ok("\\ref{" + arg + "}");
    EXPECT_EQ(x.text, "ref" + std::string(60, 'k'));
}

TEST(ExtractTokens, UnclosedEnvironmentIsAParseError) {
    struct Case {
        std::string body, message;
    };
    const Case cases[] = {
        {"a\n\\begin{figure}\nx\n", "unclosed environment `figure` near line 2 (missing \\end{figure})"},
        {"\\begin{quote}\n\\begin{quote}\\end{quote}", "unclosed environment `quote` near line 1 (missing \\end{quote})"},
        // Inside a text environment the line counts from its content.
        {"\n\n\\begin{abstract}\nx\n\\begin{table}\n\\end{abstract}",
         "unclosed environment `table` near line 3 (missing \\end{table})"},
    };
    for (const auto& c : cases) {
        const auto x = extract_tokens(c.body);
        ASSERT_FALSE(x) << c.body;
        EXPECT_EQ(x.error().kind, DiffErrorKind::Parse);
        EXPECT_EQ(x.error().message, c.message);
        EXPECT_EQ(x.error().text(), "LaTeX parse error: " + c.message);
    }
}

TEST(ExtractTokens, CountersContinueIntoTextEnvironmentsAndAcrossCalls) {
    KeyCounters counters;
    auto a = extract_tokens("\\begin{abstract}\\begin{table}\\end{table}\\end{abstract}\\begin{table}\\end{table}",
                            counters);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->keys, (std::vector<std::string>{"table001", "table002"}));
    // The caller's map holds the last number given out, including the one used inside the
    // abstract.
    EXPECT_EQ(counters.at("table"), 2u);
}

TEST(ExtractTokens, DeepNestingDoesNotExhaustTheStack) {
    std::string body;
    for (int i = 0; i < 5000; ++i) body += "\\begin{quote}";
    body += "deep \\ref{x}";
    for (int i = 0; i < 5000; ++i) body += "\\end{quote}";
    const auto x = extract_tokens(body);
    ASSERT_TRUE(x);
    // quote normally keeps its begin and end, so a numbered quote key shows that nesting beyond
    // some depth is replaced whole instead of being descended into.
    EXPECT_NE(x->text.find("quote001"), std::string::npos);
}

TEST(WhiteSpaceClass, MatchesTheUnicodeProperty) {
    std::string all, expected;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string enc;
        if (c < 0x80) {
            enc.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            enc = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            // For example, U+3000 becomes the bytes E3 80 80.
            enc = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            enc = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                   static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        all += enc;
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) expected += enc;
    }
    RE2 re{QUARN_RE_WHITE_SPACE};
    ASSERT_TRUE(re.ok());
    // A white space character the pattern misses stays in the string, and one it wrongly matches
    // disappears; either makes the strings differ.
    RE2::GlobalReplace(&all, re, "");
    // Compared as a bool so that a failure does not print two strings of several megabytes.
    EXPECT_TRUE(all == expected);
}

}  // namespace
