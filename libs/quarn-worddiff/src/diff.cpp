#include "quarn_worddiff/diff.hpp"

#include "quarn_tex_model/text.hpp"
#include "quarn_worddiff/sequence_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>

namespace quarn::worddiff {

using namespace quarn::tex_model;

namespace {

// A replaced run of more pieces than this product (old times new), or whose
// shared words would be counted for more than this many pairs of pieces,
// pairs its pieces in order: the likeness of every old piece with every new
// one would cost more than comparing the pairs themselves.
constexpr std::size_t kMaxPairedPieces = 128 * 128;
constexpr std::size_t kMaxPairingWork = std::size_t{1} << 20;

std::vector<std::string_view> texts_of(const std::vector<TextPiece>& pieces) {
    std::vector<std::string_view> out;
    out.reserve(pieces.size());
    for (const auto& p : pieces) out.push_back(p.text);
    return out;
}

std::vector<EditRun> diff_pieces(const std::vector<TextPiece>& a, const std::vector<TextPiece>& b,
                                 const CancelCheck* cancelled = nullptr) {
    const auto ta = texts_of(a);
    const auto tb = texts_of(b);
    return diff_sequences(ta, tb, cancelled);
}

// The pieces of a replaced run that stand for each other, as (old, new)
// indices into the run, both ascending. Two pieces are alike by the words
// they share (counted with repeats, over the words of both: 1 for the same
// words, 0 for none); the pairs are those of the order-keeping pairing whose
// likenesses add up most. The pieces between two such pairs, and all of them
// when none share a word, pair in order. So a changed paragraph or sentence
// is compared with its own old form, not with one deleted or inserted beside
// it: paired by position, its unchanged words are marked and its real change
// hides among words matched to the wrong piece. A run of too many pieces or
// words pairs in order (a document compared with an unrelated one is one run).
std::vector<std::pair<std::size_t, std::size_t>> pair_replaced_pieces(std::span<const TextPiece> old_pieces,
                                                                      std::span<const TextPiece> new_pieces) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    auto in_order = [&](std::size_t o0, std::size_t o1, std::size_t n0, std::size_t n1) {
        for (std::size_t k = 0; o0 + k < o1 && n0 + k < n1; ++k) pairs.emplace_back(o0 + k, n0 + k);
    };
    const std::size_t m = old_pieces.size(), n = new_pieces.size();
    if ((m < 2 && n < 2) || m * n > kMaxPairedPieces) {
        in_order(0, m, 0, n);
        return pairs;
    }
    // The words of each side (between blanks, tabs and line ends) as
    // (hash, piece, count), sorted: a rare equal hash of two different words
    // only nudges a likeness.
    struct Word {
        std::uint64_t hash;
        std::uint32_t piece, count;
    };
    auto words_of = [](std::span<const TextPiece> pieces, std::vector<std::uint32_t>& sizes) {
        constexpr std::uint64_t kStart = 14695981039346656037ull, kPrime = 1099511628211ull;  // FNV-1a
        std::vector<Word> out;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const auto before = out.size();
            std::uint64_t hash = kStart;
            bool in_word = false;
            for (const char c : pieces[k].text) {
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                    if (in_word) out.push_back({hash, static_cast<std::uint32_t>(k), 1});
                    hash = kStart;
                    in_word = false;
                } else {
                    hash = (hash ^ static_cast<unsigned char>(c)) * kPrime;
                    in_word = true;
                }
            }
            if (in_word) out.push_back({hash, static_cast<std::uint32_t>(k), 1});
            sizes.push_back(static_cast<std::uint32_t>(out.size() - before));
        }
        std::sort(out.begin(), out.end(), [](const Word& x, const Word& y) {
            return x.hash != y.hash ? x.hash < y.hash : x.piece < y.piece;
        });
        std::size_t kept = 0;
        for (const auto& w : out) {
            if (kept > 0 && out[kept - 1].hash == w.hash && out[kept - 1].piece == w.piece) {
                ++out[kept - 1].count;
            } else {
                out[kept++] = w;
            }
        }
        out.resize(kept);
        return out;
    };
    std::vector<std::uint32_t> old_sizes, new_sizes;
    const auto old_words = words_of(old_pieces, old_sizes);
    const auto new_words = words_of(new_pieces, new_sizes);
    // The words two pieces share, counted with repeats: each word adds to
    // every pair of pieces holding it, which for the commonest words is
    // every pair; a run where that adds up to too much pairs in order.
    std::vector<std::uint32_t> shared(m * n, 0);
    std::size_t work = 0;
    for (std::size_t i = 0, j = 0; i < old_words.size() && j < new_words.size();) {
        if (old_words[i].hash < new_words[j].hash) {
            ++i;
            continue;
        }
        if (new_words[j].hash < old_words[i].hash) {
            ++j;
            continue;
        }
        const auto hash = old_words[i].hash;
        const std::size_t i1 = i, j1 = j;
        while (i < old_words.size() && old_words[i].hash == hash) ++i;
        while (j < new_words.size() && new_words[j].hash == hash) ++j;
        work += (i - i1) * (j - j1);
        if (work > kMaxPairingWork) {
            in_order(0, m, 0, n);
            return pairs;
        }
        for (std::size_t a = i1; a < i; ++a) {
            for (std::size_t b = j1; b < j; ++b) {
                shared[old_words[a].piece * n + new_words[b].piece] += std::min(old_words[a].count, new_words[b].count);
            }
        }
    }
    auto alike = [&](std::size_t o, std::size_t k) {
        const auto words = shared[o * n + k];
        return words == 0 ? 0.0 : 2.0 * words / static_cast<double>(old_sizes[o] + new_sizes[k]);
    };
    // best[i * (n + 1) + j]: the most the first i old and first j new pieces
    // can add up to; a pair is taken only where the pieces share words.
    std::vector<double> best((m + 1) * (n + 1), 0.0);
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            const double l = alike(i - 1, j - 1);
            double b = std::max(best[(i - 1) * (n + 1) + j], best[i * (n + 1) + j - 1]);
            if (l > 0) b = std::max(b, best[(i - 1) * (n + 1) + j - 1] + l);
            best[i * (n + 1) + j] = b;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> chosen;
    for (std::size_t i = m, j = n; i > 0 && j > 0;) {
        const double here = best[i * (n + 1) + j];
        if (here == best[(i - 1) * (n + 1) + j]) {
            --i;
        } else if (here == best[i * (n + 1) + j - 1]) {
            --j;
        } else {
            chosen.emplace_back(i - 1, j - 1);
            --i, --j;
        }
    }
    std::size_t o0 = 0, n0 = 0;
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
        in_order(o0, it->first, n0, it->second);
        pairs.push_back(*it);
        o0 = it->first + 1;
        n0 = it->second + 1;
    }
    in_order(o0, m, n0, n);
    return pairs;
}

