#include "quarn_worddiff/sequence_diff.hpp"

#include <string>
#include <unordered_map>

namespace quarn::worddiff {

using namespace quarn::tex_model;

namespace {

using Index = std::ptrdiff_t;

// The search for the middle snake of one part gives up beyond this many
// edits on each side: two unrelated texts of tens of thousands of elements
// would cost their length times their difference (minutes for a megabyte of
// citations). Such a part is aligned by the bit-parallel longest common
// subsequence below instead, whose cost is the product of the lengths over
// the word size, whatever the difference.
constexpr Index kMaxSearchCost = 4096;

using Word = std::uint64_t;
constexpr Index kWordBits = 64;
__extension__ using WordPair = unsigned __int128;  // a sum of two words with its carry

// The longest-common-subsequence row of one side against a run of the other,
// bit-parallel (Hyyrö's form of Allison and Dix): bit i of `v` is 0 where the
// prefix of `a` ending at element i gains one on the previous prefix. After
// the run, the LCS of the first i elements of `a` with the run is the number
// of 0 bits below i.
//
// A row changes only the words holding a match and those its carry runs
// through, so a value with few places in `a` costs only those words; a value
// with many (a small alphabet) takes the whole row with a mask of its own.
//
// Values are dense numbers below the scratch's size (see Myers::align_by_lcs),
// so the places of each value are found by index, in tables that the scratch
// keeps from one row to the next: the divide and conquer builds a row for
// every part it cuts, most of them small.
struct LcsScratch {
    std::vector<std::uint32_t> count;   // per value: its places in `a` (zero between rows)
    std::vector<std::uint32_t> first;   // per value: where its places start in `places`
    std::vector<std::uint32_t> mask;    // per value: 1 + its mask's index, 0 for none
    std::vector<std::uint32_t> places;  // the places of every value, grouped by value, ascending
    std::vector<std::uint32_t> values;  // the values present in `a`
    std::vector<Word> masks;
    std::vector<Word> v;
};

class LcsRow {
public:
    // `a` must outlive the row; its values are below the scratch's size.
    LcsRow(std::span<const std::uint32_t> a, LcsScratch& scratch)
        : a_(a), s_(scratch), words_(static_cast<std::size_t>((static_cast<Index>(a.size()) + kWordBits - 1) / kWordBits)) {
        s_.values.clear();
        for (const auto value : a) {
            if (s_.count[value]++ == 0) s_.values.push_back(value);
        }
        std::uint32_t next = 0;
        std::uint32_t dense = 0;
        for (const auto value : s_.values) {
            s_.first[value] = next;
            next += s_.count[value];
            if (static_cast<std::size_t>(s_.count[value]) * 4 >= words_) s_.mask[value] = ++dense;
        }
        s_.places.resize(a.size());
        s_.masks.assign(static_cast<std::size_t>(dense) * words_, 0);
        // Filled in ascending order; `first` walks to each group's end and is set back below.
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto value = a[i];
            s_.places[s_.first[value]++] = static_cast<std::uint32_t>(i);
            if (s_.mask[value]) s_.masks[(s_.mask[value] - 1) * words_ + i / kWordBits] |= Word{1} << (i % kWordBits);
        }
        for (const auto value : s_.values) s_.first[value] -= s_.count[value];
    }

    ~LcsRow() {
        for (const auto value : s_.values) s_.count[value] = 0, s_.mask[value] = 0;
    }

    LcsRow(const LcsRow&) = delete;
    LcsRow& operator=(const LcsRow&) = delete;

    // The counts for every prefix of `a` (size + 1 values) against `b`, read
    // in the order given (forward or backward).
    template <class Next>
    void counts(Index rows, Next next, std::vector<std::uint32_t>& out) {
        auto& v = s_.v;
        v.assign(words_, ~Word{0});
        for (Index r = 0; r < rows; ++r) {
            const auto value = next(r);
            const auto n = s_.count[value];
            if (n == 0) continue;
            if (s_.mask[value]) {
                dense_row(s_.masks.data() + (s_.mask[value] - 1) * words_);
            } else {
                sparse_row(s_.places.data() + s_.first[value], n);
            }
        }
        out.assign(a_.size() + 1, 0);
        std::uint32_t zeros = 0;
        for (std::size_t i = 0; i < a_.size(); ++i) {
            if (!((v[i / kWordBits] >> (i % kWordBits)) & 1)) ++zeros;
            out[i + 1] = zeros;
        }
    }

private:
    // One word of the row: v + (v & m) + carry, or-ed with v & ~m.
    static Word step(Word v, Word m, bool& carry) {
        Word sum = 0;
        const bool c1 = __builtin_add_overflow(v, v & m, &sum);
        const bool c2 = __builtin_add_overflow(sum, static_cast<Word>(carry), &sum);
        carry = c1 || c2;
        return sum | (v & ~m);
    }

