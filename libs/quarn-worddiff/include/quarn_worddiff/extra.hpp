#pragma once

// Corrections to the alignment diff's ranges: protected items (figures, lists,
// citations, headings...) are compared by content; ranges inside a protected
// key are left to that comparison; ranges whose text already stood in the old
// text (moved material) are dropped.

#include "quarn_tex_model/cancel.hpp"
#include "quarn_worddiff/change.hpp"
#include "quarn_worddiff/extract.hpp"
#include "quarn_worddiff/text_marks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn::worddiff {

struct RefineResult {
    std::vector<ChangeRange> ranges;  // kind modified, each over one key word of the new text
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // every new key word
    // Marks inside floats that changed where marks can stand: byte ranges of
    // the text the new items were taken from, in order.
    std::vector<std::pair<std::size_t, std::size_t>> inner_marks;
    // Entries of changed lists marked whole, in the group form (same positions).
    std::vector<std::pair<std::size_t, std::size_t>> inner_group_marks;
    // Environments whose content is never printed (TextCommands::
    // is_hidden_environment) that changed or are new: they stand outside
    // every mark, so each is shown by a note in front of it, its old source
    // (or its own, when new) as that side's text, placeholders and all.
    std::vector<StatementNote> hidden_notes;
};

// Items are paired by their own occurrence (a key that stands twice is two
// items) and located by the occurrence's recorded position.
// With `cancelled`, polled between groups; once it answers true the result
// is incomplete.
// `commands`: the text commands of the document (the list alone when none),
// which decide where a mark may stand inside a changed float.
RefineResult refine_changes(const ExtractedText& old_text, const ExtractedText& new_text,
                            const tex_model::CancelCheck* cancelled = nullptr, const TextCommands* commands = nullptr);

// Removes every range that lies inside one of the spans.
void drop_covered_changes(std::vector<ChangeRange>& ranges, const std::vector<std::pair<std::size_t, std::size_t>>& spans);

// Answers whether a text occurs in the old text with its white space removed,
// without searching the whole old text for every question.
class OldTextIndex {
public:
    explicit OldTextIndex(std::string squeezed_old);
    // The old flattened text itself: the stretches of it questions name are
    // found in the squeezed text too.
    static OldTextIndex of_text(std::string_view old_text);
    bool contains(std::string_view needle) const;
    // Whether the needle occurs inside the squeezed form of the old text's
    // bytes [from, to) (offsets of the text `of_text` was given; of the
    // squeezed text otherwise).
    bool contains_within(std::string_view needle, std::size_t from, std::size_t to) const;
    const std::string& squeezed() const { return squeezed_; }

private:
    bool search(std::string_view needle, std::size_t from, std::size_t to) const;
    void build() const;
    // Calls `visit(position)` for every indexed window equal to `gram`, until
    // it answers false; the number of windows visited.
    template <typename Visit>
    std::size_t each_window(std::uint64_t gram, Visit&& visit) const;
    std::string squeezed_;
    // For each byte of the old text (and its end), the offset in the squeezed
    // text of the first byte not white space at or behind it; empty when the
    // index was made from the squeezed text.
    std::vector<std::uint32_t> squeezed_at_;
    // The indexed 8-byte windows of the squeezed text (every fourth), chained
    // by a hash of their bytes: `heads_` holds 1 + the newest window of each
    // chain (0 for none), `next_` the window before it in the same chain.
    // Built in one pass once plain searches have read the text a few times
    // over (a revision asks only a few questions; unrelated texts ask
    // thousands).
    mutable std::vector<std::uint32_t> heads_;
    mutable std::vector<std::uint32_t> next_;
    // How many windows each chain holds: at least how often any one gram of
    // the chain occurs, read without walking the chain.
    mutable std::vector<std::uint32_t> sizes_;
    mutable bool built_ = false;
    mutable std::size_t searched_ = 0;  // bytes read by plain searches so far
};

// The alignment's ranges over the key word of a command (a reference, a
// citation, a label, a heading) whose old stretch does not hold that key
// word: its arguments changed where it stands, or it came there from another
// place of the old text (moved, or copied from a passage that is gone), so it
// is changed whatever old command of the same arguments the item comparison
// pairs it with. An environment's key is numbered, not made of its content,
// and is left to the item comparison.
std::vector<ChangeRange> commands_changed_in_place(const std::vector<ChangeRange>& ranges, const ExtractedText& new_text,
                                                   const ExtractedText& old_text);

// Keeps the ranges for which is_new_material holds (with each range's own
// old stretch; for a range with a narrow part, of that part).
void drop_moved_changes(std::vector<ChangeRange>& ranges, std::string_view new_text, const OldTextIndex& old_index,
                        const tex_model::CancelCheck* cancelled = nullptr);

// A range shorter than 20 bytes after trimming is always new; a longer one is
// new unless its text, white space removed, occurs in the squeezed form of
// the old stretch it took the place of (bytes [old_start, old_end) of the old
// text): text the alignment deleted and put back between the same unchanged
// neighbours (lines wrapped anew, a paragraph split or joined) is no change,
// but text whose old copy stands anywhere else (moved, or copied from a
// passage that is gone) is new where it stands now.
bool is_new_material(std::string_view new_text, const OldTextIndex& old_index, std::size_t start, std::size_t end,
                     std::size_t old_start, std::size_t old_end);

std::string squeeze_white_space(std::string_view text);
std::optional<std::string> last_brace_group(std::string_view text);
std::vector<std::string> citation_keys(std::string_view text);
bool is_float_group(std::string_view group);

// Displays (the "\\MATHBLOCK{n }" placeholders of `new_blocks`) whose only
// change from a display of the old text that the new one lacks is in
// statements that print nothing (a label): their ranges are dropped, and the
// old forms of those statements go to `notes` (at the placeholder).
void drop_quiet_block_changes(std::vector<ChangeRange>& ranges, std::string_view new_text,
                              const std::unordered_map<std::uint64_t, std::string>& new_blocks,
                              const std::unordered_map<std::uint64_t, std::string>& old_blocks,
                              const TextCommands& commands, std::vector<StatementNote>& notes);

// The list environments whose entries are marked inside (LaTeX's and
// enumitem's inline ones).
bool is_list_environment(std::string_view name);

// A float whose source changed: the new source's changed pieces as byte
// ranges of it, when each stands where a mark can (a table cell, the float's
// text, a caption, a text command's argument; an inline formula is taken
// whole); none when a change stands anywhere else (an option, a file name, a
// column specification, a label, a command) and the float is marked whole.
// Empty when nothing is new (only deletions, or comments).
// A list's entries ("\\item" and its label stand outside the marks; the label's
// words may take one) are marked inside like a float's text; with
// `entry_marks`, a change in a list entry that no mark can hold where it
// stands (a display's formula, a command) adds that whole entry there, to be
// marked in the group form, instead of answering none.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> float_inner_marks(
    std::string_view old_source, std::string_view new_source, const TextCommands* commands = nullptr,
    std::vector<std::pair<std::size_t, std::size_t>>* entry_marks = nullptr);

}  // namespace quarn::worddiff
