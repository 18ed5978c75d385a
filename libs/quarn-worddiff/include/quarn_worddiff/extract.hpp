#pragma once

// The tokeniser: a body becomes flattened text in which every construct that
// must not be compared word by word (an environment such as a figure, a list or
// a table; a reference, citation or label; a sectioning command) is one key
// word, with a table from each key to the LaTeX it stands for.

#include "quarn_tex_model/error.hpp"
#include "quarn_worddiff/engine.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarn::worddiff {

struct ProtectedItem {
    std::string key;
    std::string name;    // environment name as written; command name without "\" and "*"
    std::string source;  // the construct's LaTeX as it stood in the scanned text
    std::optional<std::string> caption;  // floats: the trimmed first caption
    std::optional<std::string> summary;
    std::size_t start = 0;  // byte offsets in the text given to the outermost call
    std::size_t end = 0;
    bool is_environment = false;

    bool operator==(const ProtectedItem&) const = default;
};

// One key word written into the flattened text, with the construct it stands
// for there. Keys repeat (two "\section{…}" with Chinese titles are both
// "section"; "\cite[p.~3]{a}" and "\cite{a}" are both "citea"), so `items`
// keeps only the last construct of a key; the occurrences keep every one.
struct KeyOccurrence {
    std::size_t text_start = 0;  // the key word in ExtractedText::text
    std::size_t text_end = 0;
    ProtectedItem item;
};

// A stretch of the flattened text copied unchanged from the scanned text.
struct CopiedRun {
    std::size_t text_start = 0;
    std::size_t source_start = 0;
    std::size_t length = 0;
};

struct ExtractedText {
    std::string text;
    std::vector<std::string> keys;  // document order
    std::unordered_map<std::string, ProtectedItem> items;
    std::vector<KeyOccurrence> occurrences;  // parallel to `keys`
    std::vector<CopiedRun> copied;           // in order of text_start (and of source_start)

    // Where a position of copied text came from, and the reverse; none for
    // positions in key words and in the line feeds the tokeniser wrote itself.
    std::optional<std::size_t> source_offset_of(std::size_t text_pos) const;
    std::optional<std::size_t> text_offset_of(std::size_t source_pos) const;
    // The key word that stands exactly at [start, end), if one does.
    const KeyOccurrence* occurrence_at(std::size_t start, std::size_t end) const;
};

// Fails only with the Parse error "unclosed environment `NAME` near line N
// (missing \end{NAME})".
std::expected<ExtractedText, tex_model::DiffError> extract_tokens(std::string_view text);
// The same with the document's counter table, continued by nested calls.
std::expected<ExtractedText, tex_model::DiffError> extract_tokens(std::string_view text, KeyCounters& counters);

// The "}" closing the "{" at `index` (brace_group_end, less one).
std::optional<std::size_t> find_matching_brace(std::string_view text, std::size_t index);
// The "]" closing the "[" at `index` (nested brackets counted, backslash steps over).
std::optional<std::size_t> skip_optional_argument(std::string_view text, std::size_t index);
// The "\end{name}" closing an environment whose content starts at `from`,
// counting nested environments of the same name.
std::optional<std::size_t> find_environment_end(std::string_view text, std::size_t from, std::string_view name);

bool is_sectioning_command(std::string_view name);
bool chars_start_with(std::string_view text, std::size_t index, std::string_view sequence);
std::optional<std::string> item_summary(std::string_view name, std::string_view source,
                                        const std::optional<std::string>& caption);

}  // namespace quarn::worddiff