    // A whole row, the carry chained through a double-width sum (which the
    // compiler turns into add-with-carry): most of the time of two unrelated
    // texts over a small vocabulary goes here.
    void dense_row(const Word* mask) {
        auto* v = s_.v.data();
        Word carry = 0;
        for (std::size_t k = 0; k < words_; ++k) {
            const Word x = v[k], m = mask[k];
            const WordPair sum = static_cast<WordPair>(x) + (x & m) + carry;
            carry = static_cast<Word>(sum >> kWordBits);
            v[k] = static_cast<Word>(sum) | (x & ~m);
        }
    }

    void sparse_row(const std::uint32_t* positions, std::size_t n) {
        bool carry = false;
        auto* v = s_.v.data();
        std::size_t next = 0;
        while (next < n) {
            std::size_t k = positions[next] / kWordBits;
            Word m = 0;
            for (; next < n && positions[next] / kWordBits == k; ++next) {
                m |= Word{1} << (positions[next] % kWordBits);
            }
            v[k] = step(v[k], m, carry);
            // Words without a match change only while the carry runs.
            const std::size_t stop = next < n ? positions[next] / kWordBits : words_;
            for (++k; carry && k < stop; ++k) v[k] = step(v[k], 0, carry);
        }
    }

    std::span<const std::uint32_t> a_;
    LcsScratch& s_;
    std::size_t words_;
};

class Myers {
public:
    Myers(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, const CancelCheck* cancelled)
        : a_(a), b_(b), deleted_(a.size(), 0), inserted_(b.size(), 0), cancelled_(cancelled) {}

    std::vector<EditRun> run() {
        Index a0 = 0, a1 = static_cast<Index>(a_.size()), b0 = 0, b1 = static_cast<Index>(b_.size());
        while (a0 < a1 && b0 < b1 && at(a_, a0) == at(b_, b0)) ++a0, ++b0;
        while (a0 < a1 && b0 < b1 && at(a_, a1 - 1) == at(b_, b1 - 1)) --a1, --b1;
        compare_middle(a0, a1, b0, b1);
        return script();
    }

private:
    static std::uint32_t at(std::span<const std::uint32_t> s, Index i) { return s[static_cast<std::size_t>(i)]; }

    // An element whose value does not occur on the other side of the middle
    // can never be matched: it is marked at once and left out of the search.
    // The shortest script stays the shortest (a common subsequence uses only
    // values present on both sides), while the search shrinks to the elements
    // that can pair, which for rewritten text is a small part.
    void compare_middle(Index a0, Index a1, Index b0, Index b1) {
        if (a0 == a1 || b0 == b1) {
            compare(a0, a1, b0, b1);
            return;
        }
        std::unordered_map<std::uint32_t, std::uint8_t> seen;  // bit 1: in the old middle, bit 2: in the new
        seen.reserve(static_cast<std::size_t>((a1 - a0) + (b1 - b0)));
        for (Index i = a0; i < a1; ++i) seen[at(a_, i)] |= 1;
        for (Index j = b0; j < b1; ++j) seen[at(b_, j)] |= 2;
        std::vector<std::uint32_t> ka, kb;
        std::vector<Index> ia, ib;  // original indices of the kept elements
        for (Index i = a0; i < a1; ++i) {
            if (seen[at(a_, i)] == 3) {
                ka.push_back(at(a_, i));
                ia.push_back(i);
            } else {
                deleted_[static_cast<std::size_t>(i)] = 1;
            }
        }
        for (Index j = b0; j < b1; ++j) {
            if (seen[at(b_, j)] == 3) {
                kb.push_back(at(b_, j));
                ib.push_back(j);
            } else {
                inserted_[static_cast<std::size_t>(j)] = 1;
            }
        }
        if (ka.size() == static_cast<std::size_t>(a1 - a0) && kb.size() == static_cast<std::size_t>(b1 - b0)) {
            compare(a0, a1, b0, b1);
            return;
        }
        Myers inner(ka, kb, cancelled_);
        inner.compare(0, static_cast<Index>(ka.size()), 0, static_cast<Index>(kb.size()));
        for (std::size_t k = 0; k < ka.size(); ++k) {
            if (inner.deleted_[k]) deleted_[static_cast<std::size_t>(ia[k])] = 1;
        }
        for (std::size_t k = 0; k < kb.size(); ++k) {
            if (inner.inserted_[k]) inserted_[static_cast<std::size_t>(ib[k])] = 1;
        }
    }