// The edit runs of two piece sequences: each pair of pieces that stand for
// each other goes to `pair`, each new piece without one to `whole`; `enter`
// hears of every run before its pieces.
template <class Pair, class Whole, class Enter>
void diff_piece_runs(const std::vector<TextPiece>& old_pieces, const std::vector<TextPiece>& new_pieces,
                     const std::vector<EditRun>& runs, const CancelCheck* cancelled, Pair&& pair, Whole&& whole,
                     Enter&& enter) {
    for (const auto& run : runs) {
        if (cancelled && (*cancelled)()) break;
        enter(run);
        if (run.op == EditOp::insert) {
            for (std::size_t k = 0; k < run.new_len; ++k) whole(new_pieces[run.new_index + k]);
        } else if (run.op == EditOp::replace) {
            const auto olds = std::span(old_pieces).subspan(run.old_index, run.old_len);
            const auto news = std::span(new_pieces).subspan(run.new_index, run.new_len);
            std::size_t next_new = 0;
            for (const auto& [o, n] : pair_replaced_pieces(olds, news)) {
                for (; next_new < n; ++next_new) whole(news[next_new]);
                pair(olds[o], news[n]);
                next_new = n + 1;
            }
            for (; next_new < news.size(); ++next_new) whole(news[next_new]);
        }
    }
}

// Just behind the line break of the line starting at p (or the text's end).
std::size_t line_end(std::string_view text, std::size_t p) {
    static constexpr ByteSet kBreaks{"\r\n"};
    const auto brk = kBreaks.find_in(text, p);
    if (brk == std::string_view::npos) return text.size();
    if (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') return brk + 2;
    return brk + 1;
}

// A line of only blanks and tabs before its line break (or the text's end).
bool blank_line_at(std::string_view text, std::size_t p) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    return p == text.size() || text[p] == '\n' || text[p] == '\r';
}

bool pushable_unit(std::string_view piece) { return !is_blank_text(piece); }

