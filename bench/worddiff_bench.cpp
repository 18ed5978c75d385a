// The comparison's first stages on large generated documents: tokenising
// (protected blocks, comments, tokens) and the alignment diff, for a typical
// revision, for identical documents and for two unrelated documents, at 1 MB
// and 2 MB so that the growth from one to the other can be read off.

#include "tex_revision_gen.hpp"

#include "quarn_tex_model/document.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"
#include "quarn_worddiff/diff.hpp"
#include "quarn_worddiff/extract.hpp"
#include "quarn_worddiff/engine.hpp"

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <clocale>
#include <map>
#include <stdexcept>

using namespace quarn::diff;

namespace {

constexpr std::size_t kMB = 1 << 20;

std::string flatten(const std::string& document, bool is_new) {
    auto doc = split_document(document);
    if (!doc) throw std::runtime_error(doc.error().display());
    const auto pre = preprocess_protected_blocks(doc->body);
    const auto stripped = strip_comment_lines(pre.text, is_new);
    auto tokens = extract_tokens(stripped.text);
    if (!tokens) throw std::runtime_error(tokens.error().display());
    return std::move(tokens->text);
}

enum class Pair { Revision, Identical, Unrelated };

// Generated once per size and kind.
const quarn::bench::RevisionPair& documents(Pair kind, std::size_t bytes) {
    static std::map<std::pair<int, std::size_t>, quarn::bench::RevisionPair> cache;
    auto& slot = cache[{static_cast<int>(kind), bytes}];
    if (slot.old_text.empty()) {
        switch (kind) {
            case Pair::Revision: slot = quarn::bench::generate_revision(bytes, 7); break;
            case Pair::Identical: {
                const auto d = quarn::bench::generate_document(bytes, 7);
                slot = {d, d};
                break;
            }
            case Pair::Unrelated:
                slot = {quarn::bench::generate_document(bytes, 7), quarn::bench::generate_document(bytes, 99)};
                break;
        }
    }
    return slot;
}

void BM_Tokenise(benchmark::State& state) {
    const auto& docs = documents(Pair::Revision, static_cast<std::size_t>(state.range(0)) * kMB);
    for (auto _ : state) benchmark::DoNotOptimize(flatten(docs.new_text, true));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(docs.new_text.size()));
}

template <Pair kind>
void BM_Align(benchmark::State& state) {
    const auto& docs = documents(kind, static_cast<std::size_t>(state.range(0)) * kMB);
    const auto old_flat = flatten(docs.old_text, false);
    const auto new_flat = flatten(docs.new_text, true);
    std::size_t ranges = 0;
    for (auto _ : state) {
        auto r = diff_paragraph_aligned(old_flat, new_flat);
        ranges = r.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["ranges"] = static_cast<double>(ranges);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(old_flat.size() + new_flat.size()));
}

// Both documents through every stage up to the diff, as one comparison does.
void BM_TokeniseAndAlignRevision(benchmark::State& state) {
    const auto& docs = documents(Pair::Revision, static_cast<std::size_t>(state.range(0)) * kMB);
    for (auto _ : state) {
        const auto o = flatten(docs.old_text, false);
        const auto n = flatten(docs.new_text, true);
        benchmark::DoNotOptimize(diff_paragraph_aligned(o, n));
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(docs.old_text.size() + docs.new_text.size()));
}

// The whole engine, as one comparison command runs it; the process's peak
// resident memory is reported alongside.
template <Pair kind>
void BM_Engine(benchmark::State& state) {
    const auto& docs = documents(kind, static_cast<std::size_t>(state.range(0)) * kMB);
    std::size_t out_size = 0;
    for (auto _ : state) {
        auto r = run_word_diff(true, false, docs.old_text, docs.new_text, {});
        if (!r) throw std::runtime_error(r.error().display());
        out_size = r->size();
        benchmark::DoNotOptimize(r);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["output_MB"] = static_cast<double>(out_size) / kMB;
}

BENCHMARK(BM_Engine<Pair::Identical>)->Name("BM_EngineIdentical")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine<Pair::Revision>)->Name("BM_EngineRevision")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine<Pair::Unrelated>)->Name("BM_EngineUnrelated")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Tokenise)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Align<Pair::Revision>)->Name("BM_AlignRevision")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Align<Pair::Identical>)->Name("BM_AlignIdentical")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Align<Pair::Unrelated>)->Name("BM_AlignUnrelated")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseAndAlignRevision)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
