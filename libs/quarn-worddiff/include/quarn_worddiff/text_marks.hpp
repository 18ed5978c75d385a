#pragma once

// What a text mark may hold. A mark changes only the colour of what it
// wraps, so it may wrap only what is known to be text: words, punctuation,
// inline formulas, control symbols, bare brace groups, the key words of
// protected items and the commands of one list of text commands (with their
// arguments), open to the document's own commands whose bodies are text.
// Everything else (declarations and switches, spacing and page commands,
// statements with values, commands nobody here knows, \begingroup and
// \endgroup) stands outside every mark, as the new document has it: inside a
// colour argument a declaration would end with the mark, a statement could
// not be read, and a command that reads its argument in another way (upper
// case, a stored title) would break on the colour command.

#include "quarn_worddiff/extract.hpp"
#include "quarn_worddiff/marker.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::worddiff {

// The one list of commands whose arguments are text.
bool is_text_command(std::string_view name);

// The text commands of a document: the list and the document's own commands
// whose definitions' bodies are text.
class TextCommands {
public:
    TextCommands() = default;
    // Definitions read from `texts` in order (class and packages, preamble,
    // body): "\newcommand" and its relatives and "\def" whose body holds
    // only what a mark may hold (parameters count as text).
    explicit TextCommands(const std::vector<std::string_view>& texts);

    bool contains(std::string_view name) const;

    // An environment whose content is never printed: the comment package's
    // own and those the texts declare with it.
    bool is_hidden_environment(std::string_view name) const;

private:
    std::set<std::string, std::less<>> own_;
    std::set<std::string, std::less<>> hidden_{"comment"};
};

// Whether the brace group that opens at `open` can hold a mark: a bare
// group, an argument of a text command, or a box's content.
bool group_holds_marks(std::string_view text, std::size_t open, const TextCommands& commands);

// A changed statement that stands outside the marks: its old form is shown
// as a comment line in front of it.
struct StatementNote {
    std::size_t at = 0;  // the statement's start in the flattened text
    std::string old_statement;
};

struct ConfinedMarks {
    std::vector<PlannedMark> marks;
    std::vector<StatementNote> notes;
};

// The marks cut so that each holds only what a mark may hold at its own
// level; a mark inside the argument of a command that is not a text command
// is dropped. A mark never opens or closes inside a control word's name.
// Where a change touches a statement with arguments that stands outside, and
// `old_text` (the old flattened text) holds a different statement of the
// same command for the same target, that statement becomes a note.
ConfinedMarks confine_marks_to_text(const ExtractedText& flat, const std::vector<PlannedMark>& marks,
                                    const TextCommands& commands, std::string_view old_text = {});

// Whether the character before `end`, or the one at `k`, is a Chinese,
// Japanese or Korean one (a line end between two such prints nothing).
bool cjk_before(std::string_view text, std::size_t end);
bool cjk_at(std::string_view text, std::size_t k);

// The comment line of a note, its line feed included.
std::string note_line(const StatementNote& note);

}  // namespace quarn::worddiff