// Characters of scripts written without blanks between words: a change may
// start or end between any two of them.
bool unspaced_script(char32_t c) {
    return (c >= 0x0E00 && c <= 0x0EFF) ||   // Thai, Lao
           (c >= 0x1000 && c <= 0x109F) ||   // Myanmar
           (c >= 0x1780 && c <= 0x17FF) ||   // Khmer
           (c >= 0x2E80 && c <= 0x9FFF) ||   // CJK punctuation, kana, ideographs
           (c >= 0xF900 && c <= 0xFAFF) ||   // compatibility ideographs
           (c >= 0xFF00 && c <= 0xFFEF) ||   // full-width forms
           (c >= 0x20000 && c <= 0x3FFFF);   // ideographs beyond the basic plane
}

// A cut at byte `pos` of a word stays out of words of spaced scripts: the
// characters on both sides of it are not both letters or digits unless one
// of them belongs to an unspaced script.
bool cut_allowed(std::string_view word, std::size_t pos) {
    if (pos == 0 || pos >= word.size()) return true;
    const auto after = decode_utf8_at(word, pos).cp;
    const auto before = decode_utf8_at(word, previous_char_start(word, pos)).cp;
    if (unspaced_script(after) || unspaced_script(before)) return true;
    return !(is_alphanumeric(after) && is_alphanumeric(before));
}

// Whether a cut at byte `pos` of a word has a character of an unspaced
// script on one side.
bool unspaced_cut(std::string_view word, std::size_t pos) {
    if (pos == 0 || pos >= word.size()) return false;
    return unspaced_script(decode_utf8_at(word, pos).cp) ||
           unspaced_script(decode_utf8_at(word, previous_char_start(word, pos)).cp);
}

// The bytes at the start of `first_new` shared with `first_old`, and at the
// end of `last_new` shared with `last_old`, both cut back to places where a
// mark may begin or end. With `one_word` the two may not overlap.
std::pair<std::size_t, std::size_t> shared_characters(std::string_view first_old, std::string_view first_new,
                                                      std::string_view last_old, std::string_view last_new,
                                                      bool one_word) {
    auto may_cut = [](std::string_view w, std::size_t pos) {
        const bool char_start = pos >= w.size() || (static_cast<unsigned char>(w[pos]) & 0xC0) != 0x80;
        return char_start && cut_allowed(w, pos);
    };
    std::size_t p = 0;
    while (p < first_old.size() && p < first_new.size() && first_old[p] == first_new[p]) ++p;
    while (p > 0 && !may_cut(first_new, p)) --p;
    std::size_t q = 0;
    const std::size_t limit = one_word ? std::min(last_old.size(), last_new.size()) - p : last_new.size();
    while (q < limit && q < last_old.size() && last_old[last_old.size() - 1 - q] == last_new[last_new.size() - 1 - q]) {
        ++q;
    }
    while (q > 0 && !may_cut(last_new, last_new.size() - q)) --q;
    return {p, q};
}

void add_units_of_paragraph(std::string_view text, std::size_t start, std::size_t end,
                            std::vector<TextPiece>& units, const KeySpans* keys) {
    std::size_t seg = start;  // start of the text before the next key word
    auto push_text = [&](std::size_t to) {
        const auto piece = text.substr(seg, to - seg);
        if (pushable_unit(piece)) units.push_back({piece, seg, to});
    };
    if (keys) {
        auto it = std::lower_bound(keys->begin(), keys->end(), std::pair{start, std::size_t{0}});
        for (; it != keys->end() && it->second <= end; ++it) {
            push_text(it->first);
            units.push_back({text.substr(it->first, it->second - it->first), it->first, it->second});
            seg = it->second;
        }
        push_text(end);
        return;
    }
    std::size_t p = start;
    while (p < end) {
        if (!is_ascii_letter(text[p])) {
            ++p;
            continue;
        }
        std::size_t q = p;
        while (q < end && is_ascii_word(text[q])) ++q;
        if (is_unit_key_word(text.substr(p, q - p))) {
            push_text(p);
            units.push_back({text.substr(p, q - p), p, q});
            seg = q;
        }
        p = q;
    }
    push_text(end);
}

}  // namespace

bool is_unit_key_word(std::string_view word) {
    if (word.size() > 5) {
        const auto head = word.substr(0, word.size() - 3);
        if (std::all_of(word.end() - 3, word.end(), is_ascii_digit) && std::all_of(head.begin(), head.end(), is_ascii_letter)) {
            return true;
        }
    }
    for (const auto name : kUnitKeyNames) {
        if (word.size() >= name.size() + 2 && word.starts_with(name)) return true;
    }
    return false;
}

