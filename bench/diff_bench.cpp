// The marked-document side of a comparison on a 2 MB document: splitting it into
// blocks (the parse_dif_output command, with and without its JSON answer, and
// end to end through the dispatcher), and
// what the streamed comparison does with the engine's result (counting the
// blocks and cutting the text into output chunks). Target: at most 50 ms each.

#include "quarn_diff_output/parser.hpp"
#include "diff.hpp"
#include "quarn_app/app.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_diff_output/export.hpp"

#include <benchmark/benchmark.h>

#include <clocale>
#include <future>
#include <stdexcept>
#include <string>

using namespace quarn::app;
using namespace quarn::diff_output;

namespace {

// About 2 MB of LaTeX with coloured spans, diff regions and non-ASCII text.
const std::string& marked_document() {
    static const std::string doc = [] {
        std::string d = "\\documentclass{article}\n\\usepackage{xcolor}\n\\begin{document}\n";
        for (int i = 0; d.size() < 2'000'000; ++i) {
            switch (i % 5) {
                case 0: d += "A sentence with \\textcolor{red}{new words} and a formula $x^2$.\n"; break;
                case 1: d += "这是一个中文句子，包含\\textcolor{red}{新增的内容}。\n"; break;
                case 2: d += "\\DIFdelbegin \\DIFdel{removed text}\\DIFdelend \\DIFaddbegin \\DIFadd{added text}\\DIFaddend .\n"; break;
                case 3: d += "Plain paragraph text that did not change at all, kept as it was.\n\n"; break;
                default: d += "\\section{Heading " + std::to_string(i) + "} with \\emph{emphasis} % a comment\n"; break;
            }
        }
        d += "\\end{document}\n";
        return d;
    }();
    return doc;
}

void BM_ParseDifOutput(benchmark::State& state) {
    const auto& doc = marked_document();
    for (auto _ : state) benchmark::DoNotOptimize(parse_dif_output(doc));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ParseDifOutput)->Unit(benchmark::kMillisecond);

// The figure the target is about: splitting into blocks and cutting into chunks.
void BM_ParseAndChunk(benchmark::State& state) {
    const auto& doc = marked_document();
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_dif_output(doc));
        benchmark::DoNotOptimize(split_output_chunks(doc));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ParseAndChunk)->Unit(benchmark::kMillisecond);

// The whole answer of the parse_dif_output command, serialised as the bridge does.
void BM_ParseDifOutputToJson(benchmark::State& state) {
    const auto& doc = marked_document();
    for (auto _ : state) benchmark::DoNotOptimize(dif_blocks_to_json(parse_dif_output(doc)).dump());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ParseDifOutputToJson)->Unit(benchmark::kMillisecond);

// The answer written straight as text (what the command answers now).
void BM_ParseDifOutputJsonText(benchmark::State& state) {
    const auto& doc = marked_document();
    for (auto _ : state) benchmark::DoNotOptimize(dif_blocks_json_text(doc));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ParseDifOutputJsonText)->Unit(benchmark::kMillisecond);

// The answer's text as the bridge sends it: a value is printed, a text answer
// passed on as it is.
struct TextResponder final : Responder {
    std::promise<std::string> answer;
    void resolve(Json value) override { answer.set_value(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
    void resolve_text(std::string text) override { answer.set_value(std::move(text)); }
    void reject(std::string message) override { answer.set_value(std::move(message)); }
};

// End to end, as the bridge runs the command: the page's frame read, the call
// dispatched, the answer's text made. Target: under 100 ms.
void BM_ParseDifOutputCommand(benchmark::State& state) {
    const auto& doc = marked_document();
    const std::string frame =
        Json{{"t", "invoke"}, {"id", 1}, {"cmd", "parse_dif_output"}, {"args", {{"difOutput", doc}}}}.dump();
    App app;
    std::size_t answer_size = 0;
    for (auto _ : state) {
        Json parsed = Json::parse(frame);
        auto responder = std::make_shared<TextResponder>();
        auto answer = responder->answer.get_future();
        Call call;
        call.name = parsed["cmd"].get<std::string>();
        call.args = std::move(parsed["args"]);
        call.responder = responder;
        if (!dispatch_command(app, std::move(call))) throw std::runtime_error("not dispatched");
        answer_size = answer.get().size();
    }
    state.counters["answer_MB"] = static_cast<double>(answer_size) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ParseDifOutputCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitOutputChunks(benchmark::State& state) {
    const auto& doc = marked_document();
    for (auto _ : state) benchmark::DoNotOptimize(split_output_chunks(doc));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_SplitOutputChunks)->Unit(benchmark::kMillisecond);

// What the stream's worker does after the engine: count the blocks, cut the
// chunks and build their records.
void BM_StreamPostprocessing(benchmark::State& state) {
    const auto& doc = marked_document();
    for (auto _ : state) {
        benchmark::DoNotOptimize(count_dif_blocks(doc));
        for (auto piece : split_output_chunks(doc)) {
            Json r = stream_record("output_chunk", "task");
            r["chunk"] = std::string(piece);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_StreamPostprocessing)->Unit(benchmark::kMillisecond);

void BM_ExportDeletionsOnly(benchmark::State& state) {
    const auto& doc = marked_document();
    for (auto _ : state) benchmark::DoNotOptimize(export_deletions_only(doc));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ExportDeletionsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
