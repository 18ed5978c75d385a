#pragma once

// Putting back what the tokeniser and the comment handling took out of the
// new body: the LaTeX behind every key word and the comments.

#include "quarn_tex_preprocess/postprocess.hpp"
#include "quarn_worddiff/engine.hpp"
#include "quarn_worddiff/extract.hpp"
#include "quarn_worddiff/marker.hpp"
#include "quarn_worddiff/text_marks.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn::worddiff {

// Word by word: the longest prefix of a word that is a key is replaced by its
// item's source, and the walk goes on behind that prefix.
std::string restore_protected_keys(std::string_view text, const std::unordered_map<std::string, ProtectedItem>& items);

// Every COMMENTMARK word becomes a comment line: "COMMENTMARK<n>" the n-th,
// otherwise the first whose slug (30 characters) equals the marker's, else the
// first. Without comments the markers stay.
std::string restore_comment_marks(std::string_view text, const std::vector<std::string>& comment_lines);

// How a planned mark is written in the engine's output.
enum class MarkForm { none, text, group };

// The engine's marking and restoring in one: the new flattened text with its
// marks, every key word replaced by the source of its own occurrence and every
// comment (whole-line and behind text) put back where it stood. Marks and the
// placeholders of protected blocks are left for the postprocessing, the marks
// as engine markers.
class BodyRenderer {
public:
    BodyRenderer(const ExtractedText& flat, const StrippedBody& stripped, const tex_preprocess::PlaceholderTable& verbatim,
                 const tex_preprocess::PlaceholderTable& math);

    // The form a planned mark takes: none when its braces do not balance; the
    // group form for floats and for text that cannot stand in a command
    // argument (verbatim, paragraph breaks, what needs_group_form names, in
    // the text or in a display formula (a paragraph break in a display too), a URL holding "#" or "%", the
    // document's own list-entry commands, a place right behind the begin of
    // a list spelled by a command, a display where TeX is between
    // paragraphs), when its environments balance; otherwise the text form.
    MarkForm form_of(const PlannedMark& mark) const;

    // True when the mark is exactly one protected environment: such a mark
    // that no other form can take is written in the group form, so that a
    // changed environment is never left unmarked.
    bool whole_environment(const PlannedMark& mark) const;

    std::string render(const std::vector<PlannedMark>& marks, const tex_preprocess::EngineMarkers& markers) const;

    // The restored text of [a, b) of the flattened text; without comments the
    // whole-line markers stay and comments behind text are left out. With
    // `inner`, the marks inside floats (set_inner_marks) are written with
    // those markers.
    void render_range(std::size_t a, std::size_t b, bool with_comments, std::string& out,
                      const tex_preprocess::EngineMarkers* inner = nullptr) const;

    // Marks inside protected items, as byte ranges of the stripped text; each
    // is written where its item is restored outside any planned mark, in the
    // text form, or for `group_marks` in the group form.
    void set_inner_marks(const std::vector<std::pair<std::size_t, std::size_t>>& marks,
                         const std::vector<std::pair<std::size_t, std::size_t>>& group_marks = {});

    // The document's own commands that stand for a list entry (their
    // definition holds \item) and that begin a list (document_definitions).
    void set_list_commands(std::vector<std::string> item_commands, std::vector<std::string> list_commands);

    // Changed statements that stand outside the marks: each note's comment
    // line is written in front of its statement.
    void set_notes(std::vector<StatementNote> notes);

private:
    enum class SegKind { copied, key, synthetic };
    struct Segment {
        std::size_t start, end;
        SegKind kind;
        std::size_t ref;  // copied: start in the stripped text; key: occurrence index
    };
    struct Anchor {
        std::size_t flat_pos;
        std::size_t comment;
    };

    void render_plain(std::size_t a, std::size_t b, bool with_comments, std::string& out,
                      const tex_preprocess::EngineMarkers* inner = nullptr) const;
    // `trailing_at_x`: a comment behind text cut exactly at x belongs here.
    void render_stripped(std::size_t x, std::size_t y, bool inner_trailing, bool with_comments,
                         std::string& out, bool trailing_at_x = false) const;
    void render_item(const ProtectedItem& item, bool with_comments, std::string& out, const tex_preprocess::EngineMarkers* inner) const;
    bool has_verbatim(std::string_view text) const;
    bool uses_item_command(std::string_view text) const;
    // Only white space stands between `pos` and the begin of a list spelled by a list command.
    bool after_list_start(std::size_t pos) const;
    bool math_needs_group_form(std::string_view text) const;
    // The mark begins with a display where TeX is between paragraphs.
    bool display_opens_paragraph(const PlannedMark& mark, std::string_view text) const;

    const ExtractedText& flat_;
    const StrippedBody& stripped_;
    const tex_preprocess::PlaceholderTable& verbatim_;
    const tex_preprocess::PlaceholderTable& math_;
    std::vector<Segment> segments_;
    std::vector<Anchor> anchors_;         // comments behind text, placed in the flattened text
    std::vector<char> inside_key_;        // per comment: a trailing comment inside a protected item
    struct InnerMark {
        std::size_t start, end;
        bool group;
    };
    std::vector<InnerMark> inner_marks_;  // sorted
    std::vector<std::string> item_commands_;
    std::vector<std::string> list_commands_;
    std::vector<StatementNote> notes_;  // sorted by place
};

}  // namespace quarn::worddiff
