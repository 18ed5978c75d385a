#pragma once

// Verbatim text and display mathematics are never compared word by word: each
// such block of a body becomes a short placeholder numbered by its content, so
// the same block compares equal in the old and the new body and a changed
// block differs as a whole. The originals are kept for putting them back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::tex_preprocess {

// Block number -> the block's text with its line endings normalised to "\n".
// An entry, once made, is never replaced.
using PlaceholderTable = std::unordered_map<std::uint64_t, std::string>;

enum class BlockKind { Verbatim, Math };

// One placeholder standing in the preprocessed text, with where it stands and
// the exact stretch of the body it replaced (line endings as written; for a
// mathematics block, verbatim blocks inside it included as written).
struct BlockOccurrence {
    BlockKind kind;
    std::uint64_t number;
    std::size_t text_start;  // the placeholder in PreprocessedBody::text
    std::size_t text_end;
    std::size_t source_start;  // the block in the body that was preprocessed
    std::size_t source_end;
};

struct PreprocessedBody {
    std::string text;               // the body with placeholders
    PlaceholderTable verbatim;      // numbers of the "\VERB{n }" placeholders
    PlaceholderTable math;          // numbers of the "\MATHBLOCK{n }" placeholders
    std::vector<BlockOccurrence> blocks;  // every placeholder of `text`, in order
};

// A command of the document whose argument is read verbatim (an xparse "v"
// argument): its name (without "\\") and its argument specification.
struct VerbatimCommand {
    std::string name;
    std::string spec;
};

// The display-mathematics environments (LaTeX's and amsmath's) that pass 2
// protects.
inline constexpr std::array<std::string_view, 15> kDisplayMathEnvironments = {
    "equation", "equation*", "align",    "align*",    "alignat", "alignat*", "gather",     "gather*",
    "multline", "multline*", "flalign", "flalign*", "eqnarray", "eqnarray*", "displaymath"};

inline constexpr std::string_view kVerbPrefix = "\\VERB{";
inline constexpr std::string_view kMathPrefix = "\\MATHBLOCK{";

// The number of a block (SipHash-1-3, zero keys, over the normalised text and
// a final 0xFF byte); stores the normalised text when the number is new.
std::uint64_t intern_block(PlaceholderTable& table, std::string_view block);

// Line endings "\r\n" and lone "\r" become "\n".
std::string normalize_line_endings(std::string_view text);

// "\VERB{n }" / "\MATHBLOCK{n }".
std::string placeholder_text(BlockKind kind, std::uint64_t number);

// True when "\begin{" + name + "}" stands at byte `index`.
bool begins_environment(std::string_view text, std::size_t index, std::string_view name);

// Both passes: verbatim constructs, then display mathematics. Never fails.
// `short_verbs`: the characters the preamble declared with \MakeShortVerb
// (declared_short_verbs); the body's own declarations are followed as they
// come. `environments`: the verbatim environments the document defines
// (document_definitions).
PreprocessedBody preprocess_protected_blocks(std::string_view body, std::string_view short_verbs = {},
                                             const std::vector<std::string>& environments = {},
                                             const std::vector<VerbatimCommand>& commands = {});

// Pass 1 alone: "verbatim", "verbatim*" and "lstlisting" environments, fancyvrb's
// "Verbatim", "BVerbatim", "LVerbatim" (starred too) and "VerbatimOut",
// "alltt", "minted" and the `environments` given; "\verb", "\lstinline",
// fancyvrb's "\Verb", minted's "\mintinline", url's "\url", "\nolinkurl" and
// "\path" with a delimiter other than a brace, and each of the `commands`
// given up to its last verbatim argument; text between two short-verbatim
// delimiters on one line. Text between two
// "|" on one line that holds a backslash is taken for short verbatim text
// even where "|" was not declared, as a class or package may have done it.
// `found` receives (start, end) of every block in `body` and its
// placeholder's (start, end) in the answer.
struct PassBlock {
    std::uint64_t number;
    std::size_t out_start, out_end;
    std::size_t src_start, src_end;
};
std::string protect_verbatim(std::string_view body, PlaceholderTable& table, std::vector<PassBlock>& found,
                             std::string_view short_verbs = {}, const std::vector<std::string>& environments = {},
                             const std::vector<VerbatimCommand>& commands = {});

// "\MakeShortVerb{\|}" (or "*", or without braces; fancyvrb's
// "\DefineShortVerb" with its options) declares a delimiter, and so does
// listings' "\lstMakeShortInline[options]|" (the character also braced or
// after a backslash); "\DeleteShortVerb", "\UndefineShortVerb" and
// "\lstDeleteShortInline" withdraw it. Only printable ASCII characters other
// than letters, digits, "\", "{", "}" and "%" count.
struct ShortVerbDeclaration {
    char delimiter;
    bool declared;    // false: withdrawn
    std::size_t end;  // just behind the declaration
};
std::optional<ShortVerbDeclaration> short_verb_declaration_at(std::string_view text, std::size_t index);

// The delimiters still declared at the end of a preamble (comments skipped).
std::string declared_short_verbs(std::string_view preamble);

// Pass 2 alone: "$$…$$", "\[…\]" and the display-mathematics environments.
std::string protect_display_math(std::string_view text, PlaceholderTable& table, std::vector<PassBlock>& found);
// The same for a text handed over: one without any block comes back as it is.
std::string protect_display_math_owned(std::string text, PlaceholderTable& table, std::vector<PassBlock>& found);

}  // namespace quarn::tex_preprocess
