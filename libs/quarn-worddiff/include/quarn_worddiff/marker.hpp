#pragma once

// Marking: the changed ranges of the new flattened text become red marks. The
// ranges are first normalised so that a mark never cuts a word, never runs
// across a blank line, never cuts an inline formula and never ends in a line
// break; a range whose braces do not balance stays unmarked.

#include "quarn_tex_preprocess/postprocess.hpp"
#include "quarn_worddiff/change.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quarn::worddiff {

class TextCommands;

inline constexpr std::string_view kTextMarkOpen = "\\textcolor{red}{";
inline constexpr std::string_view kTextMarkClose = "}";
inline constexpr std::string_view kGroupMarkOpen = "\\begingroup\\color{red}";
inline constexpr std::string_view kGroupMarkClose = "\\color{black}\\endgroup";

// The title of a changed heading. Running heads set the title in upper case
// (book, ctexart), which would turn a colour name into an unknown one, and
// classes that wrap a heading hand the title on as an optional argument, where
// a "]" would end it: so the colour has a name without letters, defined in the
// preamble, and the mark holds no bracket.
inline constexpr std::string_view kHeadingColour = "255000000";
inline constexpr std::string_view kHeadingMarkOpen = "\\textcolor{255000000}{";
inline constexpr std::string_view kHeadingColourDefinition = "\\definecolor{255000000}{rgb}{1,0,0}\n";

// Sorted stably by (start, end); ranges of one kind that overlap or touch merge.
std::vector<ChangeRange> sort_and_merge_changes(std::vector<ChangeRange> changes);

// One mark to emit: the bytes [start, end) of the text, blanks at either end
// already left outside. `braces_balanced` is false when the braces of the
// stretch (counted without escapes) go below zero or do not end at zero; such
// a stretch is copied unmarked.
struct PlannedMark {
    std::size_t start = 0;
    std::size_t end = 0;
    bool braces_balanced = true;
};

// The normalised ranges in text order, never overlapping. Where a range
// overlaps one emitted before it (possible between kinds), its rest behind
// the earlier range becomes a mark of its own.
std::vector<PlannedMark> plan_marks(std::string_view text, const std::vector<ChangeRange>& changes);

// A mark whose braces do not balance (a change that ends inside a group or
// begins behind its end, as "{\\bf one}, {\\bf two}" after "{\\bf one}") is
// cut at the braces that open or close outside it into pieces that balance,
// each marked on its own: a command whose argument opens outside stays
// unmarked with its earlier arguments, and so do the argument groups right
// behind a group that closes outside. Pieces that are blank, still do not
// balance, or stand in the argument of a command that does not set its
// argument as text (a length, a file name: only bare groups and the
// arguments of text commands such as "\\textbf" and "\\emph" qualify) are
// left unmarked.
// `commands`: the text commands of the document (the list alone when none).
// `unfit`, when given, receives the balanced pieces left unmarked because
// they stand in an argument that is no text: a change there is shown by the
// note of its command (confine_marks_to_text).
std::vector<PlannedMark> split_unbalanced_marks(std::string_view text, const std::vector<PlannedMark>& marks,
                                                const TextCommands* commands = nullptr,
                                                std::vector<PlannedMark>* unfit = nullptr);

// True when the text, trimmed, begins with "\begin{figure}", "\begin{figure*}",
// "\begin{table}", "\begin{table*}", "\begin{plate}" or "\begin{subfigure}".
bool wants_group_form(std::string_view marked);

// True when restored text cannot stand inside "\textcolor{red}{...}" and
// needs the group form: a beamer frame (the text form's paragraph start adds
// an empty slide), a tikz-cd diagram (its "&" cannot be read from an
// argument), or a command whose name starts with "item" (a list entry of a CV
// class: the text form would start a paragraph before its \item).
bool needs_group_form(std::string_view restored);

// True when text holds a "#" or "%" that no backslash escapes: outside
// verbatim text (held as placeholders) and comments (left out) they stand in a
// URL ("\href{...#...}", "\url{...%...}"), which can be read only where its
// command reads it itself, never from an argument, so the text form cannot hold it.
bool has_url_specials(std::string_view text);