namespace {

std::vector<TextPiece> split_units(std::string_view text, const KeySpans* keys) {
    std::vector<TextPiece> units;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t p = pos;
        while (p < text.size() && !blank_line_at(text, p)) p = line_end(text, p);
        if (!is_blank_text(text.substr(pos, p - pos))) add_units_of_paragraph(text, pos, p, units, keys);
        if (p >= text.size()) break;
        while (p < text.size() && blank_line_at(text, p)) p = line_end(text, p);
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        pos = p;
    }
    return units;
}

// Units moved past others: where the script deletes units X, keeps units Y
// and inserts X again behind them (or the other way round), X and Y changed
// places and either side may be shown as the one that moved. The smaller one
// (in the source it stands for) is: a paragraph that moved past a table is
// marked, not the table and its paragraph.
void show_smaller_side_of_moves(std::vector<EditRun>& runs, const std::vector<TextPiece>& old_units,
                                const std::vector<TextPiece>& new_units, const AlignControl& control) {
    const auto weight = [&](const std::vector<TextPiece>& units, std::size_t from, std::size_t len) {
        std::size_t w = 0;
        for (std::size_t k = from; k < from + len; ++k) {
            w += control.unit_weight ? control.unit_weight(units[k]) : units[k].text.size();
        }
        return w;
    };
    for (std::size_t r = 0; r + 2 < runs.size(); ++r) {
        auto& a = runs[r];
        auto& kept = runs[r + 1];
        auto& b = runs[r + 2];
        const bool forward = a.op == EditOp::del && b.op == EditOp::insert;
        const bool backward = a.op == EditOp::insert && b.op == EditOp::del;
        if (kept.op != EditOp::equal || !(forward || backward)) continue;
        const auto& gone = forward ? a : b;
        const auto& back = forward ? b : a;
        if (gone.old_len != back.new_len) continue;
        bool same = true;
        for (std::size_t k = 0; same && k < gone.old_len; ++k) {
            same = old_units[gone.old_index + k].text == new_units[back.new_index + k].text;
        }
        if (!same || weight(new_units, kept.new_index, kept.new_len) >= weight(new_units, back.new_index, back.new_len)) {
            continue;
        }
        // Y is shown as inserted where it stands now; X counts as kept.
        auto& inserted_again = forward ? b : a;
        inserted_again = {EditOp::equal, gone.old_index, gone.old_len, back.new_index, back.new_len};
        kept = {EditOp::insert, kept.old_index, 0, kept.new_index, kept.new_len};
        r += 2;
    }
}

std::vector<ChangeRange> align_units(const std::vector<TextPiece>& old_units, const std::vector<TextPiece>& new_units,
                                     const AlignControl& control) {
    std::vector<ChangeRange> out;
    auto runs = diff_pieces(old_units, new_units, control.cancelled);
    show_smaller_side_of_moves(runs, old_units, new_units, control);
    // Every range records the old units its run replaced.
    std::size_t old_from = 0, old_to = 0;
    auto enter = [&](const EditRun& run) {
        old_from = old_to = 0;
        if (run.op == EditOp::replace && run.old_len > 0) {
            old_from = old_units[run.old_index].start;
            old_to = old_units[run.old_index + run.old_len - 1].end;
        }
    };
    auto whole = [&](const TextPiece& u) {
        out.push_back({u.start, u.end, ChangeKind::inserted});
        out.back().old_start = old_from;
        out.back().old_end = old_to;
    };
    auto pair = [&](const TextPiece& o, const TextPiece& n) {
        auto ranges = diff_paragraph_pair(o.text, n.text, n.start, control);
        for (auto& r : ranges) r.old_start = old_from, r.old_end = old_to;
        out.insert(out.end(), ranges.begin(), ranges.end());
    };
    diff_piece_runs(old_units, new_units, runs, control.cancelled, pair, whole, enter);
    return out;
}

}  // namespace

std::vector<TextPiece> split_diff_units(std::string_view text) { return split_units(text, nullptr); }

std::vector<TextPiece> split_diff_units(std::string_view text, const KeySpans& keys) {
    return split_units(text, &keys);
}

std::vector<ChangeRange> diff_paragraph_aligned(std::string_view old_text, std::string_view new_text) {
    return align_units(split_diff_units(old_text), split_diff_units(new_text), {});
}