    void compare(Index a0, Index a1, Index b0, Index b1) {
        for (;;) {
            while (a0 < a1 && b0 < b1 && a_[static_cast<std::size_t>(a0)] == b_[static_cast<std::size_t>(b0)]) ++a0, ++b0;
            while (a0 < a1 && b0 < b1 &&
                   a_[static_cast<std::size_t>(a1 - 1)] == b_[static_cast<std::size_t>(b1 - 1)]) {
                --a1, --b1;
            }
            if (a0 == a1 || b0 == b1) {
                mark_changed(a0, a1, b0, b1);
                return;
            }
            Index x = 0, y = 0;
            over_cost_ = false;
            const bool found = bisect(a0, a1, b0, b1, x, y);
            if (!found && over_cost_) {
                align_part_by_lcs(a0, a1, b0, b1);
                return;
            }
            if (!found || (x == a0 && y == b0) || (x == a1 && y == b1)) {
                mark_changed(a0, a1, b0, b1);
                return;
            }
            // Recurse into the smaller half, loop on the other: the stack stays
            // shallow whatever the shape of the input.
            if ((x - a0) + (y - b0) < (a1 - x) + (b1 - y)) {
                compare(a0, x, b0, y);
                a0 = x, b0 = y;
            } else {
                compare(x, a1, y, b1);
                a1 = x, b1 = y;
            }
        }
    }

    bool cancelled_now() const { return cancelled_ && (*cancelled_)(); }

    // The part is taken as changed whole: every old element deleted, every new one inserted.
    void mark_changed(Index a0, Index a1, Index b0, Index b1) {
        for (Index i = a0; i < a1; ++i) deleted_[static_cast<std::size_t>(i)] = 1;
        for (Index j = b0; j < b1; ++j) inserted_[static_cast<std::size_t>(j)] = 1;
    }

    // The part aligned by align_by_lcs on a copy whose values are numbered
    // densely from 0, as the bit-parallel rows need them.
    void align_part_by_lcs(Index a0, Index a1, Index b0, Index b1) {
        std::unordered_map<std::uint32_t, std::uint32_t> number;
        number.reserve(static_cast<std::size_t>((a1 - a0) + (b1 - b0)));
        auto dense = [&](Index from, Index to, std::span<const std::uint32_t> seq) {
            std::vector<std::uint32_t> out;
            out.reserve(static_cast<std::size_t>(to - from));
            for (Index i = from; i < to; ++i)
                out.push_back(number.try_emplace(at(seq, i), static_cast<std::uint32_t>(number.size())).first->second);
            return out;
        };
        const auto da = dense(a0, a1, a_);
        const auto db = dense(b0, b1, b_);
        Myers part(da, db, cancelled_);
        part.scratch_.count.assign(number.size(), 0);
        part.scratch_.first.assign(number.size(), 0);
        part.scratch_.mask.assign(number.size(), 0);
        part.align_by_lcs(0, static_cast<Index>(da.size()), 0, static_cast<Index>(db.size()));
        for (std::size_t k = 0; k < da.size(); ++k) {
            if (part.deleted_[k]) deleted_[static_cast<std::size_t>(a0) + k] = 1;
        }
        for (std::size_t k = 0; k < db.size(); ++k) {
            if (part.inserted_[k]) inserted_[static_cast<std::size_t>(b0) + k] = 1;
        }
    }

