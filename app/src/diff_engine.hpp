#pragma once

// The comparison engine as the comparison commands see it: one synchronous
// function of two LaTeX texts that answers the new text with its changes marked,
// reporting its stages through callbacks and polling a cancel request between
// stages. The commands take the engine as a value, so that the word-diff library
// is plugged in at one place (`word_diff_engine`).

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

// Called on the engine's thread, in the order the engine runs its stages.
struct DiffEngineCallbacks {
    std::function<void(std::string_view stage)> stage_started;
    std::function<void(std::string_view stage, std::uint8_t percent)> progress;
    std::function<bool()> is_cancelled;
};

// Why the engine produced no document.
struct DiffEngineError {
    bool cancelled = false;
    // What the user is told: what is wrong and what to do, in Chinese, the
    // word-diff library's own text after it.
    std::string text;
};

using DiffEngineResult = std::expected<std::string, DiffEngineError>;

// Runs one comparison of `old_text` and `new_text`. Every caller uses the same
// fixed engine settings: the marked preamble loads xcolor, and the
// paragraph-aligned diff is used.
using DiffEngine = std::function<DiffEngineResult(std::string old_text, std::string new_text,
                                                  const DiffEngineCallbacks& callbacks)>;

// The engine of this program. `old_local` and `new_local`: the texts of the
// class and package files each document loads from its own folder
// (local_definitions_beside).
DiffEngine word_diff_engine(std::vector<std::string> old_local = {}, std::vector<std::string> new_local = {});

// The texts of the class and package files the document at `path` (whose
// text is `text`) loads from its own folder; unreadable ones are left out.
std::vector<std::string> local_definitions_beside(const std::string& path, std::string_view text);

}  // namespace quarn::app
