// The streamed comparison's machinery: records and their order, chunking,
// cancellation, the shared comparison gate, and clean-up by task id. The engine
// is a controllable stand-in (diff_test_support.hpp) so that each moment of a
// run can be reached on purpose.

#include "diff_test_support.hpp"
#include "concurrency.hpp"
#include "quarn_common/text.hpp"

#include <gtest/gtest.h>

using namespace quarn::app;
using namespace quarn::app::testing;

namespace {

std::future<CommandResult> start_stream(App& app, const std::shared_ptr<DiffStreamState>& state, std::string id,
                                        const std::shared_ptr<Channel>& channel, FakeEngine& engine,
                                        std::optional<DiffOptions> options = std::nullopt) {
    return start(app, diff_compare_stream(app, state, std::move(id), "old", "new", std::move(options), channel,
                                          engine.engine()));
}

CommandResult answer_of(std::future<CommandResult>& f) { return wait_answer(f); }

bool registered(DiffStreamState& s, const std::string& id) {
    std::lock_guard a(s.workers_mutex);
    std::lock_guard b(s.cancel_mutex);
    return s.workers.contains(id) && s.cancel_flags.contains(id);
}

std::shared_ptr<DiffWorkerHandle> worker_of(DiffStreamState& s, const std::string& id) {
    std::lock_guard a(s.workers_mutex);
    auto it = s.workers.find(id);
    return it == s.workers.end() ? nullptr : it->second;
}

bool empty(DiffStreamState& s) {
    std::lock_guard a(s.workers_mutex);
    std::lock_guard b(s.cancel_mutex);
    return s.workers.empty() && s.cancel_flags.empty();
}

void cancel_via_command(App& app, const std::string& id) {
    auto f = invoke(app, "cancel_diff", Json{{"id", id}});
    auto r = wait_answer(f);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
}

struct Fixture : ::testing::Test {
    App app;
    std::shared_ptr<DiffStreamState> state = std::make_shared<DiffStreamState>();
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    void SetUp() override { app.manage(state); }
    void TearDown() override {
        // Every permit has come back.
        EXPECT_TRUE(wait_until([this] { return diff_job_semaphore(app).available() == 3; }));
    }
};

using DiffStream = Fixture;

std::string marked_document() {
    // Three pieces: two long stretches of lines and a short tail, with a few marks.
    std::string doc = "\\documentclass{article}\n\\begin{document}\n";
    for (int i = 0; doc.size() < 40000; ++i)
        doc += (i % 7 == 0) ? "Text \\textcolor{red}{新的 words} here.\n" : "Plain line of text, é à ü.\n";
    doc += "\\DIFdelbegin \\DIFdel{gone}\\DIFdelend\n\\end{document}\n";
    return doc;
}

// The blocks of a "completed" record made whole as the page does: ranges are
// UTF-16 code units of the document the page joined from the output records.
Json expand_block_refs(const std::string& document, const Json& refs) {
    std::vector<char32_t> units;  // one UTF-16 code unit each (surrogates kept apart)
    for (std::size_t i = 0; i < document.size();) {
        const auto c = quarn::decode_utf8_at(document, i);
        i += c.len;
        if (c.cp > 0xFFFF) {
            units.push_back(0xD800 + ((c.cp - 0x10000) >> 10));
            units.push_back(0xDC00 + ((c.cp - 0x10000) & 0x3FF));
        } else {
            units.push_back(c.cp);
        }
    }
    auto text = [&](const Json& ref) -> std::string {
        if (ref.is_string()) return ref.get<std::string>();
        std::string out;
        const auto start = ref.at(0).get<std::size_t>(), end = ref.at(1).get<std::size_t>();
        EXPECT_LE(start, end);
        EXPECT_LE(end, units.size());
        for (std::size_t k = start; k < end && k < units.size(); ++k) {
            char32_t u = units[k];
            if (u >= 0xD800 && u < 0xDC00 && k + 1 < end) u = 0x10000 + ((u - 0xD800) << 10) + (units[++k] - 0xDC00);
            quarn::append_utf8(out, u);
        }
        return out;
    };
    Json blocks = Json::array();
    for (const auto& b : refs) {
        Json block = Json::object();
        block["kind"] = b.at(0);
        block["text"] = text(b.at(1));
        Json segments = Json::array();
        if (b.at(2).is_string())
            segments.push_back(Json{{"text", block["text"]}, {"kind", b.at(2)}});
        else
            for (const auto& s : b.at(2)) segments.push_back(Json{{"text", text(s.at(0))}, {"kind", s.at(1)}});
        block["segments"] = std::move(segments);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

Json parse_answer(const std::string& document) {
    return quarn::diff_output::dif_blocks_to_json(quarn::diff_output::parse_dif_output(document));
}

TEST_F(DiffStream, SuccessfulRunSendsEveryRecordInOrder) {
    FakeEngine engine;
    engine.output = marked_document();
    auto done = start_stream(app, state, "task-1", channel, engine);
    auto r = answer_of(done);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());

    const auto records = channel->snapshot();
    std::vector<std::string> expected = {"started"};
    for (const auto& [stage, percents] : engine_stages()) {
        expected.push_back("stage_started");
        for (std::size_t i = 0; i < percents.size(); ++i) expected.push_back("stage_progress");
    }
    const auto chunks = split_output_chunks(engine.output);
    ASSERT_EQ(chunks.size(), 3u);
    for (auto t : {"parsing_started", "parsing_progress", "parsing_progress", "stats"}) expected.push_back(t);
    for (std::size_t i = 0; i < chunks.size(); ++i) expected.push_back("output_chunk");
    expected.push_back("completed");
    EXPECT_EQ(types_of(records), expected);

    for (const auto& rec : records) {
        auto it = rec.begin();
        EXPECT_EQ(it.key(), "type");
        EXPECT_EQ((++it).key(), "task_id");
        EXPECT_EQ(rec.at("task_id"), "task-1");
    }
    EXPECT_EQ(records[1].dump(), R"({"type":"stage_started","task_id":"task-1","stage":"splitting","detail":"拆分文档结构"})");
    EXPECT_EQ(records[2].dump(),
              R"({"type":"stage_progress","task_id":"task-1","stage":"splitting","percent":0,"detail":"拆分文档结构"})");
    // Stages without a label of their own carry their name.
    EXPECT_EQ(records[9].at("stage"), "extracting");
    EXPECT_EQ(records[9].at("detail"), "extracting");

    const std::size_t p = 1 + 8 + 20;  // behind started, stage_started x8, stage_progress x20
    EXPECT_EQ(records[p].dump(), R"({"type":"parsing_started","task_id":"task-1"})");
    EXPECT_EQ(records[p + 1].dump(), R"({"type":"parsing_progress","task_id":"task-1","percent":0})");
    EXPECT_EQ(records[p + 2].at("percent"), 100);
    const auto counts = quarn::diff_output::count_dif_blocks(engine.output);
    EXPECT_EQ(records[p + 3].dump(),
              fmt::format(R"({{"type":"stats","task_id":"task-1","insert_blocks":{},"delete_blocks":1,"match_blocks":{}}})",
                          counts.insert, counts.match));
    std::string joined;
    for (std::size_t i = p + 4; i < p + 4 + chunks.size(); ++i) joined += records[i].at("chunk").get<std::string>();
    EXPECT_EQ(joined, engine.output);
    // The final record carries the blocks, as parse_dif_output answers them.
    EXPECT_EQ(records.back().at("type"), "completed");
    EXPECT_EQ(expand_block_refs(joined, records.back().at("blocks")), parse_answer(engine.output));
    EXPECT_TRUE(empty(*state));

    // From the end of parsing on, the records go to the page as one delivery
    // (the shell makes a few large messages of it), never split.
    const auto sizes = channel->delivery_sizes();
    ASSERT_FALSE(sizes.empty());
    EXPECT_GE(sizes.back(), 2 + chunks.size() + 1);  // parsing_progress 100, stats, the pieces, completed
    std::size_t delivered = 0;
    for (const auto n : sizes) delivered += n;
    EXPECT_EQ(delivered, records.size());
}

TEST(DiffBlockRefs, MadeWholeTheyAreTheBlocksOfTheDocument) {
    const std::vector<std::string> documents = {
        // the engine's red spans, CJK and characters past U+FFFF (two UTF-16 units)
        "\\documentclass{article}\n\\begin{document}\nA \\textcolor{red}{新的 words 😀} b 😀 c.\n"
        "\\textcolor{red}{𝔸} tail\n\\end{document}\n",
        // an empty span joins the plain text around it into one block
        "\\begin{document}\nbefore \\textcolor{red}{} after\n\\end{document}\n",
        // regions whose segments are pieces, with normal text merged across markup
        "\\documentclass{article}\n\\begin{document}\nx \\DIFaddbegin \\DIFadd{new} mid \\DIFdel{old}\\DIFaddend{} y"
        "\\DIFdelbegin \\DIFdel{gone}\\DIFdelend\n\\end{document}\n",
        // no body markers at all, and an empty document
        "just text with \\textcolor{red}{red} in it",
        "",
        // not UTF-8: the texts go as they are
        "\\begin{document}\nbad \xff byte \\textcolor{red}{x\xfe}\n\\end{document}\n",
    };
    // What the page gets: a value as JSON text carries it.
    const auto carried = [](const Json& v) { return Json::parse(v.dump(-1, ' ', false, Json::error_handler_t::replace)); };
    for (const auto& doc : documents) {
        const Json refs = carried(dif_block_refs(doc, quarn::diff_output::parse_dif_output(doc)));
        EXPECT_EQ(expand_block_refs(carried(Json(doc)).get<std::string>(), refs), carried(parse_answer(doc)))
            << carried(Json(doc)).dump();
    }
    // Texts found in the document travel as ranges, not as text.
    const std::string doc = marked_document();
    const Json refs = dif_block_refs(doc, quarn::diff_output::parse_dif_output(doc));
    std::size_t ranges = 0;
    for (const auto& b : refs) ranges += b.at(1).is_array();
    EXPECT_EQ(ranges, refs.size());
    EXPECT_LT(refs.dump().size() * 4, parse_answer(doc).dump().size());
}

TEST_F(DiffStream, EngineErrorEndsWithAnErrorRecord) {
    FakeEngine engine;
    engine.failure = "LaTeX parse error: Could not find \\begin{document}";
    auto done = start_stream(app, state, "t", channel, engine);
    ASSERT_TRUE(answer_of(done).has_value());
    const auto records = channel->snapshot();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().dump(),
              R"({"type":"error","task_id":"t","message":"LaTeX parse error: Could not find \\begin{document}"})");
    EXPECT_TRUE(empty(*state));
}

TEST_F(DiffStream, FailedJobEndsWithoutAFinalRecord) {
    FakeEngine engine;
    engine.throws = true;
    auto done = start_stream(app, state, "t", channel, engine);
    auto r = answer_of(done);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(types_of(channel->snapshot()), std::vector<std::string>{"started"});
    EXPECT_TRUE(empty(*state));
}

TEST_F(DiffStream, CancelDuringARunEndsItAfterTheRunningStage) {
    FakeEngine engine;
    engine.hold_stage = "diffing";
    auto done = start_stream(app, state, "job", channel, engine);
    // Held in "diffing", and its worker registered.
    ASSERT_TRUE(wait_until([&] { return engine.runs_held() == 1 && registered(*state, "job"); }));
    cancel_via_command(app, "job");
    engine.release();
    auto r = answer_of(done);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());

