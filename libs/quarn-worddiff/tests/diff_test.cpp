/*
 * Checks how two texts are compared piece by piece, from paragraph-like units through sentences
 * down to words, and which byte ranges of the new text come out as changed. Most tests feed a
 * table of old and new texts to the paragraph comparison, and the shown helper turns the ranges
 * into short strings that can be compared with the expected list. The splitters and the sentence
 * comparison are also called directly, so that their boundary rules are fixed apart from the
 * alignment. Further tests hand in key spans, a weight function or other control settings, and
 * look at the old stretch and the narrow part a range carries.
 */
#include "quarn_worddiff/diff.hpp"

#include <gtest/gtest.h>

#include <tuple>

using namespace quarn::worddiff;
using namespace quarn::tex_model;

namespace {

// The ranges as "+text" (inserted) and "~text" (modified) of the new text.
std::vector<std::string> shown(std::string_view new_text, const std::vector<ChangeRange>& ranges) {
    std::vector<std::string> out;
    for (const auto& r : ranges) {
        // No reported range may be empty, and none may reach past the new text. These checks only
        // record a failure and let the loop go on, so the remaining ranges are still listed.
        EXPECT_LT(r.start, r.end);
        EXPECT_LE(r.end, new_text.size());
        // Any kind other than inserted is written as "~". Offsets count bytes, so a range that cut
        // a UTF-8 character in two would show up as a broken string.
        out.push_back((r.kind == ChangeKind::inserted ? "+" : "~") +
                      std::string(new_text.substr(r.start, r.end - r.start)));
    }
    return out;
}

// Deletions have no place in the new text, so a paragraph that is gone yields an empty list. An
// inserted unit is reported with its closing line break but without the blank line behind it,
// while text added inside a paired paragraph counts as modified. Neighbouring new words form one
// range: in "a X c d Y Z e." the second range is bytes 8 to 11, the blank between Y and Z
// included. Indentation and the number of leading blank lines make no difference.
TEST(DiffParagraphAligned, Table) {
    struct Case {
        const char* what;
        std::string old_text, new_text;
        std::vector<std::string> ranges;
    };
    const std::string nbsp = "\u00A0", ideo = "\u3000";
    const Case cases[] = {
        {"identical", "A b.\n\nC d.\n", "A b.\n\nC d.\n", {}},
        {"paragraph inserted", "One.\n\nThree.\n", "One.\n\nTwo new.\n\nThree.\n", {"+Two new.\n"}},
        {"paragraph deleted", "One.\n\nTwo.\n\nThree.\n", "One.\n\nThree.\n", {}},
        {"one word in two sentences", "The cat sat. It was red.\n", "The dog sat. It was red.\n", {"~dog"}},
        {"sentence gained by a one-sentence paragraph", "It was red.\n", "It was red. Then blue.\n",
         {"~Then blue."}},
        {"sentence inserted between two", "A one. B two. C three.\n", "A one. B two. New here. C three.\n",
         {"~ New here."}},
        {"words replaced and inserted", "a b c d e.\n", "a X c d Y Z e.\n", {"~X", "~Y Z"}},
        {"key word is its own unit", "Text before figure001 text after\n", "Text before figure001 changed after\n",
         {"~changed"}},
        {"blank around a key word forms no unit", "x\n\n  figure001  \n", "x\n\n  figure002  \n", {"~figure002"}},
        {"three replaced against five", "a1\n\nb1\n\nc1\n", "a2\n\nb2\n\nc2\n\nd2\n\ne2\n",
         {"~a2", "~b2", "~c2", "+d2\n", "+e2\n"}},
        {"no-break and ideographic spaces separate words", "a" + nbsp + "b" + ideo + "c\n",
         "a" + nbsp + "B" + ideo + "c\n", {"~B"}},
        {"CRLF paragraphs", "One.\r\n\r\nTwo.\r\n", "One.\r\n\r\nNew.\r\n\r\nTwo.\r\n", {"+New.\r\n"}},
        {"body starting with blank lines", "\n\nSame.\n", "\n\nSame.\n\nAdded.\n", {"+Added.\n"}},
        {"leading blank line differs", "\nSame.\n", "\n\n  Same.\n", {}},
        {"everything new", "", "Fresh text.\n", {"+Fresh text.\n"}},
        {"Chinese sentence", "中文句子。\n", "中文新句子。\n", {"~中文新句子。"}},
    };
    // Whole lists are compared, so the order of the ranges and their kinds are fixed along with
    // their text.
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.new_text, diff_paragraph_aligned(c.old_text, c.new_text)), c.ranges) << c.what;
    }
}

