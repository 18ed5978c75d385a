#pragma once

// Document comparison as the commands offer it: the options and their check, the
// one-call comparison, and the streamed comparison with its channel records and
// cancellation by task id.

#include "quarn_app/app.hpp"
#include "diff_engine.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_app/json.hpp"
#include "quarn_diff_output/parser.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app {

// ---- options ---------------------------------------------------------------

struct DiffOptions {
    std::string markup_type = "underline";  // "markupType"
    std::string subtype = "safe";           // "subtype"
    std::uint8_t math_markup = 3;           // "mathMarkup"
    bool additions_only = false;            // "additionsOnly" (false when the key is missing)
    std::vector<std::string> append_safecmd;   // "appendSafecmd"
    std::vector<std::string> exclude_safecmd;  // "excludeSafecmd"

    // The options used when no options object is given at all.
    static DiffOptions absent_defaults();
    static DiffOptions example() { return absent_defaults(); }
    bool operator==(const DiffOptions&) const = default;
};

Json to_json(const DiffOptions& options);

// Reads an options object; the error is the reader's reason (e.g.
// "invalid value: integer `256`, expected u8"). Keys other than the six are ignored.
std::expected<DiffOptions, std::string> read_diff_options(const Json& value);

// Reads the optional `options` argument of a command: nothing for a missing or
// null value, else the options, or the command's "invalid args" message.
std::expected<std::optional<DiffOptions>, std::string> read_options_arg(const Args& args);

// The built-in safe-command patterns, in order.
const std::vector<std::string>& builtin_safe_commands();

// Appends the comma-separated, trimmed, non-empty patterns of `text` to `list`.
void split_pattern_list(std::string_view text, std::vector<std::string>& list);

// One anchored expression matching a whole name that one of the patterns matches
// ("$^" for an empty list), or the expression engine's error text.
std::expected<std::string, std::string> compile_pattern_list(const std::vector<std::string>& patterns);

// Checks the options; fails with "Invalid regex pattern: {}".
std::expected<void, std::string> build_diff_settings(const DiffOptions& options);

// ---- one-call comparison ----------------------------------------------------

struct DiffCompareResult {
    bool success = false;
    std::optional<std::string> output;
    std::optional<std::string> error;
    static DiffCompareResult example() { return {}; }
};

Json to_json(const DiffCompareResult& result);

// Checks the options, takes one permit of the comparison gate, runs the engine on
// the blocking pool and turns its outcome into a result.
asio::awaitable<DiffCompareResult> diff_compare_core(App& app, std::string old_text, std::string new_text,
                                                     std::optional<DiffOptions> options, DiffEngine engine);

// ---- streamed comparison ----------------------------------------------------

// A comparison's cancel request. Besides the flag the engine polls, it can wake
// a comparison that still waits for its permit.
class DiffCancelFlag {
public:
    bool is_set() const { return set_.load(std::memory_order_acquire); }
    void set();
    // Called (once per call of set, and at once when already set) on a cancel request.
    void on_set(std::function<void()> hook);

private:
    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::function<void()> hook_;
};

// The handle of a comparison's worker job on the blocking pool. Aborting keeps a
// job that has not begun from running and drops what it owns at once (its
// sending end of the record queue among it); a running job is not interrupted.
class DiffWorkerHandle {
public:
    explicit DiffWorkerHandle(std::function<void()> job) : job_(std::move(job)) {}
    // Runs the job unless it was aborted (or has run).
    void run();
    // Answers true when the job had not begun.
    bool abort();

private:
    std::mutex mutex_;
    std::function<void()> job_;
};

// The `detail` label of an engine stage.
std::string_view stage_detail_label(std::string_view stage);

// The marked document in the pieces the stream sends: each piece but the last
// ends with the first line feed that has at least 16384 characters (Unicode
// scalar values) of its piece before it.
std::vector<std::string_view> split_output_chunks(std::string_view text);
inline constexpr std::size_t kOutputChunkChars = 16384;

// The blocks of the marked `document` (parse_dif_output's answer) as the
// "completed" record carries them, so that the page need not send the document
// back to have it split: [[kind, text, segments], ...], where a text is the
// range [start, end) of UTF-16 code units of the document at which that same
// text stands (the page holds the document already and slices it), or the
// text itself when it stands nowhere near; `segments` is the segment kind
// alone when the block is one segment of its whole text, else
// [[text, kind], ...].
Json dif_block_refs(std::string_view document, const std::vector<diff_output::DifBlock>& blocks);

// One channel record: {"type": type, "task_id": id}.
Json stream_record(std::string_view type, const std::string& task_id);

// The streamed comparison under `task_id`; records go to `channel`. Answers null,
// or fails with the options check's message.
asio::awaitable<CommandResult> diff_compare_stream(App& app, std::shared_ptr<DiffStreamState> state,
                                                   std::string task_id, std::string old_text,
                                                   std::string new_text, std::optional<DiffOptions> options,
                                                   std::shared_ptr<Channel> channel, DiffEngine engine);

// Cancels the comparison under `task_id`, if any.
void cancel_diff(DiffStreamState& state, const std::string& task_id);

}  // namespace quarn::app
