// The streamed comparison: the engine runs in a worker job on the blocking pool
// and queues its records; the command's task forwards them, in order, to the
// page's channel. `cancel_diff` stops a comparison by its task id.

#include "command_table.hpp"

#include "async_queue.hpp"
#include "concurrency.hpp"
#include "quarn_diff_output/parser.hpp"
#include "diff.hpp"
#include "quarn_common/log.hpp"
#include "quarn_common/text.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace quarn::app {
namespace {

using RecordQueue = AsyncQueue<Json>;

// The worker's sending end of the record queue. Shared by the worker and its
// callbacks; when the last owner lets go, the queue is closed, so the forwarding
// task learns that no final record will come.
struct RecordSender {
    explicit RecordSender(std::shared_ptr<RecordQueue> q) : queue(std::move(q)) {}
    RecordSender(const RecordSender&) = delete;
    RecordSender& operator=(const RecordSender&) = delete;
    ~RecordSender() { queue->close(); }
    // A record the forwarding task no longer takes is dropped.
    void send(Json record) const { (void)queue->push(std::move(record)); }
    // Records that go to the page together (see the forwarding task).
    void send_all(std::vector<Json> records) const { (void)queue->push_all(std::move(records)); }
    std::shared_ptr<RecordQueue> queue;
};

bool is_final_record(const Json& record) {
    const auto& type = record["type"].get_ref<const std::string&>();
    return type == "completed" || type == "cancelled" || type == "error";
}

Json stage_record(std::string_view type, const std::string& task_id, std::string_view stage) {
    Json r = stream_record(type, task_id);
    r["stage"] = std::string(stage);
    return r;
}

void diff_stream_worker(const std::string& task_id, std::string old_text, std::string new_text,
                        const std::shared_ptr<RecordSender>& sender, const std::shared_ptr<DiffCancelFlag>& flag,
                        const DiffEngine& engine) {
    sender->send(stream_record("started", task_id));

    DiffEngineCallbacks callbacks;
    callbacks.stage_started = [sender, &task_id](std::string_view stage) {
        Json r = stage_record("stage_started", task_id, stage);
        r["detail"] = std::string(stage_detail_label(stage));
        sender->send(std::move(r));
    };
    callbacks.progress = [sender, &task_id](std::string_view stage, std::uint8_t percent) {
        Json r = stage_record("stage_progress", task_id, stage);
        r["percent"] = percent;
        r["detail"] = std::string(stage_detail_label(stage));
        sender->send(std::move(r));
    };
    callbacks.is_cancelled = [flag] { return flag->is_set(); };

    DiffEngineResult result;
    try {
        result = engine(std::move(old_text), std::move(new_text), callbacks);
    } catch (...) {
        // A failed job ends without a final record; the forwarding task stops
        // when the queue closes.
        return;
    }
    if (!result) {
        if (result.error().cancelled) {
            sender->send(stream_record("cancelled", task_id));
        } else {
            Json r = stream_record("error", task_id);
            r["message"] = std::move(result.error().text);
            sender->send(std::move(r));
        }
        return;
    }

    const std::string& document = *result;
    sender->send(stream_record("parsing_started", task_id));
    Json progress = stream_record("parsing_progress", task_id);
    progress["percent"] = 0;
    sender->send(progress);
    // The blocks go to the page with the final record, as ranges of the
    // document it receives anyway.
    const std::vector<diff_output::DifBlock> blocks = diff_output::parse_dif_output(document);
    Json completed = stream_record("completed", task_id);
    completed["blocks"] = dif_block_refs(document, blocks);
    // The rest goes as one batch, so that the page receives the output in a
    // few large messages rather than one message a piece.
    std::vector<Json> rest;
    progress["percent"] = 100;
    rest.push_back(std::move(progress));
    Json stats = stream_record("stats", task_id);
    const auto count = [&](diff_output::DifBlockKind kind) {
        return static_cast<std::size_t>(std::ranges::count(blocks, kind, &diff_output::DifBlock::kind));
    };
    stats["insert_blocks"] = count(diff_output::DifBlockKind::Insert);
    stats["delete_blocks"] = count(diff_output::DifBlockKind::Delete);
    stats["match_blocks"] = count(diff_output::DifBlockKind::Match);
    rest.push_back(std::move(stats));
    for (std::string_view piece : split_output_chunks(document)) {
        Json r = stream_record("output_chunk", task_id);
        r["chunk"] = std::string(piece);
        rest.push_back(std::move(r));
    }
    rest.push_back(std::move(completed));
    sender->send_all(std::move(rest));
}

// Removes the entries under `task_id` that still belong to this comparison; a
// later comparison under the same id keeps its own.
void unregister_own(DiffStreamState& state, const std::string& task_id,
                    const std::shared_ptr<DiffCancelFlag>& flag, const std::shared_ptr<DiffWorkerHandle>& handle) {
    std::shared_ptr<DiffWorkerHandle> released;
    if (handle) {
        std::lock_guard lock(state.workers_mutex);
        auto it = state.workers.find(task_id);
        if (it != state.workers.end() && it->second == handle) {
            released = std::move(it->second);
            state.workers.erase(it);
        }
    }
    std::lock_guard lock(state.cancel_mutex);
    auto it = state.cancel_flags.find(task_id);
    if (it != state.cancel_flags.end() && it->second == flag) state.cancel_flags.erase(it);
}

}  // namespace