    const auto records = channel->snapshot();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back().at("type"), "cancelled");
    // The stage that was running finished and reported; the next never began.
    const auto& last_progress = records[records.size() - 2];
    EXPECT_EQ(last_progress.at("stage"), "diffing");
    EXPECT_EQ(last_progress.at("percent"), 100);
    for (const auto& rec : records) {
        EXPECT_NE(rec.value("stage", ""), "extra");
        EXPECT_NE(rec.at("type"), "output_chunk");
        EXPECT_NE(rec.at("type"), "completed");
    }
    EXPECT_TRUE(empty(*state));
}

TEST_F(DiffStream, CancelInTheLastStageDoesNotStopIt) {
    FakeEngine engine;
    engine.hold_stage = "assembling";
    auto done = start_stream(app, state, "job", channel, engine);
    ASSERT_TRUE(wait_until([&] { return engine.runs_held() == 1; }));
    cancel_via_command(app, "job");
    engine.release();
    ASSERT_TRUE(answer_of(done).has_value());
    EXPECT_EQ(channel->snapshot().back().at("type"), "completed");
}

TEST_F(DiffStream, CancelOfAnotherIdChangesNothing) {
    cancel_via_command(app, "nobody");  // nothing running at all
    FakeEngine engine;
    engine.hold_stage = "splitting";
    auto done = start_stream(app, state, "mine", channel, engine);
    ASSERT_TRUE(wait_until([&] { return engine.runs_held() == 1 && registered(*state, "mine"); }));
    cancel_via_command(app, "other");
    EXPECT_TRUE(registered(*state, "mine"));
    engine.release();
    ASSERT_TRUE(answer_of(done).has_value());
    EXPECT_EQ(channel->snapshot().back().at("type"), "completed");
}