    // Hirschberg's divide and conquer over bit-parallel rows: the new side's
    // part is halved, the old side cut where the LCS of the two halves is
    // longest, and each half aligned the same way. Linear space; time the
    // product of the lengths over the word size, times a small factor. The
    // values must be dense (align_part_by_lcs).
    void align_by_lcs(Index a0, Index a1, Index b0, Index b1) {
        auto& forward = forward_;
        auto& backward = backward_;
        auto& reversed = reversed_;
        for (;;) {
            while (a0 < a1 && b0 < b1 && at(a_, a0) == at(b_, b0)) ++a0, ++b0;
            while (a0 < a1 && b0 < b1 && at(a_, a1 - 1) == at(b_, b1 - 1)) --a1, --b1;
            if (a0 == a1 || b0 == b1 || (b1 - b0 > 1 && cancelled_now())) {
                mark_changed(a0, a1, b0, b1);
                return;
            }
            if (b1 - b0 == 1) {
                // One new element: it pairs with its first occurrence, if any.
                Index match = a1;
                for (Index i = a0; i < a1 && match == a1; ++i) {
                    if (at(a_, i) == at(b_, b0)) match = i;
                }
                for (Index i = a0; i < a1; ++i) {
                    if (i != match) deleted_[static_cast<std::size_t>(i)] = 1;
                }
                if (match == a1) inserted_[static_cast<std::size_t>(b0)] = 1;
                return;
            }
            const Index mid = b0 + (b1 - b0) / 2;
            const auto old_part = a_.subspan(static_cast<std::size_t>(a0), static_cast<std::size_t>(a1 - a0));
            LcsRow(old_part, scratch_).counts(mid - b0, [&](Index r) { return at(b_, b0 + r); }, forward);
            reversed.assign(old_part.rbegin(), old_part.rend());
            LcsRow(reversed, scratch_).counts(b1 - mid, [&](Index r) { return at(b_, b1 - 1 - r); }, backward);
            // forward[i]: the first i old elements against the first half;
            // backward[n - i]: the old elements from i on against the second.
            const Index n = a1 - a0;
            Index cut = 0;
            std::uint32_t best = 0;
            for (Index i = 0; i <= n; ++i) {
                const std::uint32_t total =
                    forward[static_cast<std::size_t>(i)] + backward[static_cast<std::size_t>(n - i)];
                if (i == 0 || total > best) best = total, cut = i;
            }
            // Recurse into the smaller half, loop on the other.
            if ((cut) + (mid - b0) < (n - cut) + (b1 - mid)) {
                align_by_lcs(a0, a0 + cut, b0, mid);
                a0 += cut, b0 = mid;
            } else {
                align_by_lcs(a0 + cut, a1, mid, b1);
                a1 = a0 + cut, b1 = mid;
            }
        }
    }