// A colour switch adds an item to the vertical list. Between two blocks (behind
// a list's or a verbatim block's end, before a list's begin) it would stand
// between the skip the first block ends with and the \addvspace of the next
// block or heading, which then no longer sees that skip and adds its own in
// full. Around a group form's switch that may stand there, the last skip is
// taken back before the switch (kSkipHold) and given again behind it
// (kSkipPut), so that it stays the last item; without a skip there both do
// nothing. The preamble defines them (kSkipKeepingDefinition) when the body
// uses them.
//
// Two more things a group's switches would change there:
// - Before a block's begin ("\DIFholdskip\begingroup") in horizontal mode, the
//   line end's blank of the paragraph the block ends would stand before the
//   switch, out of reach of the \unskip of the paragraph's end, and on a full
//   last line make a line of its own: the keeper takes it away.
// - Behind the end of a list-based block (lists, verbatim, quotes, theorems)
//   LaTeX keeps the next paragraph unindented with settings local to the
//   group around the block, which the mark's \endgroup would undo: the keeper
//   notes them before the close and gives them again behind it.
inline constexpr std::string_view kSkipHold = "\\DIFholdskip";
inline constexpr std::string_view kSkipPut = "\\DIFputskip";
inline constexpr std::string_view kSkipKeepingDefinition =
    "\\makeatletter\\ifdefined\\DIFheldskip\\else\\newskip\\DIFheldskip\\fi\\let\\DIF@endpe\\relax\n"
    "\\providecommand\\DIFholdskip{\\futurelet\\DIF@next\\DIF@holdskip}\\def\\DIF@holdskip{\\ifvmode"
    "\\global\\DIFheldskip=\\lastskip\\ifdim\\DIFheldskip=0pt\\else\\vskip-\\DIFheldskip\\fi"
    "\\ifx\\DIF@next\\begingroup\\else\\if@endpe\\global\\let\\DIF@endpe\\@doendpe\\fi\\fi"
    "\\else\\global\\DIFheldskip=0pt \\ifx\\DIF@next\\begingroup\\unskip\\fi\\fi}\n"
    "\\providecommand\\DIFputskip{\\ifvmode\\ifdim\\DIFheldskip=0pt\\else\\vskip\\DIFheldskip\\fi\\fi"
    "\\DIF@endpe\\global\\let\\DIF@endpe\\relax}\\makeatother\n";

// The name of the environment whose end ("\end{name}") the text ends with,
// or empty.
std::string_view ending_environment(std::string_view text);

// True when the text, trimmed, begins with an environment that stands
// between paragraphs and looks at the skip before it (a list, a verbatim
// block; not a display or a box, which are set in a paragraph, nor a float or
// a beamer frame): the text form would start an empty paragraph before it.
bool begins_block(std::string_view text);

// What stands between a Chinese character and the blank behind it where a
// group form's opening follows that blank (open_group_mark).
inline constexpr std::string_view kBlankKeeper = "{}";

// Appends the group form's opening for the marked text `content` (engine
// markers in it are passed over). When the opening begins a line and the text
// begins with a block environment that looks at the last skip (not a float,
// a display, a box or a beamer frame), the switch keeps the last skip
// (kSkipHold, kSkipPut).
void open_group_mark(std::string& out, std::string_view content,
                     const tex_preprocess::EngineMarkers* markers = nullptr);

// Where a mark opens right behind a control word (blanks between count as
// nothing) and its text begins with punctuation, appends "{}": a command that
// looks at what follows it (xspace's \xspace, adding a blank unless
// punctuation follows) takes the group for punctuation, where it would take
// the mark's colour command for a word. `content` is the marked text.
void guard_look_ahead(std::string& out, std::string_view content);

// Appends the group form's closing commands. Behind the end of a verbatim
// environment (any: a style may make "verbatim" fancyvrb's, which drops the
// rest of its line) and the end of a fragile beamer
// frame must stand alone on its line, so there they go on a line of their own.
// With markers, a marker follows them that keep_blanks_behind_group_marks
// resolves once the text behind is known.
// Behind an environment's end that stands at the start of its line (a
// block; not a display, a box or a beamer frame, which leave no skip), the
// switches keep the last skip (kSkipHold, kSkipPut).
// `after_verbatim`: a restored verbatim block ends right before, so an
// environment's end there may be a verbatim environment the document defines.
void close_group_mark(std::string& out, const tex_preprocess::EngineMarkers* markers = nullptr,
                      bool after_verbatim = false);

// The kind byte of the marker close_group_mark leaves.
inline constexpr char kKeepBlankMarker = 'K';

// The kind byte of the marker behind a text-form mark whose text ends with a
// display (close_text_mark).
inline constexpr char kDisplayCloseMarker = 'D';

// Appends the text form's closing brace, and behind a display the marker
// keep_blanks_behind_group_marks resolves.
void close_text_mark(std::string& out, const tex_preprocess::EngineMarkers* markers);

// Each marker close_group_mark left becomes "{}" where a blank or a line
// break into more text follows (TeX would drop it behind "\endgroup",
// gluing two words together), and nothing elsewhere. Behind a display, whose
// one following blank TeX drops, a group form's close goes behind a blank
// line that follows (keeping the skip below the display), a text form's
// brace behind a line break into more text, and a text form followed by a
// blank line becomes a group form closed behind it, so that the colour's
// switches do not stand alone in the paragraph TeX resumes there. Where a
// list's entry, "\par" or an environment's end follows the display, which
// ends that paragraph holding nothing, a "\par" ends it first and the group
// form's switches stand between paragraphs, the skip below the display kept.
void keep_blanks_behind_group_marks(std::string& out, const tex_preprocess::EngineMarkers& markers);

// The text with every planned mark wrapped in the text or group form.
std::string mark_changes(std::string_view text, const std::vector<ChangeRange>& changes);

// Braces as TeX reads them balance (an escaped brace does not count), and
// the text does not end in an escaping backslash.
bool tex_braces_balance(std::string_view text);

// Every "\begin{X}" of the text is closed by a matching "\end{X}" inside it.
bool environments_balance(std::string_view text);

// The characters from position `from` to position `to`.
std::string char_slice(std::string_view text, std::size_t from, std::size_t to);

}  // namespace quarn::worddiff