void DiffCancelFlag::set() {
    set_.store(true);
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
    }
    if (hook) hook();
}

void DiffCancelFlag::on_set(std::function<void()> hook) {
    {
        std::lock_guard lock(mutex_);
        hook_ = hook;
    }
    if (hook && is_set()) hook();
}

void DiffWorkerHandle::run() {
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        job.swap(job_);
    }
    if (job) job();
}

bool DiffWorkerHandle::abort() {
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        job.swap(job_);
    }
    // Destroying the job here lets go of everything it owns, its sending end of
    // the record queue included.
    return static_cast<bool>(job);
}

std::string_view stage_detail_label(std::string_view stage) {
    if (stage == "aligning") return "段落级对齐";
    if (stage == "splitting") return "拆分文档结构";
    if (stage == "rendering") return "渲染差异标记";
    if (stage == "tokenizing") return "分词并展开文本命令";
    if (stage == "assembling") return "组装最终文档";
    if (stage == "preamble_diff") return "对比导言区";
    if (stage == "preprocessing") return "预处理 verbatim / 数学环境";
    if (stage == "postprocessing") return "后处理并恢复占位符";
    return stage;
}

std::vector<std::string_view> split_output_chunks(std::string_view text) {
    // Characters are counted line by line: every byte that is not a UTF-8
    // continuation byte starts one.
    auto count_chars = [](const char* p, std::size_t len) {
        std::size_t c = 0;
        for (std::size_t k = 0; k < len; ++k) c += (static_cast<unsigned char>(p[k]) & 0xC0) != 0x80;
        return c;
    };
    std::vector<std::string_view> pieces;
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t start = 0;  // start of the current piece
    std::size_t count = 0;  // its characters so far
    std::size_t i = 0;
    while (i < n) {
        const void* hit = std::memchr(data + i, '\n', n - i);
        const std::size_t nl = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : n;
        count += count_chars(data + i, nl - i);
        if (nl == n) break;
        if (count >= kOutputChunkChars) {
            pieces.push_back(text.substr(start, nl + 1 - start));
            start = nl + 1;
            count = 0;
        } else {
            ++count;  // the line feed itself
        }
        i = nl + 1;
    }
    if (start < n) pieces.push_back(text.substr(start));
    return pieces;
}

namespace {

// UTF-16 code units of valid UTF-8: one per character, two for a character
// past U+FFFF (a four-byte one).
std::size_t utf16_units(std::string_view s) {
    std::size_t n = 0;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        n += static_cast<std::size_t>((c & 0xC0) != 0x80) + static_cast<std::size_t>(c >= 0xF0);
    }
    return n;
}

// Byte offsets of one document turned into UTF-16 offsets, counting from the
// offset asked last (the offsets asked move forward through the document).
class Utf16Offsets {
public:
    explicit Utf16Offsets(std::string_view doc) : doc_(doc) {}
    std::size_t at(std::size_t byte) {
        if (byte >= byte_)
            unit_ += utf16_units(doc_.substr(byte_, byte - byte_));
        else
            unit_ -= utf16_units(doc_.substr(byte, byte_ - byte));
        byte_ = byte;
        return unit_;
    }

private:
    std::string_view doc_;
    std::size_t byte_ = 0;
    std::size_t unit_ = 0;
};