TEST_F(DiffStream, ReusedIdCleanUpLeavesTheSecondComparisonCancellable) {
    FakeEngine first_engine, second_engine;
    first_engine.hold_stage = "splitting";
    second_engine.hold_stage = "splitting";
    auto first_channel = std::make_shared<RecordingChannel>();
    auto first = start_stream(app, state, "same", first_channel, first_engine);
    ASSERT_TRUE(wait_until([&] { return first_engine.runs_held() == 1 && registered(*state, "same"); }));
    const auto first_worker = worker_of(*state, "same");
    auto second = start_stream(app, state, "same", channel, second_engine);
    ASSERT_TRUE(wait_until([&] {
        auto w = worker_of(*state, "same");
        return second_engine.runs_held() == 1 && w && w != first_worker;
    }));

    // The first ends; its clean-up must not take the second's entries.
    first_engine.release();
    ASSERT_TRUE(answer_of(first).has_value());
    EXPECT_EQ(first_channel->snapshot().back().at("type"), "completed");
    EXPECT_TRUE(registered(*state, "same"));

    cancel_via_command(app, "same");
    second_engine.release();
    ASSERT_TRUE(answer_of(second).has_value());
    EXPECT_EQ(channel->snapshot().back().at("type"), "cancelled");
    EXPECT_TRUE(empty(*state));
}