TEST(DiffParagraphAligned, AChangedPieceIsComparedWithItsOwnOldForm) {
    // A paragraph or sentence deleted or inserted beside a changed one: the
    // changed one is compared with the old one it shares its words with, not
    // with its neighbour by position, so only its real change is marked.
    struct Case {
        const char* what;
        std::string old_text, new_text;
        std::vector<std::string> ranges;
    };
    // In the first case the new paragraph shares "Angreifer" and "von" with the deleted one, but
    // six words with its real old form: Die, Angreifer, kamen, innerhalb, zehn and Stunden.
    // Pairing by position would pick the deleted paragraph and mark far more than "von". In the
    // last case no word is shared, yet the new paragraph still counts as modified, not inserted,
    // because it is paired with an old one.
    const Case cases[] = {
        {"paragraph deleted before a changed one",
         "Start.\n\nA copy: die Angreifer von dort, kurz.\n\nDie Angreifer kamen innerhalb klassischen zehn Stunden.\n\nEnd.\n",
         "Start.\n\nDie Angreifer kamen innerhalb von zehn Stunden.\n\nEnd.\n", {"~von"}},
        {"paragraph inserted before a changed one", "Start.\n\nThe cat sat on the mat.\n\nEnd.\n",
         "Start.\n\nA new paragraph on the way.\n\nThe dog sat on the mat.\n\nEnd.\n",
         {"+A new paragraph on the way.\n", "~dog"}},
        {"paragraph inserted between two changed ones", "A1 x y z.\n\nB1 p q r.\n",
         "A2 x y z.\n\nNew one here.\n\nB2 p q r.\n", {"~A2", "+New one here.\n", "~B2"}},
        {"paragraph deleted behind a changed one", "Start.\n\nThe cat sat.\n\nGone for good.\n\nEnd.\n",
         "Start.\n\nThe dog sat.\n\nEnd.\n", {"~dog"}},
        {"sentence deleted before a changed one",
         "Start here. A deleted sentence with the words. The cat sat on the mat. End here.\n",
         "Start here. The dog sat on the mat. End here.\n", {"~dog"}},
        {"sentence inserted before a changed one", "Start here. The cat sat on the mat. End here.\n",
         "Start here. Quite new words. The dog sat on the mat. End here.\n", {"~ Quite new words.", "~dog"}},
        {"nothing shared pairs in order", "Start.\n\na1 b1\n\nc1 d1\n\nEnd.\n", "Start.\n\na2 b2\n\nEnd.\n",
         {"~a2 b2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.new_text, diff_paragraph_aligned(c.old_text, c.new_text)), c.ranges) << c.what;
    }
}

// Lines holding only blanks or tabs separate units and belong to none, and a lone carriage return
// ends a line as a line feed does. The indent before "Next" is dropped, but the blanks on either
// side of the key word stay with the text next to it. "sectionx" does not split its unit, since
// one letter behind "section" is too few to make a key.
TEST(SplitDiffUnits, ParagraphsAndKeyWords) {
    const std::string text = "\n \t\nFirst line\nsecond line\n  \n\n   Next citeauthorkey here sectionx.\r\rLast";
    const auto units = split_diff_units(text);
    std::vector<std::string> got;
    for (const auto& u : units) {
        // The offsets refer to the whole input, not to the enclosing paragraph, so cutting the
        // input at them must give back the piece's own text.
        EXPECT_EQ(text.substr(u.start, u.end - u.start), u.text);
        got.emplace_back(u.text);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"First line\nsecond line\n", "Next ", "citeauthorkey",
                                             " here sectionx.\r", "Last"}));
}

