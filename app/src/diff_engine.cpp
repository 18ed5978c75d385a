#include "diff_engine.hpp"

#include "quarn_worddiff/engine.hpp"

namespace quarn::app {

// The word-diff library with the settings every comparison uses: the marked
// preamble loads xcolor, and the paragraph-aligned diff runs.
DiffEngine word_diff_engine() {
    return [](std::string old_text, std::string new_text, const DiffEngineCallbacks& callbacks) -> DiffEngineResult {
        quarn::worddiff::DiffCallbacks cb;
        cb.stage_started = callbacks.stage_started;
        cb.progress = callbacks.progress;
        cb.is_cancelled = callbacks.is_cancelled;
        auto marked = quarn::worddiff::run_word_diff(true, false, old_text, new_text, cb);
        if (!marked)
            return std::unexpected(DiffEngineError{marked.error().kind == quarn::tex_model::DiffErrorKind::Cancelled,
                                                   marked.error().text()});
        return std::move(*marked);
    };
}

}  // namespace quarn::app