TEST_F(DiffStream, QueuedComparisonCanBeCancelledAndGivesBackItsPlace) {
    // Three plain comparisons hold every permit.
    FakeEngine busy;
    busy.hold_stage = "splitting";
    std::vector<std::future<DiffCompareResult>> plain;
    for (int i = 0; i < 3; ++i) plain.push_back(start(app, diff_compare_core(app, "o", "n", std::nullopt, busy.engine())));
    ASSERT_TRUE(wait_until([&] { return busy.runs_held() == 3; }));

    FakeEngine engine;
    auto queued = start_stream(app, state, "queued", channel, engine);
    ASSERT_TRUE(wait_until([this] { return diff_job_semaphore(app).waiting() == 1; }));
    cancel_via_command(app, "queued");
    // It ends at once, while the three still run, without running the engine.
    auto r = answer_of(queued);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(channel->snapshot().empty());
    EXPECT_EQ(engine.runs_entered(), 0);
    EXPECT_EQ(busy.runs_entered(), 3);
    EXPECT_TRUE(empty(*state));

    busy.release();
    for (auto& p : plain) {
        ASSERT_EQ(p.wait_for(kPatience), std::future_status::ready);
        EXPECT_TRUE(p.get().success);
    }
}

TEST_F(DiffStream, StreamedAndPlainComparisonsShareTheGate) {
    FakeEngine busy;
    busy.hold_stage = "splitting";
    std::vector<std::future<CommandResult>> streams;
    std::vector<std::shared_ptr<RecordingChannel>> channels;
    for (int i = 0; i < 3; ++i) {
        channels.push_back(std::make_shared<RecordingChannel>());
        streams.push_back(start_stream(app, state, "s" + std::to_string(i), channels.back(), busy));
    }
    ASSERT_TRUE(wait_until([&] { return busy.runs_held() == 3; }));
    FakeEngine fourth;
    auto plain = start(app, diff_compare_core(app, "o", "n", std::nullopt, fourth.engine()));
    ASSERT_TRUE(wait_until([this] { return diff_job_semaphore(app).waiting() == 1; }));
    EXPECT_EQ(fourth.runs_entered(), 0);
    busy.release();
    ASSERT_EQ(plain.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(plain.get().success);
    for (auto& s : streams) ASSERT_TRUE(answer_of(s).has_value());
    for (auto& c : channels) EXPECT_EQ(c->snapshot().back().at("type"), "completed");
}

TEST_F(DiffStream, BadPatternFailsWithoutAnyRecord) {
    FakeEngine engine;
    DiffOptions options;
    options.append_safecmd = {"("};
    auto done = start_stream(app, state, "t", channel, engine, options);
    auto r = answer_of(done);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("「追加安全命令」中的 `(` 不是有效的正则表达式。")) << r.error();
    EXPECT_TRUE(channel->snapshot().empty());
    EXPECT_EQ(engine.runs_entered(), 0);
    EXPECT_TRUE(empty(*state));

    // The same through the dispatcher.
    Json args{{"id", "t"}, {"oldText", "a"}, {"newText", "b"}, {"onEvent", "ch"}};
    args["options"] = Json::object();
    args["options"]["excludeSafecmd"] = Json::array({"("});
    auto f = invoke(app, "diff_compare_text_stream", args, channel);
    auto d = wait_answer(f);
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(d.error().starts_with("「排除安全命令」中的 `(` 不是有效的正则表达式。")) << d.error();
    EXPECT_TRUE(channel->snapshot().empty());
}

