#include "quarn_worddiff/extra.hpp"

#include "quarn_tex_model/text.hpp"
#include "quarn_worddiff/sequence_diff.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace quarn::worddiff {

using namespace quarn::tex_model;

namespace {

constexpr std::array<std::string_view, 9> kCitationCommands = {
    "cite", "citep", "citet", "citealt", "citealp", "citeauthor", "citeyear", "citeyearpar", "nocite"};
constexpr std::array<std::string_view, 8> kFloatNames = {"figure",    "figure*",  "table", "table*",
                                                         "subfigure", "subtable", "plate", "plate*"};

// Blocks that are no floats but whose content is marked inside where it can
// be, as a float's is: tables, the blocks that set them, and lists (one
// changed entry colours that entry's words, not the whole list).
constexpr std::array<std::string_view, 9> kMarkedInside = {"tabular",   "tabular*",  "tabularx",   "tabulary", "longtable",
                                                           "center",    "flushleft", "flushright", "minipage"};

bool is_list(const ProtectedItem& item) {
    return item.is_environment && is_list_environment(item.name);
}

bool marked_inside(std::string_view group, const ProtectedItem& item) {
    return is_float_group(group) || is_list(item) ||
           (item.is_environment && std::find(kMarkedInside.begin(), kMarkedInside.end(), item.name) != kMarkedInside.end());
}

struct Group {
    std::vector<const KeyOccurrence*> items;
};

// Groups by key without its counter, in order of first appearance.
struct GroupIndex {
    std::vector<std::string> order;
    std::unordered_map<std::string, Group> groups;
};

GroupIndex index_items(const ExtractedText& text) {
    GroupIndex idx;
    for (const auto& occ : text.occurrences) {
        auto name = strip_key_counter(occ.item.key);
        auto [it, fresh] = idx.groups.try_emplace(name);
        if (fresh) idx.order.push_back(std::move(name));
        it->second.items.push_back(&occ);
    }
    return idx;
}

// For every occurrence of the new text, the occurrence of the old text it
// stands for (-1 for none). The two sides' items are aligned in document
// order first, each by its group and summary (its source where it has
// none), so that of repeated identical items (a dozen "Exercises" headings,
// two equal entries) each pairs with the copy between the same neighbours
// and a changed one is the one that changed. An item in a changed stretch
// pairs with an old one of its group from the same stretch, in order. What
// is left pairs by summary anywhere (a moved item), then in order with the
// group's old items that nothing took.
std::vector<std::ptrdiff_t> pair_occurrences(const ExtractedText& old_text, const ExtractedText& new_text,
                                             const CancelCheck* cancelled) {
    const auto& olds = old_text.occurrences;
    const auto& news = new_text.occurrences;
    auto groups_of = [](const std::vector<KeyOccurrence>& occs) {
        std::vector<std::string> out;
        out.reserve(occs.size());
        for (const auto& occ : occs) out.push_back(strip_key_counter(occ.item.key));
        return out;
    };
    const auto old_groups = groups_of(olds);
    const auto new_groups = groups_of(news);
    auto identities_of = [](const std::vector<KeyOccurrence>& occs, const std::vector<std::string>& groups) {
        std::vector<std::string> out;
        out.reserve(occs.size());
        for (std::size_t k = 0; k < occs.size(); ++k) {
            const auto& item = occs[k].item;
            out.push_back(groups[k] + '\n' + (item.summary ? *item.summary : item.source));
        }
        return out;
    };
    const auto old_ids = identities_of(olds, old_groups);
    const auto new_ids = identities_of(news, new_groups);
    std::vector<std::ptrdiff_t> pair(news.size(), -1);
    std::vector<char> taken(olds.size(), 0);
    auto take = [&](std::size_t j, std::size_t i) {
        pair[j] = static_cast<std::ptrdiff_t>(i);
        taken[i] = 1;
    };
    {
        const std::vector<std::string_view> a(old_ids.begin(), old_ids.end());
        const std::vector<std::string_view> b(new_ids.begin(), new_ids.end());
        for (const auto& run : diff_sequences(a, b, cancelled)) {
            if (run.op == EditOp::equal) {
                for (std::size_t k = 0; k < run.new_len; ++k) take(run.new_index + k, run.old_index + k);
            } else if (run.op == EditOp::replace) {
                // The stretch's old items by group, each list with the place of its next untaken one.
                std::unordered_map<std::string_view, std::pair<std::vector<std::size_t>, std::size_t>> stretch;
                for (std::size_t i = run.old_index; i < run.old_index + run.old_len; ++i) {
                    stretch[old_groups[i]].first.push_back(i);
                }
                for (std::size_t j = run.new_index; j < run.new_index + run.new_len; ++j) {
                    const auto found = stretch.find(new_groups[j]);
                    if (found == stretch.end()) continue;
                    auto& [list, next] = found->second;
                    if (next < list.size()) take(j, list[next++]);
                }
            }
        }
    }
    // The old items nothing took, by identity and by group, in order.
    // (Each list with the place before which all are taken.)
    using Left = std::unordered_map<std::string_view, std::pair<std::vector<std::size_t>, std::size_t>>;
    Left left_by_id, left_by_group;
    for (std::size_t i = 0; i < olds.size(); ++i) {
        if (taken[i]) continue;
        if (olds[i].item.summary) left_by_id[old_ids[i]].first.push_back(i);
        left_by_group[old_groups[i]].first.push_back(i);
    }
    auto first_left = [&](Left& lists, std::string_view key) -> std::optional<std::size_t> {
        const auto found = lists.find(key);
        if (found == lists.end()) return std::nullopt;
        auto& [list, next] = found->second;
        while (next < list.size() && taken[list[next]]) ++next;
        if (next == list.size()) return std::nullopt;
        return list[next];
    };
    for (std::size_t j = 0; j < news.size(); ++j) {
        if (pair[j] < 0 && news[j].item.summary) {
            if (const auto i = first_left(left_by_id, new_ids[j])) take(j, *i);
        }
    }
    for (std::size_t j = 0; j < news.size(); ++j) {
        if (pair[j] < 0) {
            if (const auto i = first_left(left_by_group, new_groups[j])) take(j, *i);
        }
    }
    return pair;
}

bool unchanged(std::string_view group, const ProtectedItem& n, const ProtectedItem& o) {
    if (is_float_group(group)) return same_words(n.source, o.source);
    if (std::find(kCitationCommands.begin(), kCitationCommands.end(), n.name) != kCitationCommands.end()) {
        return citation_keys(n.source) == citation_keys(o.source);
    }
    // An environment's last brace group is the name in its \end{...}, so an
    // environment is compared by its whole source.
    if (n.is_environment) return same_words(n.source, o.source);
    return same_words(last_brace_group(n.source).value_or(""), last_brace_group(o.source).value_or(""));
}

std::uint64_t load_gram(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

constexpr std::size_t kGram = 8;
// One window in this many is indexed: a quarter of the sorting.
constexpr std::size_t kGramStep = 4;
// How many times over plain searches may read the old text before the index
// of its windows is built (sorting them costs about as much as a dozen reads).
constexpr std::size_t kPlainSearchRounds = 16;

// An environment's begin with the option and argument groups that follow it
// directly on its line.
std::string_view environment_head(std::string_view source) {
    const auto close = source.find('}');
    if (!source.starts_with("\\begin{") || close == std::string_view::npos) return {};
    auto e = close + 1;
    while (e < source.size() && (source[e] == '[' || source[e] == '{')) {
        const auto end = source[e] == '[' ? skip_optional_argument(source, e) : find_matching_brace(source, e);
        if (!end || source.substr(e, *end - e).find('\n') != std::string_view::npos) break;
        e = *end + 1;
    }
    return source.substr(0, e);
}

// The statements of a source that print nothing (labels, index entries,
// the texts' labelling commands), each with its arguments, in order.
std::vector<std::string_view> quiet_statements(std::string_view source, const TextCommands& commands) {
    std::vector<std::string_view> out;
    for (std::size_t p = source.find('\\'); p != std::string_view::npos; p = source.find('\\', p + 1)) {
        auto e = p + 1;
        while (e < source.size() && is_ascii_letter(source[e])) ++e;
        if (e == p + 1) {
            ++p;  // a control symbol: its character is no command's start
            continue;
        }
        if (!commands.prints_nothing(source.substr(p + 1, e - p - 1))) continue;
        if (e < source.size() && source[e] == '*') ++e;
        while (e < source.size() && (source[e] == '[' || source[e] == '{')) {
            const auto close = source[e] == '[' ? skip_optional_argument(source, e) : find_matching_brace(source, e);
            if (!close) break;
            e = *close + 1;
        }
        out.push_back(source.substr(p, e - p));
        p = e - 1;
    }
    return out;
}

// The old source of an environment with its statements that print nothing
// written as the new one has them, when both hold as many; the old forms of
// those that differ go to `notes` (at `at`).
std::optional<std::string> quiet_aligned(std::string_view old_source, std::string_view new_source, std::size_t at,
                                         const TextCommands& commands, std::vector<StatementNote>& notes) {
    const auto o = quiet_statements(old_source, commands);
    const auto n = quiet_statements(new_source, commands);
    if (o.empty() || o.size() != n.size()) return std::nullopt;
    std::string aligned;
    std::size_t cursor = 0;
    bool changed = false;
    for (std::size_t k = 0; k < o.size(); ++k) {
        if (o[k] == n[k]) continue;
        changed = true;
        const auto from = static_cast<std::size_t>(o[k].data() - old_source.data());
        aligned.append(old_source.substr(cursor, from - cursor));
        aligned.append(n[k]);
        cursor = from + o[k].size();
        notes.push_back({at, std::string(o[k]), false});
    }
    if (!changed) return std::nullopt;
    aligned.append(old_source.substr(cursor));
    return aligned;
}

// Options of the environment's begin (a list's labels and spacing, a
// placement) print no text of their own: a changed begin shows its old form
// in a note.
void note_changed_head(std::size_t at, const ProtectedItem& item, const ProtectedItem& old_item, RefineResult& out) {
    const auto old_head = environment_head(old_item.source);
    if (old_head != environment_head(item.source)) out.hidden_notes.push_back({at, std::string(old_head), false});
}

}  // namespace

bool is_float_group(std::string_view group) {
    for (const auto f : kFloatNames) {
        if (group == f) return true;
        if (group.size() == f.size() + 1 && group.starts_with(f) && group.back() == '*') return true;
        if (f.size() == group.size() + 1 && f.starts_with(group) && f.back() == '*') return true;
    }
    return false;
}

RefineResult refine_changes(const ExtractedText& old_text, const ExtractedText& new_text,
                            const CancelCheck* cancelled, const TextCommands* commands) {
    RefineResult out;
    const auto new_idx = index_items(new_text);
    const auto pair = pair_occurrences(old_text, new_text, cancelled);
    for (const auto& name : new_idx.order) {
        if (cancelled && (*cancelled)()) break;
        const auto& n = new_idx.groups.at(name).items;
        for (std::size_t j = 0; j < n.size(); ++j) {
            const auto* occ = n[j];
            out.spans.emplace_back(occ->text_start, occ->text_end);
            const auto paired = pair[static_cast<std::size_t>(occ - new_text.occurrences.data())];
            const auto* old_item = paired < 0 ? nullptr : &old_text.occurrences[static_cast<std::size_t>(paired)].item;
            // Statements that print nothing changed inside an environment
            // show in notes before it; the rest is compared as if they had
            // not changed.
            ProtectedItem quiet_old;
            if (old_item && occ->item.is_environment && !unchanged(name, occ->item, *old_item)) {
                static const TextCommands kListOnly;
                if (auto aligned = quiet_aligned(old_item->source, occ->item.source, occ->text_start,
                                                 commands ? *commands : kListOnly, out.hidden_notes)) {
                    quiet_old = *old_item;
                    quiet_old.source = std::move(*aligned);
                    old_item = &quiet_old;
                }
            }
            if (old_item && !unchanged(name, occ->item, *old_item) && marked_inside(name, occ->item)) {
                // A float or a table is marked inside where it can be, else
                // whole (also when nothing was inserted there: a change that
                // only took words out shows as the whole block's); a list's
                // entry that cannot be marked inside is marked whole.
                std::vector<std::pair<std::size_t, std::size_t>> entries;
                const bool list = is_list(occ->item);
                if (auto inner = float_inner_marks(old_item->source, occ->item.source, commands, list ? &entries : nullptr);
                    inner && (list || !inner->empty())) {
                    for (const auto& [s, e] : *inner) out.inner_marks.emplace_back(occ->item.start + s, occ->item.start + e);
                    for (const auto& [s, e] : entries) out.inner_group_marks.emplace_back(occ->item.start + s, occ->item.start + e);
                    // (entries taken out are shown nowhere, as deleted text)
                    if (list) note_changed_head(occ->text_start, occ->item, *old_item, out);
                    continue;
                }
            }
            if (!old_item || !unchanged(name, occ->item, *old_item)) {
                out.ranges.push_back({occ->text_start, occ->text_end, ChangeKind::modified});
                if (commands && occ->item.is_environment && commands->is_hidden_environment(occ->item.name)) {
                    out.hidden_notes.push_back(
                        {occ->text_start, old_item ? old_item->source : occ->item.source, old_item == nullptr});
                } else if (old_item && occ->item.is_environment) {
                    note_changed_head(occ->text_start, occ->item, *old_item, out);
                }
            }
        }
    }
    return out;
}

void drop_quiet_block_changes(std::vector<ChangeRange>& ranges, std::string_view new_text,
                              const std::unordered_map<std::uint64_t, std::string>& new_blocks,
                              const std::unordered_map<std::uint64_t, std::string>& old_blocks,
                              const TextCommands& commands, std::vector<StatementNote>& notes) {
    // A block without its statements that print nothing.
    auto bare = [&](std::string_view block) {
        std::string out;
        std::size_t cursor = 0;
        for (const auto q : quiet_statements(block, commands)) {
            const auto at = static_cast<std::size_t>(q.data() - block.data());
            out.append(block.substr(cursor, at - cursor));
            cursor = at + q.size();
        }
        out.append(block.substr(cursor));
        return out;
    };
    std::unordered_map<std::string, const std::string*> gone;  // by its bare form
    for (const auto& [number, block] : old_blocks) {
        if (!new_blocks.contains(number) && !quiet_statements(block, commands).empty()) gone.emplace(bare(block), &block);
    }
    if (gone.empty()) return;
    static constexpr std::string_view kOpen = "\\MATHBLOCK{";
    std::erase_if(ranges, [&](const ChangeRange& r) {
        // The placeholder the range lies in (it may hold only a part of it).
        const auto s = static_cast<std::size_t>(r.start), e = std::min(static_cast<std::size_t>(r.end), new_text.size());
        const auto from = new_text.rfind(kOpen, s);
        if (from == std::string_view::npos) return false;
        const auto close = new_text.find('}', from);
        if (close == std::string_view::npos || close + 1 < e) return false;
        if (!trim_white_space(new_text.substr(close + 1, e > close + 1 ? e - close - 1 : 0)).empty()) return false;
        std::uint64_t number = 0;
        for (auto k = from + kOpen.size(); k < close && is_ascii_digit(new_text[k]); ++k) {
            number = number * 10 + static_cast<std::uint64_t>(new_text[k] - '0');
        }
        const auto block = new_blocks.find(number);
        if (block == new_blocks.end()) return false;
        const auto old = gone.find(bare(block->second));
        if (old == gone.end()) return false;
        const auto before = notes.size();
        const auto aligned = quiet_aligned(*old->second, block->second, from, commands, notes);
        if (!aligned || *aligned != block->second) {
            notes.resize(before);
            return false;
        }
        return true;
    });
}

void drop_covered_changes(std::vector<ChangeRange>& ranges,
                          const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    if (spans.empty()) return;
    auto sorted = spans;
    std::sort(sorted.begin(), sorted.end());
    // Spans are the key words of one text and never overlap, but keep the
    // widest end seen so far so that the test is right for any input.
    std::vector<std::size_t> reach(sorted.size());
    std::size_t widest = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) reach[i] = widest = std::max(widest, sorted[i].second);
    std::erase_if(ranges, [&](const ChangeRange& r) {
        auto it = std::upper_bound(sorted.begin(), sorted.end(), std::pair{static_cast<std::size_t>(r.start), SIZE_MAX});
        if (it == sorted.begin()) return false;
        const auto i = static_cast<std::size_t>(it - sorted.begin()) - 1;
        return reach[i] >= r.end;
    });
}