// How far past `from` a text is looked for, and how many places that start
// like it are tried: texts stand right after the markup that ends the one
// before them.
constexpr std::size_t kRefWindow = 4096;
constexpr int kRefTries = 8;

std::optional<std::size_t> find_near(std::string_view doc, std::string_view text, std::size_t from) {
    if (text.empty() || from > doc.size()) return std::nullopt;
    const std::string_view head = text.substr(0, 64);
    const std::string_view window = doc.substr(from, text.size() + kRefWindow);
    std::size_t at = 0;
    for (int tries = 0; tries < kRefTries; ++tries, ++at) {
        at = window.find(head, at);
        if (at == std::string_view::npos || at + text.size() > window.size()) return std::nullopt;
        if (window.compare(at, text.size(), text) == 0) return from + at;
    }
    return std::nullopt;
}

}  // namespace

Json dif_block_refs(std::string_view document, const std::vector<diff_output::DifBlock>& blocks) {
    // Ranges count UTF-16 code units of the text the page got; a document that
    // is not UTF-8 reached it altered, so its texts are sent as they are.
    const bool ranges = quarn::is_valid_utf8(document);
    Utf16Offsets offsets(document);
    std::size_t cursor = 0;
    // The text's range from `from` on, or the text; `from` moves past a range.
    auto ref = [&](const std::string& text, std::size_t& from) -> Json {
        const auto at = ranges ? find_near(document, text, from) : std::nullopt;
        if (!at) return text;
        from = *at + text.size();
        const std::size_t start = offsets.at(*at);
        return Json::array({start, offsets.at(from)});
    };
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(blocks.size());
    for (const auto& b : blocks) {
        std::size_t start = cursor;
        Json text = ref(b.text, cursor);
        if (text.is_array()) start = cursor - b.text.size();
        Json segments;
        if (b.segments.size() == 1 && b.segments.front().text == b.text) {
            segments = diff_output::to_string(b.segments.front().kind);
        } else {
            segments = Json::array();
            for (const auto& seg : b.segments) segments.push_back(Json::array({ref(seg.text, start), diff_output::to_string(seg.kind)}));
        }
        out.push_back(Json::array({diff_output::to_string(b.kind), std::move(text), std::move(segments)}));
    }
    return out;
}

Json stream_record(std::string_view type, const std::string& task_id) {
    Json r = Json::object();
    r["type"] = std::string(type);
    r["task_id"] = task_id;
    return r;
}

asio::awaitable<CommandResult> diff_compare_stream(App& app, std::shared_ptr<DiffStreamState> state,
                                                   std::string task_id, std::string old_text,
                                                   std::string new_text, std::optional<DiffOptions> options,
                                                   std::shared_ptr<Channel> channel, DiffEngine engine) {
    // The cancel flag is registered before the wait for a permit, so that a
    // comparison that is still queued can be cancelled.
    auto flag = std::make_shared<DiffCancelFlag>();
    {
        std::lock_guard lock(state->cancel_mutex);
        state->cancel_flags[task_id] = flag;
    }

    // Wait for a permit or a cancel request, whichever comes first. An empty
    // permit in the queue stands for the cancel request. A permit granted after
    // the comparison stopped waiting is refused by the queue and goes back at once.
    auto wake = std::make_shared<AsyncQueue<JobGate::Permit>>();
    flag->on_set([wake] { (void)wake->push(JobGate::Permit()); });
    asio::co_spawn(
        app.runtime().workers(),
        [wake, &gate = diff_job_semaphore(app)]() -> asio::awaitable<void> {
            auto permit = co_await acquire_job_permit(gate);
            (void)wake->push(std::move(permit));
        },
        asio::detached);
    auto first = co_await wake->async_pop(asio::use_awaitable);
    wake->stop();
    flag->on_set(nullptr);
    JobGate::Permit permit = first ? std::move(*first) : JobGate::Permit();
    if (!permit || flag->is_set()) {
        // Cancelled before it started: nothing was sent, the channel is let go.
        permit.reset();
        unregister_own(*state, task_id, flag, nullptr);
        co_return Json(nullptr);
    }

    const DiffOptions checked_options = options ? std::move(*options) : DiffOptions::absent_defaults();
    if (auto checked = build_diff_settings(checked_options); !checked) {
        permit.reset();
        unregister_own(*state, task_id, flag, nullptr);
        co_return std::unexpected(checked.error());
    }

    auto queue = std::make_shared<RecordQueue>();
    auto handle = std::make_shared<DiffWorkerHandle>(
        [task_id, old_text = std::move(old_text), new_text = std::move(new_text),
         sender = std::make_shared<RecordSender>(queue), flag, engine = std::move(engine)]() mutable {
            diff_stream_worker(task_id, std::move(old_text), std::move(new_text),
                               sender, flag, engine);
        });
    app.runtime().post_blocking([handle] { handle->run(); });
    {
        std::lock_guard lock(state->workers_mutex);
        state->workers[task_id] = handle;
    }

    while (true) {
        auto record = co_await queue->async_pop(asio::use_awaitable);
        if (!record) break;  // the worker ended without a final record
        // Whatever else the worker has queued goes with it, as one delivery:
        // the output's pieces reach the page in a few large messages rather
        // than one message each. Nothing follows a final record.
        std::vector<Json> records;
        records.push_back(std::move(*record));
        bool final = is_final_record(records.back());
        if (!final) {
            for (auto& more : queue->take_ready()) {
                final = is_final_record(more);
                records.push_back(std::move(more));
                if (final) break;
            }
        }
        bool sent = false;
        try {
            sent = channel->send_all(std::move(records));
        } catch (...) {
            sent = false;
        }
        if (!sent) {
            // The page cannot be reached: let the engine stop at its next check.
            flag->set();
            break;
        }
        if (final) break;
    }
    queue->stop();
    unregister_own(*state, task_id, flag, handle);
    permit.reset();
    co_return Json(nullptr);
}

