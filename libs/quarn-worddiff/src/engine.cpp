#include "quarn_common/error.hpp"
#include "quarn_tex_model/document.hpp"
#include "quarn_tex_preprocess/definitions.hpp"
#include "quarn_tex_preprocess/postprocess.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"
#include "quarn_worddiff/assemble.hpp"
#include "quarn_worddiff/diff.hpp"
#include "quarn_worddiff/engine.hpp"
#include "quarn_worddiff/extra.hpp"
#include "quarn_worddiff/extract.hpp"
#include "quarn_worddiff/lasting.hpp"
#include "quarn_worddiff/marker.hpp"
#include "quarn_worddiff/restore.hpp"
#include "quarn_worddiff/text_marks.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <unordered_set>

namespace quarn::worddiff {

using namespace quarn::tex_model;
using namespace quarn::tex_preprocess;

namespace {

class Stages {
public:
    explicit Stages(const DiffCallbacks& cb) : cb_(cb), cancel_(cb.is_cancelled) {}

    void start(std::string_view stage) {
        stage_ = stage;
        if (cb_.stage_started) cb_.stage_started(stage);
    }
    void progress(std::uint8_t percent) const {
        if (cb_.progress) cb_.progress(stage_, percent);
    }
    // Polled after each stage and, through check(), inside the long loops of
    // a stage; a request seen inside a stage ends the run after that stage.
    bool cancelled() const { return cancel_(); }
    const CancelCheck& check() const { return cancel_; }

private:
    const DiffCallbacks& cb_;
    std::string_view stage_;
    CancelCheck cancel_;
};

// A task on a thread of its own, or run where its result is asked for when
// no thread can be started.
template <typename F>
auto on_worker(F&& task) {
    return std::async(std::launch::async | std::launch::deferred, std::forward<F>(task));
}

KeySpans key_spans(const ExtractedText& flat) {
    KeySpans out;
    out.reserve(flat.occurrences.size());
    for (const auto& occ : flat.occurrences) out.emplace_back(occ.text_start, occ.text_end);
    return out;
}

// What a document and the files beside it define.
DocumentDefinitions definitions_of(const std::vector<std::string>& local, const TexDocumentView& doc) {
    std::vector<std::string_view> texts(local.begin(), local.end());
    texts.push_back(doc.preamble);
    return document_definitions(texts, doc.body);
}

// The document cut into its parts where TeX reads them, with what the files
// beside it declare before its first line (a class that makes "|" a short
// verbatim delimiter hides a "|\begin{document}|" of the body).
std::expected<TexDocumentView, DiffError> locate_with(const std::vector<std::string>& local, std::string_view text) {
    if (local.empty()) return locate_document(text);
    const auto defs = document_definitions(std::vector<std::string_view>(local.begin(), local.end()), {});
    return locate_document(text, defs.short_verbs, defs.verbatim_environments);
}

// The old side as the diff reads it, and its protected blocks.
struct OldSide {
    ExtractedText flat;
    PlaceholderTable verbatim, math;
};

}  // namespace

std::expected<std::string, DiffError> run_word_diff(bool add_xcolor, bool whole_text_diff, std::string_view old_text,
                                                    std::string_view new_text, const DiffCallbacks& callbacks) {
    return run_word_diff(add_xcolor, whole_text_diff, old_text, new_text, callbacks, LocalDefinitions{});
}

std::expected<std::string, DiffError> run_word_diff(bool add_xcolor, bool whole_text_diff, std::string_view old_text,
                                                    std::string_view new_text, const DiffCallbacks& callbacks,
                                                    const LocalDefinitions& local) {
    if (whole_text_diff) return std::unexpected(DiffError::engine("whole-text comparison is not supported"));
    Stages st(callbacks);
    const auto cancelled = [] { return std::unexpected(DiffError::cancelled()); };

    st.start("splitting");
    st.progress(0);
    const TexDocumentView old_doc = QUARN_TRY(locate_with(local.old_side, old_text));
    st.progress(50);
    const TexDocumentView new_doc = QUARN_TRY(locate_with(local.new_side, new_text));
    st.progress(100);
    if (st.cancelled()) return cancelled();

    // The old side goes from its preprocessing to its flattened text on a
    // thread of its own while this one does the new side's; the stages are
    // reported from here, in the same order, and a cancelled run waits for
    // the old side (told to stop before its tokenising) before it returns.
    std::atomic<bool> abandoned = false;
    auto old_side = on_worker([&]() -> std::expected<OldSide, DiffError> {
        const auto defs = definitions_of(local.old_side, old_doc);
        auto pre = preprocess_protected_blocks(old_doc.body, defs.short_verbs, defs.verbatim_environments,
                                               defs.verbatim_commands);
        // The old side's comments need no record.
        const auto stripped = strip_comment_lines(pre.text, false);
        // The blocks stay for the old forms that notes show.
        pre.text = std::string();
        pre.blocks = {};
        if (abandoned) return std::unexpected(DiffError::cancelled());
        auto flat = QUARN_TRY(extract_tokens(stripped.text));
        return OldSide{std::move(flat), std::move(pre.verbatim), std::move(pre.math)};
    });
    const auto abandon = [&] {
        abandoned = true;
        return cancelled();
    };

    st.start("preprocessing");
    st.progress(0);
    const auto new_defs = definitions_of(local.new_side, new_doc);
    st.progress(50);
    const auto new_pre = preprocess_protected_blocks(new_doc.body, new_defs.short_verbs, new_defs.verbatim_environments,
                                                 new_defs.verbatim_commands);
    st.progress(100);
    if (st.cancelled()) return abandon();

    // The new side keeps a record of every comment.
    const auto new_stripped = strip_comment_lines(new_pre.text, true);

    st.start("extracting");
    st.progress(0);
    auto new_tokens = extract_tokens(new_stripped.text);
    OldSide old = QUARN_TRY(old_side.get());
    ExtractedText& old_flat = old.flat;
    st.progress(50);
    const ExtractedText new_flat = QUARN_TRY(std::move(new_tokens));
    st.progress(100);
    if (st.cancelled()) return cancelled();

    // The old text without white space, for telling moved text from new,
    // is made beside the diff.
    auto old_squeezed = on_worker([&old_flat] { return OldTextIndex::of_text(old_flat.text); });

    st.start("diffing");
    st.progress(0);
    // Where words were deleted: a statement that prints nothing and only lost
    // a key shows its old form in a note.
    std::vector<std::uint64_t> deleted;
    // A key word weighs as much as the source it stands for.
    const auto weigh = [&new_flat](const TextPiece& unit) -> std::size_t {
        const auto* key = new_flat.occurrence_at(unit.start, unit.end);
        return key ? key->item.source.size() : unit.text.size();
    };
    auto ranges = diff_paragraph_aligned(old_flat.text, new_flat.text, key_spans(old_flat), key_spans(new_flat),
                                         AlignControl{&st.check(), true, &deleted, weigh});
    st.progress(100);
    if (st.cancelled()) return cancelled();

    st.start("extra");
    st.progress(0);
    // What the marks may hold: the list of text commands and the document's
    // own commands whose bodies set text.
    std::vector<std::string_view> definition_texts(local.new_side.begin(), local.new_side.end());
    definition_texts.push_back(new_doc.preamble);
    const TextCommands text_commands(definition_texts, new_doc.body);
    auto refined = refine_changes(old_flat, new_flat, &st.check(), &text_commands);
    const auto keys_in_place = commands_changed_in_place(ranges, new_flat, old_flat);
    drop_covered_changes(ranges, refined.spans);
    st.progress(100);
    if (st.cancelled()) return cancelled();

    // The old flattened text stays for the old form of changed statements.
    std::string old_flat_text;
    // And its key words, for the old form of changed labels and statements.
    std::vector<KeyOccurrence> old_keys;
    {
        const OldTextIndex old_index = old_squeezed.get();
        old_flat_text = std::move(old_flat.text);
        old_keys = std::move(old_flat.occurrences);
        old_flat = ExtractedText{};
        drop_moved_changes(ranges, new_flat.text, old_index, &st.check());
    }
    // A changed construct was compared whole with the old ones: the old text
    // holding its key word's letters (a label that lost a letter, a title cut
    // short) does not make it moved text.
    ranges.insert(ranges.end(), refined.ranges.begin(), refined.ranges.end());
    // Key words the alignment found changed where they stand, unless the
    // item comparison marked them already.
    if (!keys_in_place.empty()) {
        std::unordered_set<std::uint64_t> marked_keys;
        for (const auto& r : refined.ranges) marked_keys.insert(r.start);
        for (const auto& r : keys_in_place) {
            if (!marked_keys.contains(r.start)) ranges.push_back(r);
        }
    }
    drop_quiet_block_changes(ranges, new_flat.text, new_pre.math, old.math, text_commands, refined.hidden_notes);

    st.start("marking");
    auto new_keys = key_spans(new_flat);
    std::sort(new_keys.begin(), new_keys.end());
    st.progress(0);
    const auto markers = make_engine_markers(new_text);
    // The lasting constructs' marks (a box's text, a class command's
    // argument) are held to the list again.
    // The notes of changed statements are found before the lasting
    // constructs (boxes filled, setup statements) are taken out of the marks.
    std::vector<PlannedMark> unfit;
    const auto split = split_unbalanced_marks(new_flat.text, plan_marks(new_flat.text, ranges, &new_keys), &text_commands, &unfit);
    // Pieces of a change that no mark can hold still show in their commands' notes.
    auto noted_marks = split;
    noted_marks.insert(noted_marks.end(), unfit.begin(), unfit.end());
    const auto lost_keys = deletions_in_statements(new_flat.text, std::move(deleted), text_commands);
    noted_marks.insert(noted_marks.end(), lost_keys.begin(), lost_keys.end());
    std::stable_sort(noted_marks.begin(), noted_marks.end(),
                     [](const PlannedMark& a, const PlannedMark& b) { return a.start < b.start; });
    auto notes = confine_marks_to_text(new_flat, noted_marks, text_commands, old_flat_text, &old_keys).notes;
    // A note's lines are comment lines only with its side's blocks put back
    // here: one restored later in the middle of a line would end the
    // comment at the block's first line feed.
    notes.insert(notes.end(), std::make_move_iterator(refined.hidden_notes.begin()),
                 std::make_move_iterator(refined.hidden_notes.end()));
    for (auto& n : notes) {
        n.old_statement = n.inserted ? restore_placeholders(n.old_statement, new_pre.verbatim, new_pre.math)
                                     : restore_placeholders(n.old_statement, old.verbatim, old.math);
    }
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    auto lasting = keep_lasting_outside(new_flat, new_stripped.text, split, own_commands(local.new_side));
    const auto planned = confine_marks_to_text(new_flat, lasting.marks, text_commands).marks;
    st.progress(50);
    BodyRenderer renderer(new_flat, new_stripped, new_pre.verbatim, new_pre.math);
    refined.inner_marks.insert(refined.inner_marks.end(), lasting.inner_marks.begin(), lasting.inner_marks.end());
    refined.inner_group_marks.insert(refined.inner_group_marks.end(), lasting.inner_group_marks.begin(),
                                     lasting.inner_group_marks.end());
    renderer.set_inner_marks(refined.inner_marks, refined.inner_group_marks);
    renderer.set_list_commands(new_defs.item_commands, new_defs.list_commands);
    renderer.set_notes(std::move(notes));
    auto marked = renderer.render(planned, markers);
    st.progress(100);
    if (st.cancelled()) return cancelled();

    st.start("postprocessing");
    st.progress(0);
    marked = postprocess_markup(marked, new_pre.verbatim, new_pre.math, &markers, &st.check());
    st.progress(100);
    if (st.cancelled()) return cancelled();

    st.start("assembling");
    st.progress(0);
    const auto body = assemble_marked_body(marked, markers);
    st.progress(100);
    return assemble_document(add_xcolor, new_doc, body);
}

}  // namespace quarn::worddiff
