#include "quarn_app/diff_engine.hpp"

namespace quarn::app {

// The word-diff library (quarn-worddiff) is not part of the build yet; until it
// is, every comparison ends with an engine error. Wiring it in means calling its
// entry here with add_xcolor = true and whole_text_diff = false and mapping its
// error to the display text (cancellation included).
DiffEngine word_diff_engine() {
    return [](std::string, std::string, const DiffEngineCallbacks&) -> DiffEngineResult {
        return std::unexpected(
            DiffEngineError{false, "Diff engine error: the word-diff engine is not part of this build"});
    };
}

}  // namespace quarn::app