// The rows fit two forms. In one, letters are followed by exactly three digits at the end:
// "fig001" passes, while "ab001" has too few letters, "figure1000" a digit too many and
// "figure001a" a letter behind. In the other, a known prefix is followed by at least two more
// characters: "refxy" passes and "refx" does not. Ordinary words such as "particular" and
// "referee" therefore count as keys too.
TEST(SplitDiffUnits, KeyWordRule) {
    const std::pair<const char*, bool> cases[] = {
        {"figure001", true}, {"fig001", true},     {"ab001", false},    {"figure1000", false},
        {"figure001a", false}, {"fig_001", false}, {"particular", true}, {"referee", true},
        {"chapters", false}, {"refx", false},      {"refxy", true},     {"citea", false},
        {"citeab", true},    {"labelsec_intro", true}, {"section", false}, {"Cref12", true},
    };
    for (const auto& [word, key] : cases) EXPECT_EQ(is_unit_key_word(word), key) << word;
}

// The white space behind an end mark opens the next sentence instead of closing the last, which is
// why the pieces begin with blanks. A carriage return behind the mark does not end a sentence, so
// "Ends here.\r\nNext." stays whole. Text without an end mark still forms a last piece, but blanks
// at the very end belong to no piece.
TEST(SplitSentences, EndMarksNeedABlankTabOrLineFeed) {
    auto texts = [](std::string_view t) {
        std::vector<std::string> out;
        for (const auto& s : split_sentences(t)) out.emplace_back(s.text);
        return out;
    };
    EXPECT_EQ(texts("A b. C d! E f? G"), (std::vector<std::string>{"A b.", " C d!", " E f?", " G"}));
    EXPECT_EQ(texts("e.g.x and 3.14 pi"), (std::vector<std::string>{"e.g.x and 3.14 pi"}));
    EXPECT_EQ(texts("Ends here.\r\nNext."), (std::vector<std::string>{"Ends here.\r\nNext."}));
    EXPECT_EQ(texts("One.\tTwo.\n   \nThree."), (std::vector<std::string>{"One.", "\tTwo.", "\n   \nThree."}));
    EXPECT_EQ(texts("Only.  .  "), (std::vector<std::string>{"Only.", "  ."}));
}