TEST_F(DiffStream, UnreachablePageStopsTheEngine) {
    FakeEngine engine;
    engine.hold_stage = "splitting";
    channel->fail_from = 1;  // "started" goes through, the first stage record does not
    auto done = start_stream(app, state, "t", channel, engine);
    // The command stops forwarding and answers while the engine still runs.
    auto r = answer_of(done);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(types_of(channel->snapshot()), std::vector<std::string>{"started"});
    EXPECT_TRUE(empty(*state));
    // The engine stops at its next check.
    engine.release();
    ASSERT_TRUE(wait_until([&] { return engine.saw_cancel(); }));
}

TEST(DiffWorkerHandle, AbortBeforeItBeginsDropsWhatTheJobOwns) {
    auto owned = std::make_shared<int>(1);
    bool ran = false;
    DiffWorkerHandle handle([owned, &ran] { ran = true; });
    EXPECT_EQ(owned.use_count(), 2);
    EXPECT_TRUE(handle.abort());
    EXPECT_EQ(owned.use_count(), 1);  // let go at once, not when a pool thread gets to it
    handle.run();
    EXPECT_FALSE(ran);

    DiffWorkerHandle started([owned, &ran] { ran = true; });
    started.run();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(started.abort());
    EXPECT_EQ(owned.use_count(), 1);
}

TEST(DiffChunks, PiecesEndAtTheFirstLineFeedPastTheThreshold) {
    const std::string a16383(16383, 'a');
    const std::string a16384(16384, 'a');
    std::string accents;
    for (int i = 0; i < 16384; ++i) accents += "é";

    struct Case {
        std::string text;
        std::vector<std::size_t> sizes;  // byte sizes of the pieces
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"short\ntext", {10}},
        {a16384 + "\n", {16385}},
        {a16383 + "\nb", {16385}},               // the line feed is character 16384: no cut
        {a16384 + "\nb", {16385, 1}},            // the line feed is character 16385: cut right after it
        {accents + "\nz", {2 * 16384 + 1, 1}},   // characters, not bytes, count
        {std::string(40000, 'x'), {40000}},      // no line feed past the threshold
        {a16384 + "\n" + a16384 + "\n" + "tail", {16385, 16385, 4}},
    };
    for (const auto& c : cases) {
        const auto pieces = split_output_chunks(c.text);
        std::vector<std::size_t> sizes;
        std::string joined;
        for (auto p : pieces) {
            sizes.push_back(p.size());
            joined += p;
        }
        EXPECT_EQ(sizes, c.sizes) << c.text.substr(0, 20);
        EXPECT_EQ(joined, c.text);
    }
}

}  // namespace