std::vector<ChangeRange> diff_paragraph_aligned(std::string_view old_text, std::string_view new_text,
                                                const KeySpans& old_keys, const KeySpans& new_keys,
                                                const AlignControl& control) {
    return align_units(split_diff_units(old_text, old_keys), split_diff_units(new_text, new_keys), control);
}

std::vector<ChangeRange> diff_paragraph_pair(std::string_view old_unit, std::string_view new_unit,
                                             std::size_t new_unit_start, const AlignControl& control) {
    const auto* cancelled = control.cancelled;
    const auto old_sentences = split_sentences(old_unit);
    const auto new_sentences = split_sentences(new_unit);
    if (old_sentences.size() < 2 || new_sentences.size() < 2) {
        return diff_sentence_pair(old_unit, new_unit, new_unit_start, control);
    }
    std::vector<ChangeRange> out;
    auto whole = [&](const TextPiece& s) {
        out.push_back({new_unit_start + s.start, new_unit_start + s.end, ChangeKind::modified});
    };
    auto pair = [&](const TextPiece& o, const TextPiece& n) {
        auto ranges = diff_sentence_pair(o.text, n.text, new_unit_start + n.start, control);
        out.insert(out.end(), ranges.begin(), ranges.end());
    };
    diff_piece_runs(old_sentences, new_sentences, diff_pieces(old_sentences, new_sentences, cancelled), cancelled, pair,
                    whole, [](const EditRun&) {});
    return out;
}

std::vector<TextPiece> split_sentences(std::string_view text) {
    std::vector<TextPiece> out;
    std::size_t start = 0;
    auto push = [&](std::size_t end) {
        const auto piece = text.substr(start, end - start);
        if (!is_blank_text(piece)) out.push_back({piece, start, end});
        start = end;
    };
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if ((c == '.' || c == '!' || c == '?') && (text[i + 1] == ' ' || text[i + 1] == '\t' || text[i + 1] == '\n')) {
            push(i + 1);
        }
    }
    if (start < text.size()) push(text.size());
    return out;
}

std::vector<ChangeRange> diff_sentence_pair(std::string_view old_text, std::string_view new_text, std::size_t base,
                                            const AlignControl& control) {
    const auto old_words = split_words(old_text);
    const auto new_words = split_words(new_text);
    std::vector<ChangeRange> out;
    for (const auto& run : diff_pieces(old_words, new_words, control.cancelled)) {
        if (control.deleted && run.new_len == 0 && run.old_len > 0 && !new_words.empty()) {
            control.deleted->push_back(run.new_index > 0 ? base + new_words[run.new_index - 1].end
                                                         : base + new_words[run.new_index].start);
        }
        if ((run.op != EditOp::insert && run.op != EditOp::replace) || run.new_len == 0) continue;
        const auto start = base + new_words[run.new_index].start;
        const auto end = base + new_words[run.new_index + run.new_len - 1].end;
        if (!out.empty() && out.back().end == start) {
            out.back().end = end;
            out.back().narrow_start = out.back().narrow_end = 0;
            continue;
        }
        out.push_back({start, end, ChangeKind::modified});
        if (control.trim_shared_characters && run.op == EditOp::replace) {
            const auto shared = shared_characters(old_words[run.old_index].text, new_words[run.new_index].text,
                                                  old_words[run.old_index + run.old_len - 1].text,
                                                  new_words[run.new_index + run.new_len - 1].text,
                                                  run.new_len == 1 && run.old_len == 1);
            if (start + shared.first < end - shared.second && (shared.first > 0 || shared.second > 0)) {
                out.back().narrow_start = start + shared.first;
                out.back().narrow_end = end - shared.second;
                // In a script written without blanks a "word" may be a whole
                // sentence or paragraph: the change is only what differs.
                const auto& first = new_words[run.new_index].text;
                const auto& last = new_words[run.new_index + run.new_len - 1].text;
                if ((shared.first > 0 && unspaced_cut(first, shared.first)) ||
                    (shared.second > 0 && unspaced_cut(last, last.size() - shared.second))) {
                    out.back().start = out.back().narrow_start;
                    out.back().end = out.back().narrow_end;
                    out.back().narrow_start = out.back().narrow_end = 0;
                }
            }
        }
    }
    return out;
}

std::vector<TextPiece> split_words(std::string_view text) {
    std::vector<TextPiece> out;
    for (const std::string_view w : split_white_space(text)) {
        const auto start = static_cast<std::size_t>(w.data() - text.data());
        out.push_back({w, start, start + w.size()});
    }
    return out;
}

}  // namespace quarn::worddiff