    // The middle snake: a point (x, y) on an optimal path, found by running
    // the forward and the reverse search until they overlap.
    bool bisect(Index a0, Index a1, Index b0, Index b1, Index& split_x, Index& split_y) {
        const Index n = a1 - a0, m = b1 - b0;
        const Index max_d = (n + m + 1) / 2;
        const Index offset = max_d;
        const Index length = 2 * max_d + 2;
        v1_.assign(static_cast<std::size_t>(length), -1);
        v2_.assign(static_cast<std::size_t>(length), -1);
        v1_[static_cast<std::size_t>(offset + 1)] = 0;
        v2_[static_cast<std::size_t>(offset + 1)] = 0;
        const Index delta = n - m;
        const bool front = (delta % 2) != 0;
        Index k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        auto A = [&](Index i) { return a_[static_cast<std::size_t>(a0 + i)]; };
        auto B = [&](Index j) { return b_[static_cast<std::size_t>(b0 + j)]; };
        auto V1 = [&](Index k) -> Index& { return v1_[static_cast<std::size_t>(k)]; };
        auto V2 = [&](Index k) -> Index& { return v2_[static_cast<std::size_t>(k)]; };
        for (Index d = 0; d < max_d; ++d) {
            // A cancelled or too costly search ends here; its caller then
            // takes the whole part as changed.
            if (d > kMaxSearchCost) {
                over_cost_ = true;
                return false;
            }
            if (cancelled_ && d % 64 == 63 && (*cancelled_)()) return false;
            for (Index k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const Index k1o = offset + k1;
                Index x1 = (k1 == -d || (k1 != d && V1(k1o - 1) < V1(k1o + 1))) ? V1(k1o + 1) : V1(k1o - 1) + 1;
                Index y1 = x1 - k1;
                while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
                V1(k1o) = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    const Index k2o = offset + delta - k1;
                    if (k2o >= 0 && k2o < length && V2(k2o) != -1 && V2(k2o) <= n && V2(k2o) - (delta - k1) <= m &&
                        x1 >= n - V2(k2o)) {
                        split_x = a0 + x1, split_y = b0 + y1;
                        return true;
                    }
                }
            }
            for (Index k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const Index k2o = offset + k2;
                Index x2 = (k2 == -d || (k2 != d && V2(k2o - 1) < V2(k2o + 1))) ? V2(k2o + 1) : V2(k2o - 1) + 1;
                Index y2 = x2 - k2;
                while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
                V2(k2o) = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    const Index k1o = offset + delta - k2;
                    if (k1o >= 0 && k1o < length && V1(k1o) != -1) {
                        const Index x1 = V1(k1o);
                        const Index y1 = offset + x1 - k1o;
                        if (x1 <= n && y1 >= 0 && y1 <= m && x1 >= n - x2) {
                            split_x = a0 + x1, split_y = b0 + y1;
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    // Unmarked elements of the two sides correspond in order.
    std::vector<EditRun> script() const {
        std::vector<EditRun> runs;
        const std::size_t n = a_.size(), m = b_.size();
        std::size_t i = 0, j = 0;
        while (i < n || j < m) {
            const std::size_t i0 = i, j0 = j;
            while (i < n && j < m && !deleted_[i] && !inserted_[j]) ++i, ++j;
            if (i > i0) runs.push_back({EditOp::equal, i0, i - i0, j0, j - j0});
            const std::size_t i1 = i, j1 = j;
            while (i < n && deleted_[i]) ++i;
            while (j < m && inserted_[j]) ++j;
            // Alternating deletions and insertions belong to one change.
            while ((i < n && deleted_[i]) || (j < m && inserted_[j])) {
                while (i < n && deleted_[i]) ++i;
                while (j < m && inserted_[j]) ++j;
            }
            const std::size_t dl = i - i1, il = j - j1;
            if (dl > 0 && il > 0) {
                runs.push_back({EditOp::replace, i1, dl, j1, il});
            } else if (dl > 0) {
                runs.push_back({EditOp::del, i1, dl, j1, 0});
            } else if (il > 0) {
                runs.push_back({EditOp::insert, i1, 0, j1, il});
            }
        }
        return runs;
    }

    std::span<const std::uint32_t> a_;
    std::span<const std::uint32_t> b_;
    std::vector<char> deleted_;
    std::vector<char> inserted_;
    std::vector<Index> v1_;
    std::vector<Index> v2_;
    const CancelCheck* cancelled_;
    bool over_cost_ = false;  // the last search gave up on its cost, not on a cancel
    // The bit-parallel alignment's tables, kept from one cut to the next.
    LcsScratch scratch_;
    std::vector<std::uint32_t> forward_, backward_, reversed_;
};

}  // namespace

std::vector<EditRun> diff_id_sequences(std::span<const std::uint32_t> old_seq,
                                       std::span<const std::uint32_t> new_seq, const CancelCheck* cancelled) {
    return Myers(old_seq, new_seq, cancelled).run();
}

std::vector<EditRun> diff_sequences(std::span<const std::string_view> old_seq,
                                    std::span<const std::string_view> new_seq, const CancelCheck* cancelled) {
    std::unordered_map<std::string_view, std::uint32_t> ids;
    ids.reserve(old_seq.size() + new_seq.size());
    auto intern = [&ids](std::span<const std::string_view> seq) {
        std::vector<std::uint32_t> out;
        out.reserve(seq.size());
        for (const auto& s : seq) out.push_back(ids.try_emplace(s, static_cast<std::uint32_t>(ids.size())).first->second);
        return out;
    };
    const auto a = intern(old_seq);
    const auto b = intern(new_seq);
    return diff_id_sequences(a, b, cancelled);
}

}  // namespace quarn::worddiff