// The no-break space and the ideographic space separate words, but the zero-width space U+200B is
// not white space in Unicode and stays inside its word. In UTF-8 the separators take two and three
// bytes, so the third word covers bytes 8 to 13 although it has only three characters.
TEST(SplitWords, UnicodeWhiteSpace) {
    const std::string text = " a\u00A0b\u3000c\u200Bd\t\n";
    std::vector<std::string> got;
    for (const auto& w : split_words(text)) {
        EXPECT_EQ(text.substr(w.start, w.end - w.start), w.text);
        got.emplace_back(w.text);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c\u200Bd"}));
}

TEST(DiffSentencePair, RangesAreOffsetByTheBase) {
    // In "a x c y" the x lies at 2 to 3 and the y at 6 to 7; the base 100 is added to both ends.
    // The y has no old counterpart, yet it is modified, since it was added inside a sentence that
    // is being compared.
    const auto r = diff_sentence_pair("a b c", "a x c y", 100);
    EXPECT_EQ(r, (std::vector<ChangeRange>{{102, 103, ChangeKind::modified}, {106, 107, ChangeKind::modified}}));
}

TEST(DiffParagraphAligned, TheEnginesUnitsAreCutAtItsOwnKeysOnly) {
    // Ordinary words that look like keys ("partial", "reference") stay in their
    // sentence, so an inserted sentence holding them is changed whole; the
    // key the tokeniser wrote is a unit of its own.
    const std::string old_text = "A partial view.\nThe end citeabc here.\n";
    const std::string new_text = "A partial view. New particular reference works.\nThe end citeabd here.\n";
    // Key spans are half-open byte ranges, and 7 is the length of "citeabc".
    const KeySpans old_keys = {{old_text.find("citeabc"), old_text.find("citeabc") + 7}};
    const KeySpans new_keys = {{new_text.find("citeabd"), new_text.find("citeabd") + 7}};
    // The control holds only a pointer to this check, so the check has to outlive the call.
    const CancelCheck never;
    EXPECT_EQ(shown(new_text, diff_paragraph_aligned(old_text, new_text, old_keys, new_keys, AlignControl{&never, true})),
              (std::vector<std::string>{"~ New particular reference works.", "~citeabd"}));
    // With the spans given, the three units are everything before the key, the key, and the rest.
    // The rule of is_unit_key_word would accept "particular" and "reference" as keys as well and
    // cut the text there.
    EXPECT_EQ(split_diff_units(new_text, new_keys).size(), 3u);
}

TEST(DiffParagraphAligned, RangesRecordTheOldParagraphsTheyTookThePlaceOf) {
    // (old, new, each range's text with the old text it replaced): the old
    // paragraphs between the same unchanged neighbours; nothing for an
    // insertion between two unchanged paragraphs.
    const struct {
        const char* old_text;
        const char* new_text;
        std::vector<std::string> ranges;
    } cases[] = {
        {"Same.\n\nOne two.\n\nEnd.\n", "Same.\n\nOne three.\n\nEnd.\n", {"three. <- One two.\n"}},
        {"Same.\n\nEnd.\n", "Same.\n\nNew words.\n\nEnd.\n", {"New words.\n <- "}},
        // A paragraph split in two: the second part stood in the old paragraph.
        {"Same.\n\nFirst half. Second half.\n\nEnd.\n", "Same.\n\nFirst half.\n\nSecond half.\n\nEnd.\n",
         {"Second half.\n <- First half. Second half.\n"}},
        // Two changed paragraphs side by side share the stretch of both.
        {"Same.\n\nA b.\n\nC d.\n\nEnd.\n", "Same.\n\nA x.\n\nC y.\n\nEnd.\n",
         {"x. <- A b.\n\nC d.\n", "y. <- A b.\n\nC d.\n"}},
    };
    for (const auto& c : cases) {
        const std::string_view old_text = c.old_text, new_text = c.new_text;
        std::vector<std::string> got;
        // Both slices use the same half-open form, one into the new text and one into the old, and
        // a pure insertion has an empty old slice. Where two paragraphs changed side by side, both
        // ranges carry the same old stretch, bytes 7 to 18, with the blank line between the
        // paragraphs included.
        for (const auto& r : diff_paragraph_aligned(old_text, new_text)) {
            got.push_back(std::string(new_text.substr(r.start, r.end - r.start)) + " <- " +
                          std::string(old_text.substr(r.old_start, r.old_end - r.old_start)));
        }
        EXPECT_EQ(got, c.ranges) << c.new_text;
    }
}

// In the first case the deleted near copy shares "text", "with" and "100" with the new paragraph,
// while the real old form shares "The", "text", "with" and "here.". Four words beat three, so the
// second old paragraph is the partner and only "100" is marked, although that very word stood in
// the copy.
TEST(DiffParagraphAligned, UnequalReplacedRunsPairTheUnitsThatShareTheMostWords) {
    // (old, new, ranges): where one side of a replaced run has more units,
    // the pairs are the units most alike, in order; where nothing decides,
    // they are taken in order from the start.
    const struct {
        const char* old_text;
        const char* new_text;
        std::vector<std::string> ranges;
    } cases[] = {
        // A deleted near copy before the changed paragraph.
        {"Same.\n\nSome near copy of a text with 100 in it.\n\nThe text with 104 here.\n\nEnd.\n",
         "Same.\n\nThe text with 100 here.\n\nEnd.\n", {"~100"}},
        // An inserted paragraph before the changed one.
        {"Same.\n\nThe text with 104 here.\n\nEnd.\n",
         "Same.\n\nA new paragraph of other words.\n\nThe text with 100 here.\n\nEnd.\n",
         {"+A new paragraph of other words.\n", "~100"}},
        {"Same.\n\na1\n\nb1\n\nc1\n\nEnd.\n", "Same.\n\na2\n\nb2\n\nEnd.\n", {"~a2", "~b2"}},
        {"Same.\n\na1\n\nEnd.\n", "Same.\n\na2\n\nb2\n\nEnd.\n", {"~a2", "+b2\n"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.new_text, diff_paragraph_aligned(c.old_text, c.new_text)), c.ranges) << c.new_text;
    }
}

TEST(DiffParagraphAligned, OfTwoPartsThatChangedPlacesTheSmallerIsShownAsMoved) {
    const std::string big = "A long paragraph of many words that stays where it is in the text.\n\n";
    const std::string small = "Small one.\n\n";
    // Both directions are run, so the choice has to follow from the weight of the parts and not
    // from which one comes first.
    for (const auto& [old_text, new_text] : {std::pair{"Same.\n\n" + small + big + "End.\n", "Same.\n\n" + big + small + "End.\n"},
                                             std::pair{"Same.\n\n" + big + small + "End.\n", "Same.\n\n" + small + big + "End.\n"}}) {
        EXPECT_EQ(shown(new_text, diff_paragraph_aligned(old_text, new_text)), (std::vector<std::string>{"+Small one.\n"}))
            << new_text;
    }
    // The weight of a unit may be that of the source behind it: a key word
    // standing for a whole table outweighs a paragraph.
    const std::string old_text = "Same.\n\n" + big + "tablekey\n\nEnd.\n";
    const std::string new_text = "Same.\n\ntablekey\n\n" + big + "End.\n";
    const KeySpans old_keys = {{old_text.find("tablekey"), old_text.find("tablekey") + 8}};
    const KeySpans new_keys = {{new_text.find("tablekey"), new_text.find("tablekey") + 8}};
    AlignControl heavy_keys;
    // The key's own text has 8 bytes against 67 for the long paragraph's unit, so by length the
    // key would be the lighter part. A weight of 1000 turns this round, and the long paragraph is
    // shown as moved.
    heavy_keys.unit_weight = [](const TextPiece& u) { return u.text == "tablekey" ? std::size_t{1000} : u.text.size(); };
    EXPECT_EQ(shown(new_text, diff_paragraph_aligned(old_text, new_text, old_keys, new_keys, heavy_keys)),
              (std::vector<std::string>{"+" + big.substr(0, big.size() - 1)}));
    // Without a weight function the key is the part shown as moved. Its range has no line break,
    // because a key unit covers exactly its span.
    EXPECT_EQ(shown(new_text, diff_paragraph_aligned(old_text, new_text, old_keys, new_keys, {})),
              (std::vector<std::string>{"+tablekey"}));
}

TEST(DiffSentencePair, TheChangedCharactersOfAReplacedRunAreKeptAside) {
    // (old, new, the range, its narrow part or "" for none). In a script
    // written without blanks the range is the changed characters alone.
    const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
        {"config}。", "config}。新的句子。", "新的句子。", ""},
        {"指明意思是。", "指明含义是。", "含义", ""},
        {"使用选项可以让定理共用一个计数器，这样编号就会连续。", "使用选项可以让定理共用一个计数器，这样编号便会连续。", "便", ""},
        {"旧的一句话", "新的一句。", "新的一句。", ""},
        {"colour", "color", "color", ""},  // never inside a word of a spaced script
        {"caf\u00e9", "caf\u00e9s", "caf\u00e9s", ""},
        {"here.", "here at all.", "here at all.", " at all"},
        {"(Smith et al.\\", "(Smith and Lee\\", "and Lee\\", "and Lee"},
    };
    // No check is passed here, as the pointer may be null.
    const AlignControl trim{nullptr, true};
    for (const auto& [o, n, whole, narrow] : cases) {
        const auto r = diff_sentence_pair(o, n, 0, trim);
        // This has to stop the test on failure, because the lines below read the first element.
        ASSERT_EQ(r.size(), 1u) << n;
        EXPECT_EQ(n.substr(r[0].start, r[0].end - r[0].start), whole);
        // An empty narrow range means there is none. For "here." against "here at all." the range
        // is the whole run, and taking off the common "here" and "." leaves bytes 4 to 11, " at
        // all". For "colour" against "color" none is given, as it would start inside a word. In
        // the Chinese cases the range itself is already cut: "含义" is bytes 6 to 12, behind two
        // shared characters of three bytes each.
        const auto got = r[0].narrow_start < r[0].narrow_end
                             ? n.substr(r[0].narrow_start, r[0].narrow_end - r[0].narrow_start)
                             : std::string();
        EXPECT_EQ(got, narrow) << n;
    }
}

}  // namespace
