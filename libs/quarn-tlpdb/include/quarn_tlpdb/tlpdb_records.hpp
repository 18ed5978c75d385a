#pragma once

// The record structure of texlive.tlpdb, as every reader of the file sees it:
// the text is lines ending at a line feed, and a record is a run of lines that
// ends where two line feeds stand in a row (an empty line) or at the end of the
// text. What a line means (its key, its value, continuation lines) is the
// reader's own.

#include <cstring>
#include <string_view>

namespace quarn::tlpdb {

// Walks `text` once: `on_line(std::string_view)` for every line that is not
// empty (without its line feed; a carriage return before it stays, as does
// white space), `on_record_end()` for every empty line and once more at the
// end of the text.
template <class OnLine, class OnRecordEnd>
void for_each_tlpdb_line(std::string_view text, OnLine&& on_line, OnRecordEnd&& on_record_end) {
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* le = nl ? nl : end;
        const std::string_view line(p, static_cast<std::size_t>(le - p));
        p = nl ? nl + 1 : end;
        if (line.empty()) on_record_end();
        else on_line(line);
    }
    on_record_end();
}

}  // namespace quarn::tlpdb