void cancel_diff(DiffStreamState& state, const std::string& task_id) {
    std::shared_ptr<DiffCancelFlag> flag;
    {
        std::lock_guard lock(state.cancel_mutex);
        auto it = state.cancel_flags.find(task_id);
        if (it != state.cancel_flags.end()) flag = it->second;
    }
    if (flag) flag->set();
    std::shared_ptr<DiffWorkerHandle> handle;
    {
        std::lock_guard workers_lock(state.workers_mutex);
        auto it = state.workers.find(task_id);
        if (it != state.workers.end()) {
            handle = std::move(it->second);
            state.workers.erase(it);
        }
        std::lock_guard flags_lock(state.cancel_mutex);
        state.cancel_flags.erase(task_id);
    }
    // A job that has not begun never runs; a running one ends through the flag.
    if (handle) (void)handle->abort();
}

namespace commands {
namespace {

asio::awaitable<CommandResult> diff_compare_text_stream(App& app, Args args) {
    auto options = read_options_arg(args);
    if (!options) co_return std::unexpected(options.error());
    auto state = args.state<DiffStreamState>("state");
    auto channel = args.channel("onEvent");
    DiffEngine engine = word_diff_engine();
    std::string id = args.string("id");
    std::string old_text = args.string("oldText");
    std::string new_text = args.string("newText");
    co_return co_await diff_compare_stream(app, std::move(state), std::move(id), std::move(old_text),
                                           std::move(new_text), std::move(*options), std::move(channel),
                                           std::move(engine));
}

asio::awaitable<CommandResult> cancel_diff_command(App&, Args args) {
    quarn::log::get("quarn_studio_lib::commands::diff_stream")->info("cancel requested for comparison {}", args.string("id"));
    cancel_diff(*args.state<DiffStreamState>("state"), args.string("id"));
    co_return Json(nullptr);
}

constexpr ArgSpec kStreamArgs[] = {
    managed_state<DiffStreamState>("state"),
    {"id", ArgKind::String},
    {"oldText", ArgKind::String},
    {"newText", ArgKind::String},
    {"options", ArgKind::OptObject, "DiffOptions"},
    {"onEvent", ArgKind::ChannelRef},
};
constexpr ArgSpec kCancelArgs[] = {managed_state<DiffStreamState>("state"), {"id", ArgKind::String}};

const CommandSpec kCommands[] = {
    {.name = "diff_compare_text_stream", .args = kStreamArgs, .async = &diff_compare_text_stream, .answer = answers(AnswerShape::Null)},
    {.name = "cancel_diff", .args = kCancelArgs, .async = &cancel_diff_command, .answer = answers(AnswerShape::Null)},
};

}  // namespace

std::span<const CommandSpec> diff_stream_commands() { return kCommands; }

}  // namespace commands
}  // namespace quarn::app
