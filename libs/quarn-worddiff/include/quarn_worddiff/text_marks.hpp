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

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::worddiff {

// The one list of commands whose arguments are text.
bool is_text_command(std::string_view name);

// Whether what follows a mark ending at `end` (blanks, then "}") closes the
// argument of a text font command that adds an italic correction behind it.
bool ends_font_argument(std::string_view t, std::size_t end);

// The text commands of a document: the list and the document's own commands
// whose definitions' bodies are text.
class TextCommands {
public:
    TextCommands() = default;
    // Definitions read from `texts` in order (class and packages, preamble),
    // then from the document's body: "\newcommand" and its relatives and
    // "\def" whose body holds only what a mark may hold (parameters count as
    // text). A command the body defines again is text (and so is each of its
    // arguments) only where every definition makes it text: the earlier one
    // holds before the new one stands.
    explicit TextCommands(const std::vector<std::string_view>& texts, std::string_view body = {});

    // Whether the command, with its arguments, may stand in a mark.
    bool contains(std::string_view name) const;

    // Whether the command prints nothing where it stands (a label, an index
    // entry, a citation only listed), and so does the document's own command
    // whose body holds only such commands ("\\labsec{#1}" for
    // "\\label{sec:#1}"): a colour shows no change of it, a note does.
    bool prints_nothing(std::string_view name) const;

    // Whether the command's brace argument `index` (counted from 0, bracket
    // groups left out) is set as text where the command stands, so that a
    // mark may stand inside it although the command itself stays outside:
    // a box's content, a heading's title, a table cell's text, and the
    // parameters of the document's own commands that their bodies set as
    // text ("\\item #1", "\\textbf{#1}" in a longer body).
    bool text_argument(std::string_view name, std::size_t index) const;

    // An environment whose content is never printed: the comment package's
    // own and those the texts declare with it.
    bool is_hidden_environment(std::string_view name) const;

    // A command of the list that prints what its package reads from its
    // arguments (a quantity, a citation, a reference): a change inside them
    // is marked by marking the whole command.
    static bool printed_whole(std::string_view name);

    // How many mandatory arguments a command the texts define takes (0 for
    // any other): TeX reads them across blanks and a line end, so groups
    // written on the lines below such a command are its arguments.
    std::size_t own_arguments(std::string_view name) const;
    // Whether any command the texts define takes a mandatory argument.
    bool any_own_arguments() const { return most_own_arguments_ > 0; }

private:
    void read_parameters(std::string_view name, std::string_view body, std::size_t optional_first,
                         std::string_view spec);

    std::set<std::string, std::less<>> own_;
    std::set<std::string, std::less<>> quiet_;  // the texts' commands that print nothing
    // The document's own commands some of whose brace arguments are text:
    // bit k for brace argument k.
    std::map<std::string, std::uint32_t, std::less<>> own_arguments_;
    std::set<std::string, std::less<>> hidden_{"comment"};
    std::map<std::string, std::size_t, std::less<>> arity_;  // mandatory arguments of the texts' commands
    std::size_t most_own_arguments_ = 0;
    std::map<std::string, std::string, std::less<>> aliases_;  // a command defined as another one alone
};

// Whether the brace group that opens at `open` can hold a mark: a bare
// group, an argument of a text command, or a text argument of another
// command (TextCommands::text_argument).
bool group_holds_marks(std::string_view text, std::size_t open, const TextCommands& commands);

// A changed construct that stands outside the marks (a statement with
// values, a switch, a command whose argument is stored): its old form is
// shown as a comment line in front of it, or, when it is new and nothing of
// its change is marked, the construct itself.
struct StatementNote {
    std::size_t at = 0;  // the construct's start in the flattened text
    std::string old_statement;  // or the new construct, when inserted
    bool inserted = false;
};

struct ConfinedMarks {
    std::vector<PlannedMark> marks;
    std::vector<StatementNote> notes;
};

// The marks cut so that each holds only what a mark may hold at its own
// level; a mark inside the argument of a command that is not a text command
// is dropped. A mark never opens or closes inside a control word's name.
// Where a change touches a construct that stands outside and `old_text` (the
// old flattened text) holds a different one in its place (by the words
// around it on its line, else the statement of the same command for the
// same target nearest to it), that old construct becomes a note; a
// construct new in its place becomes one when nothing of its change is
// marked. With `old_keys` (the key words of `old_text`), key words in both
// forms count, and show in the notes, as the sources they stand for.
// A key word that prints nothing (a label) stands outside the marks too; its
// old form is the construct of the same command among `old_keys` that the
// new text lacks, the most alike of those near the same place.
ConfinedMarks confine_marks_to_text(const ExtractedText& flat, const std::vector<PlannedMark>& marks,
                                    const TextCommands& commands, std::string_view old_text = {},
                                    const std::vector<KeyOccurrence>* old_keys = nullptr);

// Of the places where words were deleted (offsets of the new flattened
// text), those inside the argument of a statement that holds no
// marks (a setup command's keys): each as a mark of one byte, which
// confine_marks_to_text turns into a note of that statement's old form.
// A deletion elsewhere shows nothing, as deleted text does.
std::vector<PlannedMark> deletions_in_statements(std::string_view t, std::vector<std::uint64_t> places,
                                                 const TextCommands& commands);

// Whether the character before `end`, or the one at `k`, is a Chinese,
// Japanese or Korean one (a line end between two such prints nothing).
bool cjk_before(std::string_view text, std::size_t end);
bool cjk_at(std::string_view text, std::size_t k);
// Whether the character before `end` is a punctuation mark that xeCJK sets
// full width (a comma, a full stop, a quotation mark, a dash...): it drops a
// blank behind it whatever follows.
bool cjk_punctuation_before(std::string_view text, std::size_t end);

// The comment line of a note ("%DIFDELCMD < " and the old construct, or
// "%DIFADDCMD > " and the new one), its line feed included.
std::string note_line(const StatementNote& note);

}  // namespace quarn::worddiff
