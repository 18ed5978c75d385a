/*
 * Adapts the word-diff library to the DiffEngine function type and gathers the local definitions
 * it is fed. word_diff_engine returns a closure that keeps both lists of definition texts and
 * forwards the stage, progress and cancel callbacks on each run. local_definitions_beside builds
 * such a list from a document's preamble and the files in its folder.
 */
#include "diff_engine.hpp"

#include "quarn_build/scan.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_tex_preprocess/definitions.hpp"
#include "quarn_tex_model/error.hpp"
#include "quarn_worddiff/engine.hpp"

#include <filesystem>

namespace quarn::app {

namespace {

std::string diff_failure_text(const quarn::tex_model::DiffError& error) {
    using K = quarn::tex_model::DiffErrorKind;
    switch (error.kind) {
        case K::Parse:
            return "文档无法按 LaTeX 解析（例如缺少 \\begin{document} 或 \\end{document}，或有未闭合的环境）。请按详情改正"
                   "文档后重新对比。详情: " + error.text();
        case K::Cancelled: return "对比已取消";
        // Engine leaves the switch to share the general text below.
        case K::Engine: break;
    }
    return "对比未能完成。请按详情处理后重新对比。详情: " + error.text();
}

}  // namespace

// The word-diff library with the settings every comparison uses: the marked
// preamble loads xcolor, and the paragraph-aligned diff runs.
DiffEngine word_diff_engine(std::vector<std::string> old_local, std::vector<std::string> new_local) {
    return [local = quarn::worddiff::LocalDefinitions{std::move(old_local), std::move(new_local)}](
               std::string old_text, std::string new_text, const DiffEngineCallbacks& callbacks) -> DiffEngineResult {
        quarn::worddiff::DiffCallbacks cb;
        cb.stage_started = callbacks.stage_started;
        cb.progress = callbacks.progress;
        cb.is_cancelled = callbacks.is_cancelled;
        auto marked = quarn::worddiff::run_word_diff(true, false, old_text, new_text, cb, local);
        if (!marked) {
            const auto& e = marked.error();
            // Cancellation travels as a flag besides the text, so a caller can tell it from a
            // failure without reading the message.
            return std::unexpected(DiffEngineError{e.kind == quarn::tex_model::DiffErrorKind::Cancelled,
                                                   diff_failure_text(e)});
        }
        return std::move(*marked);
    };
}

std::vector<std::string> local_definitions_beside(const std::string& path, std::string_view text) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Links in the path are resolved first, so the folder is the one holding the real file. A path
    // that can't be resolved yields an empty list.
    const fs::path folder = fs::canonical(path, ec).parent_path();
    if (ec) return {};
    // A text without \begin{document} counts as preamble to its end.
    const auto begin = text.find("\\begin{document}");
    const auto preamble = text.substr(0, begin == std::string_view::npos ? text.size() : begin);
    return quarn::tex_preprocess::local_definition_texts(preamble, [&folder](const std::string& name) -> std::optional<std::string> {
        // Answering nullopt here and below reports that this name has no local text.
        if (!quarn::is_plain_name(name)) return std::nullopt;
        std::error_code e;
        const auto file = fs::canonical(folder / name, e);
        if (e || !quarn::is_file(file)) return std::nullopt;
        auto bytes = quarn::read_regular_file(file, quarn::build::kMaxSourceBytes);
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    });
}

}  // namespace quarn::app
