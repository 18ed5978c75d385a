// The comparison's first stages on large generated documents: tokenising
// (protected blocks, comments, tokens) and the alignment diff, for a typical
// revision, for identical documents and for two unrelated documents, at 1 MB
// and 2 MB so that the growth from one to the other can be read off.

#include "book_revision.hpp"
#include "tex_revision_gen.hpp"

#include "quarn_tex_model/document.hpp"
#include "quarn_tex_preprocess/protected_blocks.hpp"
#include "quarn_worddiff/diff.hpp"
#include "quarn_worddiff/extract.hpp"
#include "quarn_worddiff/engine.hpp"

#include <sys/resource.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <clocale>
#include <map>
#include <random>
#include <stdexcept>

using namespace quarn::worddiff;
using namespace quarn::tex_model;
using namespace quarn::tex_preprocess;

namespace {

constexpr std::size_t kMB = 1 << 20;

std::string flatten(const std::string& document, bool is_new) {
    auto doc = split_document(document);
    if (!doc) throw std::runtime_error(doc.error().text());
    const auto pre = preprocess_protected_blocks(doc->body);
    const auto stripped = strip_comment_lines(pre.text, is_new);
    auto tokens = extract_tokens(stripped.text);
    if (!tokens) throw std::runtime_error(tokens.error().text());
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
        if (!r) throw std::runtime_error(r.error().text());
        out_size = r->size();
        benchmark::DoNotOptimize(r);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["output_MB"] = static_cast<double>(out_size) / kMB;
}

// A generated revision of a real book of about 1 MB (TeX Live's own
// documentation, when this machine has it): 80 sentences inserted at seeded
// places; the counters tell how many came back outside a mark (the target is
// none) and whether the comparison failed.
void BM_EngineRealBook(benchmark::State& state) {
    const auto books = quarn::fixture::real_book_paths();
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= books.size()) {
        state.SkipWithError("no such book on this machine");
        return;
    }
    static std::map<std::size_t, quarn::fixture::BookRevision> cache;
    auto& rev = cache[index];
    if (rev.old_text.empty()) {
        const auto book = quarn::fixture::read_gzip_text(books[index]);
        if (!book) {
            state.SkipWithError("the book cannot be read");
            return;
        }
        rev = quarn::fixture::revise_book(*book, 7, 80);
    }
    state.SetLabel(books[index].filename().string());
    std::size_t unmarked = 0;
    bool failed = false;
    for (auto _ : state) {
        auto r = run_word_diff(true, false, rev.old_text, rev.new_text, {});
        failed = !r;
        if (r) unmarked = quarn::fixture::unmarked_sentences(quarn::fixture::strip_marks(*r), rev.inserted).size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["inserted"] = static_cast<double>(rev.inserted.size());
    state.counters["unmarked"] = static_cast<double>(unmarked);
    state.counters["failed"] = failed ? 1 : 0;
    state.counters["MB"] = static_cast<double>(rev.new_text.size()) / kMB;
}

// Inputs that once cost time out of all proportion: 50,000 unclosed brackets
// (the bracket pass), 50,000 unclosed brace groups behind citations (the
// tokeniser), two unrelated megabytes made only of citations, each its own
// unit of the alignment, and two unrelated 2 MB files of lines of key-word-like
// words (figure042, sectionAlpha: a few dozen frequent words and two thousand
// rare ones, one paragraph aligned word by word; target under 2 s).
enum class Hostile { Brackets, Braces, Citations, KeyWordLines };

template <Hostile kind>
void BM_EngineHostile(benchmark::State& state) {
    static const auto docs = [] {
        const std::string head = "\\documentclass{article}\n\\begin{document}\n", tail = "\n\\end{document}\n";
        auto repeated = [&](std::string_view unit) {
            std::string body;
            for (int i = 0; i < 50000; ++i) body += unit;
            return head + body + " word" + tail;
        };
        auto citations = [&](unsigned seed) {
            std::mt19937 rng(seed);
            std::string body;
            for (int n = 1; body.size() < kMB; ++n) {
                body += "\\cite{k" + std::to_string(rng() % 5000) + "}";
                body += n % 40 == 0 ? "\n\n" : " ";
            }
            return head + body + tail;
        };
        auto key_word_lines = [&](unsigned seed) {
            static const char* names[] = {"cite", "citep", "ref", "label", "section", "figure", "table", "itemize", "eqref", "chapter"};
            static const char* suffixes[] = {"Alpha", "Beta", "Gamma", "Delta"};
            std::mt19937 rng(seed);
            std::string body;
            while (body.size() < 2 * kMB) {
                for (int w = 0, n = 2 + static_cast<int>(rng() % 5); w < n; ++w) {
                    if (w > 0) body += ' ';
                    if (rng() % 10 < 4) {
                        body += fmt::format("{}{:03}", rng() % 2 ? "figure" : "table", rng() % 1000);
                    } else {
                        body += std::string(names[rng() % 10]) + suffixes[rng() % 4];
                    }
                }
                body += '\n';
            }
            return head + body + tail;
        };
        switch (kind) {
            case Hostile::KeyWordLines: return std::pair{key_word_lines(1), key_word_lines(2)};
            case Hostile::Brackets: return std::pair{head + "x" + tail, repeated("\\x[")};
            case Hostile::Braces: return std::pair{head + "x" + tail, repeated("\\cite{")};
            case Hostile::Citations: return std::pair{citations(1), citations(2)};
        }
        return std::pair<std::string, std::string>{};
    }();
    for (auto _ : state) {
        auto r = run_word_diff(true, false, docs.first, docs.second, {});
        if (!r) throw std::runtime_error(r.error().text());
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK(BM_EngineRealBook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineHostile<Hostile::Brackets>)->Name("BM_EngineUnclosedBrackets")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineHostile<Hostile::Braces>)->Name("BM_EngineUnclosedBraces")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineHostile<Hostile::Citations>)->Name("BM_EngineUnrelatedCitations")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EngineHostile<Hostile::KeyWordLines>)->Name("BM_EngineUnrelatedKeyWordLines2MB")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Engine<Pair::Identical>)->Name("BM_EngineIdentical")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine<Pair::Revision>)->Name("BM_EngineRevision")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine<Pair::Unrelated>)->Name("BM_EngineUnrelated")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Tokenise)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Align<Pair::Revision>)->Name("BM_AlignRevision")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Align<Pair::Identical>)->Name("BM_AlignIdentical")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Align<Pair::Unrelated>)->Name("BM_AlignUnrelated")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokeniseAndAlignRevision)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