OldTextIndex::OldTextIndex(std::string squeezed_old) : squeezed_(std::move(squeezed_old)) {}

OldTextIndex OldTextIndex::of_text(std::string_view old_text) {
    OldTextIndex idx(squeeze_white_space(old_text));
    if (old_text.size() >= UINT32_MAX) return idx;
    auto& at = idx.squeezed_at_;
    at.assign(old_text.size() + 1, 0);
    std::size_t kept = 0, done = 0;
    std::size_t i = 0;
    for (auto word = next_word(old_text, i); !word.empty(); word = next_word(old_text, i)) {
        const auto from = static_cast<std::size_t>(word.data() - old_text.data());
        for (; done < from; ++done) at[done] = static_cast<std::uint32_t>(kept);
        for (std::size_t k = 0; k < word.size(); ++k) at[done++] = static_cast<std::uint32_t>(kept++);
    }
    for (; done <= old_text.size(); ++done) at[done] = static_cast<std::uint32_t>(kept);
    return idx;
}

namespace {

std::size_t gram_bucket(std::uint64_t gram, std::size_t mask) {
    return static_cast<std::size_t>((gram * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

}  // namespace

void OldTextIndex::build() const {
    built_ = true;
    if (squeezed_.size() < kGram) return;
    const std::size_t windows = (squeezed_.size() - kGram) / kGramStep + 1;
    // About two windows a chain: the chains are short and the table stays small.
    std::size_t buckets = 1;
    while (buckets * 2 < windows) buckets <<= 1;
    heads_.assign(buckets, 0);
    sizes_.assign(buckets, 0);
    next_.resize(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        const auto bucket = gram_bucket(load_gram(squeezed_.data() + w * kGramStep), buckets - 1);
        next_[w] = heads_[bucket];
        heads_[bucket] = static_cast<std::uint32_t>(w + 1);
        ++sizes_[bucket];
    }
}

template <typename Visit>
std::size_t OldTextIndex::each_window(std::uint64_t gram, Visit&& visit) const {
    std::size_t seen = 0;
    for (auto w = heads_[gram_bucket(gram, heads_.size() - 1)]; w != 0; w = next_[w - 1]) {
        const std::size_t pos = (w - 1) * kGramStep;
        if (load_gram(squeezed_.data() + pos) != gram) continue;
        ++seen;
        if (!visit(pos)) break;
    }
    return seen;
}

bool OldTextIndex::contains(std::string_view needle) const { return search(needle, 0, squeezed_.size()); }

bool OldTextIndex::contains_within(std::string_view needle, std::size_t from, std::size_t to) const {
    if (!squeezed_at_.empty()) {
        to = squeezed_at_[std::min(to, squeezed_at_.size() - 1)];
        from = squeezed_at_[std::min(from, squeezed_at_.size() - 1)];
    }
    to = std::min(to, squeezed_.size());
    return search(needle, std::min(from, to), to);
}

bool OldTextIndex::search(std::string_view needle, std::size_t from, std::size_t to) const {
    if (needle.empty()) return true;
    if (needle.size() > to - from) return false;
    auto plain = [&] { return ::memmem(squeezed_.data() + from, to - from, needle.data(), needle.size()) != nullptr; };
    if (needle.size() < kGram + kGramStep - 1 || squeezed_.size() > UINT32_MAX) return plain();
    if (!built_ && searched_ < kPlainSearchRounds * squeezed_.size()) {
        searched_ += to - from;
        return plain();
    }
    if (!built_) build();
    // Only every kGramStep-th window of the old text is indexed. Wherever the
    // needle stands, one of its first kGramStep windows is an indexed one:
    // for each of those (its offset `first`), anchor the search on the rarest
    // of a few windows at the same spacing, then compare the whole needle at
    // each place that window occurs. How rare a window is comes from its
    // chain's size (texts of a few frequent words have chains of thousands,
    // too long to walk for every guess); the chain is walked only when it is
    // short, to tell a gram that never occurs from its neighbours in the
    // chain. A window that occurs more often than kTooCommon is not used:
    // the plain search does better there.
    constexpr std::size_t kTooCommon = 4096;
    constexpr std::size_t kWalkedChain = 16;
    const std::size_t windows = needle.size() - kGram + 1;
    const std::size_t mask = heads_.size() - 1;
    for (std::size_t first = 0; first < kGramStep; ++first) {
        const std::size_t spaced = (windows - first + kGramStep - 1) / kGramStep;
        const std::size_t step = std::max<std::size_t>(1, spaced / 32) * kGramStep;
        std::size_t best_off = first;
        std::uint64_t best_gram = 0;
        std::size_t best_count = SIZE_MAX;
        for (std::size_t off = first; off < windows; off += step) {
            const auto g = load_gram(needle.data() + off);
            std::size_t count = sizes_[gram_bucket(g, mask)];
            if (count > 0 && count <= kWalkedChain) {
                count = 0;
                each_window(g, [&](std::size_t) { return ++count <= kWalkedChain; });
            }
            if (count < best_count) best_count = count, best_gram = g, best_off = off;
            if (count == 0) break;
        }
        if (best_count == 0) continue;
        if (best_count > kTooCommon) return plain();
        bool found = false;
        each_window(best_gram, [&](std::size_t pos) {
            if (pos < best_off + from) return true;
            const std::size_t start = pos - best_off;
            found = start + needle.size() <= to && squeezed_.compare(start, needle.size(), needle) == 0;
            return !found;
        });
        if (found) return true;
    }
    return false;
}

std::vector<ChangeRange> commands_changed_in_place(const std::vector<ChangeRange>& ranges, const ExtractedText& new_text,
                                                   const ExtractedText& old_text) {
    std::vector<ChangeRange> out;
    // Where each key word of the old text stands, in text order.
    std::unordered_map<std::string_view, std::vector<std::size_t>> old_places;
    bool indexed = false;
    for (const auto& r : ranges) {
        const auto* at = new_text.occurrence_at(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.end));
        if (!at || at->item.is_environment) continue;
        if (!indexed) {
            for (const auto& o : old_text.occurrences) old_places[o.item.key].push_back(o.text_start);
            indexed = true;
        }
        const auto found = old_places.find(at->item.key);
        if (found != old_places.end()) {
            const auto& places = found->second;
            const auto p = std::lower_bound(places.begin(), places.end(), static_cast<std::size_t>(r.old_start));
            if (p != places.end() && *p < r.old_end) continue;
        }
        out.push_back(r);
    }
    return out;
}

bool is_new_material(std::string_view new_text, const OldTextIndex& old_index, std::size_t start, std::size_t end,
                     std::size_t old_start, std::size_t old_end) {
    const auto e = std::min(end, new_text.size());
    const auto s = std::min(start, e);
    const auto piece = new_text.substr(s, e - s);
    if (trim_white_space(piece).size() < 20 || old_start >= old_end) return true;
    const auto squeezed = squeeze_white_space(piece);
    return !old_index.contains_within(squeezed, old_start, old_end);
}

void drop_moved_changes(std::vector<ChangeRange>& ranges, std::string_view new_text, const OldTextIndex& old_index,
                        const CancelCheck* cancelled) {
    std::size_t polled = 0;
    std::erase_if(ranges, [&](const ChangeRange& r) {
        if (cancelled && ++polled % 256 == 0 && (*cancelled)()) return false;
        // A range that replaced words like its own changed only in its narrow
        // part (a number in a formula): that part is what must be new.
        const bool narrow = r.narrow_start < r.narrow_end;
        return !is_new_material(new_text, old_index, static_cast<std::size_t>(narrow ? r.narrow_start : r.start),
                                static_cast<std::size_t>(narrow ? r.narrow_end : r.end),
                                static_cast<std::size_t>(r.old_start), static_cast<std::size_t>(r.old_end));
    });
}

std::string squeeze_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    for (auto word = next_word(text, i); !word.empty(); word = next_word(text, i)) out.append(word);
    return out;
}

std::optional<std::string> last_brace_group(std::string_view text) {
    std::optional<std::string> last;
    for (std::size_t p = 0; p < text.size(); ++p) {
        if (text[p] == '\\') {
            ++p;
            continue;
        }
        if (text[p] != '{') continue;
        const auto close = find_matching_brace(text, p);
        if (!close) continue;
        last = std::string(text.substr(p + 1, *close - p - 1));
        p = *close;
    }
    return last;
}

std::vector<std::string> citation_keys(std::string_view text) {
    const auto open = text.find('{');
    if (open == std::string_view::npos) return {};
    const auto close = text.rfind('}');
    if (close == std::string_view::npos || close < open) return {};
    std::vector<std::string> keys;
    const auto inside = text.substr(open + 1, close - open - 1);
    std::size_t s = 0;
    while (s <= inside.size()) {
        auto e = inside.find(',', s);
        if (e == std::string_view::npos) e = inside.size();
        const auto piece = trim_white_space(inside.substr(s, e - s));
        if (!piece.empty()) keys.emplace_back(piece);
        s = e + 1;
    }
    return keys;
}

}  // namespace quarn::worddiff
