/*
 * Turns deck text into a Deck in two stages. parse_deck first cuts the text at its separator lines
 * into a headmatter and chunks, and joins a chunk that reads as a frontmatter with the chunk after
 * it. read_slide then takes each slide text apart again, and read_body sorts its lines into slots
 * and a note. The deck line where each slide text starts travels beside it, so that YAML messages
 * can name lines of the deck. The first failure ends the parse, and the headmatter is read before
 * the slides.
 */
#include "quarn_bslide/deck.hpp"
#include "quarn_bslide/include.hpp"
#include "quarn_bslide/text.hpp"
#include "yaml_read.hpp"

#include <quarn_common/text.hpp>

#include <fmt/format.h>
#include <re2/re2.h>

namespace quarn::bslide {

namespace {

using Fail = std::unexpected<BslideError>;

// Blanks around the dashes are allowed, but a line such as "\---" does not match, which lets the
// escape survive the cut in parse_deck.
bool is_separator(std::string_view line) { return trim_white_space(line) == "---"; }

// A slot marker line, already trimmed: "::name::", blanks allowed inside the
// colons; the name is made of word characters, ".", "-" and ":".
const RE2& slot_pattern() {
    // Compiled once and shared by later calls. {0} stands for the blanks and {1} for the word
    // characters, so ":: left ::" captures "left".
    static const RE2 re(fmt::format("^::[{0}]*([{1}.\\-:]+)[{0}]*::$", QUARN_RE_WHITE_SPACE_CHARS,
                                    kReWordChar));
    return re;
}

// A chunk is a frontmatter when it reads and sets one of the keys that give
// a slide its shape; `imageWidth` alone does not count.
bool is_frontmatter(std::string_view chunk) {
    // A chunk that fails to read is taken as slide text, so the error is dropped here and not
    // reported.
    auto fm = detail::read_frontmatter(chunk);
    if (!fm) return false;
    // Being present is enough: `title: ""` counts, while a bare `title:` is null and reads as
    // absent.
    if (fm->layout || fm->title || fm->class_ || fm->background) return true;
    if (fm->align) {
        if (auto t = fm->align->text()) return !t->empty();
        if (auto m = fm->align->map()) return !m->empty();
    }
    return false;
}

void store_slot(Slide& slide, const std::string& name, const std::string& buffer) {
    // A blank buffer stores nothing, so an empty slot is missing from the map; when a name comes
    // twice, the later text that is not blank replaces the earlier one.
    std::string_view text = trim_white_space(buffer);
    if (!text.empty()) slide.slots[name] = std::string(text);
}

void read_body(Slide& slide, std::string_view body) {
    const RE2& marker = slot_pattern();
    // Lines before the first marker belong to the slot "body".
    std::string current = "body";
    std::string buffer;
    for (std::string_view line : split_lines(body)) {
        std::string_view t = trim_white_space(line);
        // Blank lines at the start of a slot are skipped; those between lines of text are kept.
        if (t.empty() && buffer.empty()) continue;
        std::string name;
        if (RE2::FullMatch(re2::StringPiece(t.data(), t.size()), marker, &name)) {
            store_slot(slide, current, buffer);
            current = std::move(name);
            buffer.clear();
            continue;
        }
        // Seven is the length of "<!--" plus "-->", so the two cannot overlap as in "<!-->", and
        // the length passed to substr cannot wrap below zero.
        if (t.size() >= 7 && t.starts_with("<!--") && t.ends_with("-->")) {
            // For "<!-- hi -->", 11 characters, this takes 4 characters from position 4 and trims
            // them to "hi". Reading stops at the note, so later lines reach no slot.
            slide.note = std::string(trim_white_space(t.substr(4, t.size() - 7)));
            break;
        }
        buffer += line;
        buffer += '\n';
    }
    // The last slot has no marker after it to store it, and a note also ends the loop with text
    // still in the buffer.
    store_slot(slide, current, buffer);
}

// `first_line` is the 0-based line of the deck text where the slide text starts.
std::expected<Slide, BslideError> read_slide(std::string_view slide_text, std::size_t number,
                                             std::size_t first_line) {
    Slide slide;
    std::vector<std::string_view> lines = split_lines(slide_text);
    std::string frontmatter;
    std::string body;
    std::size_t close = 0;
    if (lines.size() >= 2 && is_separator(lines[0])) {
        for (std::size_t i = 1; i < lines.size(); ++i)
            if (is_separator(lines[i])) {
                close = i;
                break;
            }
    }
    if (close != 0) {
        for (std::size_t i = 1; i < close; ++i) {
            frontmatter += lines[i];
            frontmatter += '\n';
        }
        body = join_lines(lines, close + 1, lines.size());
    } else {
        body = std::string(slide_text);
    }

    if (!frontmatter.empty()) {
        auto fm = detail::read_frontmatter(frontmatter);
        if (!fm) {
            // Read once more, placed at its lines in the deck, for the message.
            auto placed = detail::read_frontmatter(frontmatter, first_line + 1);
            return Fail(BslideError::parse(
                number, "slide frontmatter: " + (placed ? fm.error() : placed.error())));
        }
        slide.layout = fm->layout.value_or("");
        slide.title = fm->title.value_or("");
        slide.class_ = fm->class_.value_or("");
        slide.background = fm->background.value_or("");
        slide.image_width = std::move(fm->image_width);
        slide.align = std::move(fm->align);
        if (slide.align) {
            // An empty align is treated as none, the same rule is_frontmatter applies.
            const auto* t = slide.align->text();
            const auto* m = slide.align->map();
            if ((t && t->empty()) || (m && m->empty())) slide.align.reset();
        }
    }
    read_body(slide, body);
    return slide;
}

}  // namespace

std::expected<Deck, BslideError> parse_deck(std::string_view text) {
    // Stage 1: cut the file into headmatter and slide texts.
    std::vector<std::string_view> lines = split_lines(text);
    // Even a blank line before the first separator fails here. The empty check comes first because
    // empty text gives no lines to index.
    if (lines.empty() || !is_separator(lines[0]))
        return Fail(BslideError::parse(1, "deck must start with --- headmatter"));

    std::vector<std::size_t> seps;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (is_separator(lines[i])) seps.push_back(i);

    const std::string headmatter = join_lines(lines, 1, seps.empty() ? lines.size() : seps[0]);

    std::vector<std::string> chunks;
    chunks.reserve(seps.size());
    for (std::size_t j = 0; j < seps.size(); ++j) {
        std::size_t end = j + 1 < seps.size() ? seps[j + 1] : lines.size();
        // Unescaping must follow the cut, or an escaped separator would split the slide that shows
        // it.
        chunks.push_back(unescape_separators(join_lines(lines, seps[j] + 1, end)));
    }

    // Each slide text with the deck line it starts at: a rebuilt frontmatter
    // slide maps line for line onto the separator before its frontmatter and
    // what follows.
    std::vector<std::string> slide_texts;
    std::vector<std::size_t> first_lines;
    for (std::size_t j = 0; j < chunks.size(); ++j) {
        const std::string& chunk = chunks[j];
        // A blank chunk still makes a slide, which keeps the slide numbers in step with the
        // separators.
        if (trim_white_space(chunk).empty()) {
            slide_texts.emplace_back();
            first_lines.push_back(seps[j] + 1);
        } else if (j + 1 < chunks.size() && is_frontmatter(chunk)) {
            // The chunk after a frontmatter is its body, even when it would read as a frontmatter
            // itself, so ++j steps over it. The last chunk has no body to join and stays plain
            // slide text.
            slide_texts.push_back("---\n" + chunk + "\n---\n" + chunks[j + 1]);
            first_lines.push_back(seps[j]);
            ++j;
        } else {
            slide_texts.push_back(chunk);
            first_lines.push_back(seps[j] + 1);
        }
    }

    // One deck line, the opening separator, lies above the headmatter.
    auto head = detail::read_headmatter(headmatter, 1);
    if (!head) return Fail(BslideError::parse(1, "headmatter yaml: " + head.error()));

    Deck deck;
    deck.template_ = head->template_.value_or("");
    deck.title = head->title.value_or("");
    deck.subtitle = head->subtitle.value_or("");
    deck.author = head->author.value_or("");
    deck.institute = head->institute.value_or("");
    deck.date = head->date.value_or("");
    deck.aspect_ratio = head->aspect_ratio.value_or("16:9");
    if (head->theme) {
        deck.primary_color = head->theme->primary_color.value_or("");
        deck.accent_color = head->theme->accent_color.value_or("");
        deck.font_family = head->theme->font_family.value_or("");
    }

    // Stage 2: read each slide.
    deck.slides.reserve(slide_texts.size());
    for (std::size_t k = 0; k < slide_texts.size(); ++k) {
        auto slide = read_slide(slide_texts[k], k + 1, first_lines[k]);
        if (!slide) return Fail(std::move(slide.error()));
        deck.slides.push_back(std::move(*slide));
    }
    // An absent layout and an empty one both end here, since read_slide stores "" for each.
    for (std::size_t k = 0; k < deck.slides.size(); ++k)
        if (deck.slides[k].layout.empty()) deck.slides[k].layout = k == 0 ? "cover" : "default";
    return deck;
}

}  // namespace quarn::bslide
