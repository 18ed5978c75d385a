#include "quarn_worddiff/sequence_diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace quarn::worddiff;
using namespace quarn::tex_model;

namespace {

std::vector<EditRun> diff_words(std::vector<std::string_view> a, std::vector<std::string_view> b) {
    return diff_sequences(a, b);
}

// The textbook dynamic programme, one row kept: row[j] is the LCS of the
// first i elements of `a` with the first j of `b`.
std::size_t lcs_length(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::vector<std::uint32_t> row(b.size() + 1, 0);
    for (const std::uint32_t x : a) {
        std::uint32_t diagonal = 0, left = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::uint32_t up = row[j];
            left = x == b[j - 1] ? diagonal + 1 : std::max(up, left);
            row[j] = left;
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The script covers both sequences in order, its equal runs are equal, no two
// changes stand next to each other, and it is as short as possible.
void check_script(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                  const std::vector<EditRun>& runs) {
    std::size_t i = 0, j = 0, changed = 0;
    bool last_was_change = false;
    for (const auto& r : runs) {
        ASSERT_EQ(r.old_index, i);
        ASSERT_EQ(r.new_index, j);
        switch (r.op) {
            case EditOp::equal:
                ASSERT_EQ(r.old_len, r.new_len);
                ASSERT_GT(r.old_len, 0u);
                for (std::size_t k = 0; k < r.old_len; ++k) ASSERT_EQ(a[i + k], b[j + k]);
                last_was_change = false;
                break;
            case EditOp::del: ASSERT_TRUE(r.old_len > 0 && r.new_len == 0); break;
            case EditOp::insert: ASSERT_TRUE(r.old_len == 0 && r.new_len > 0); break;
            case EditOp::replace: ASSERT_TRUE(r.old_len > 0 && r.new_len > 0); break;
        }
        if (r.op != EditOp::equal) {
            ASSERT_FALSE(last_was_change);
            last_was_change = true;
            changed += r.old_len + r.new_len;
        }
        i += r.old_len;
        j += r.new_len;
    }
    ASSERT_EQ(i, a.size());
    ASSERT_EQ(j, b.size());
    ASSERT_EQ(changed, a.size() + b.size() - 2 * lcs_length(a, b));
}

TEST(SequenceDiff, RunsInScriptOrder) {
    using R = EditRun;
    EXPECT_EQ(diff_words({"a", "b", "c"}, {"a", "x", "c"}),
              (std::vector<R>{{EditOp::equal, 0, 1, 0, 1}, {EditOp::replace, 1, 1, 1, 1}, {EditOp::equal, 2, 1, 2, 1}}));
    EXPECT_EQ(diff_words({}, {}), std::vector<R>{});
    EXPECT_EQ(diff_words({}, {"a", "b"}), (std::vector<R>{{EditOp::insert, 0, 0, 0, 2}}));
    EXPECT_EQ(diff_words({"a"}, {}), (std::vector<R>{{EditOp::del, 0, 1, 0, 0}}));
    EXPECT_EQ(diff_words({"a", "b"}, {"c", "d", "e"}), (std::vector<R>{{EditOp::replace, 0, 2, 0, 3}}));
}

TEST(SequenceDiff, CommonPrefixIsMatchedBeforeTheSuffix) {
    using R = EditRun;
    // "a b a" against "a": the first "a" pairs, the deletion is at the end.
    EXPECT_EQ(diff_words({"a", "b", "a"}, {"a"}), (std::vector<R>{{EditOp::equal, 0, 1, 0, 1}, {EditOp::del, 1, 2, 1, 0}}));
    EXPECT_EQ(diff_words({"x"}, {"x", "x"}), (std::vector<R>{{EditOp::equal, 0, 1, 0, 1}, {EditOp::insert, 1, 0, 1, 1}}));
    // Then the suffix: "p x q" against "p y x q" keeps both ends.
    EXPECT_EQ(diff_words({"p", "x", "q"}, {"p", "y", "x", "q"}),
              (std::vector<R>{{EditOp::equal, 0, 1, 0, 1}, {EditOp::insert, 1, 0, 1, 1}, {EditOp::equal, 1, 2, 2, 2}}));
}

TEST(SequenceDiff, ShortestScriptOnRandomSequences) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        // Small alphabets give many ties; a large one gives values found on one side only.
        const std::size_t alphabet = round % 3 == 0 ? 60 : 1 + rng() % 6;
        std::vector<std::uint32_t> a(rng() % 40), b;
        for (auto& x : a) x = rng() % alphabet;
        // Half the time an edited copy, otherwise an unrelated sequence.
        if (round % 2 == 0) {
            b = a;
            for (int e = 0, edits = static_cast<int>(rng() % 8); e < edits; ++e) {
                const auto op = rng() % 3;
                if (op == 0 || b.empty()) {
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), rng() % alphabet);
                } else if (op == 1) {
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(rng() % b.size()));
                } else {
                    b[rng() % b.size()] = rng() % alphabet;
                }
            }
        } else {
            b.resize(rng() % 40);
            for (auto& x : b) x = rng() % alphabet;
        }
        check_script(a, b, diff_id_sequences(a, b));
        if (HasFatalFailure()) return;
    }
}

TEST(SequenceDiff, LongSequencesWithFewChanges) {
    std::vector<std::uint32_t> a(200000), b;
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint32_t>(i % 9973);
    b = a;
    b.erase(b.begin() + 1000, b.begin() + 1100);
    b.insert(b.begin() + 150000, 7u);
    b[90000] = 123456;
    const auto runs = diff_id_sequences(a, b);
    std::size_t changed = 0;
    for (const auto& r : runs) {
        if (r.op != EditOp::equal) changed += r.old_len + r.new_len;
    }
    EXPECT_EQ(changed, 100u + 1u + 2u);
}

}  // namespace

namespace {

// The script's runs cover both sequences in order and its equal runs are equal.
void check_valid(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                 const std::vector<EditRun>& runs) {
    std::size_t i = 0, j = 0;
    for (const auto& r : runs) {
        ASSERT_EQ(r.old_index, i);
        ASSERT_EQ(r.new_index, j);
        if (r.op == EditOp::equal) {
            for (std::size_t k = 0; k < r.old_len; ++k) ASSERT_EQ(a[i + k], b[j + k]);
        }
        i += r.old_len;
        j += r.new_len;
    }
    ASSERT_EQ(i, a.size());
    ASSERT_EQ(j, b.size());
}

TEST(SequenceDiff, UnrelatedLongSequencesAreBoundedAndStillValid) {
    // Sixty thousand elements each from one alphabet: the difference search
    // would cost length times difference; it gives up and the part is aligned
    // by the bit-parallel LCS instead.
    std::mt19937 rng(7);
    std::vector<std::uint32_t> a(60000), b(60000);
    for (auto& x : a) x = rng() % 5000;
    for (auto& x : b) x = rng() % 5000;
    check_valid(a, b, diff_id_sequences(a, b));
}

TEST(SequenceDiff, PartsBeyondTheSearchBoundStillGetAShortestScript) {
    // Differences of several thousand edits, past the difference search's
    // bound: alphabets from small (long LCS) to large (short LCS), with a
    // shared head and tail and a shared stretch in the middle; the values
    // either small numbers or spread over the whole 32-bit range.
    for (const auto& [alphabet, spread] : {std::pair{4u, 1u}, {60u, 1u}, {3000u, 1u}, {60u, 2654435761u}, {3000u, 2654435761u}}) {
        std::mt19937 rng(alphabet);
        std::vector<std::uint32_t> a(7000), b(6500);
        for (auto& x : a) x = (rng() % alphabet) * spread;
        for (auto& x : b) x = (rng() % alphabet) * spread;
        std::copy(a.begin() + 3000, a.begin() + 3400, b.begin() + 2500);
        a.insert(a.begin(), 5u), b.insert(b.begin(), 5u);
        a.push_back(9u), b.push_back(9u);
        check_script(a, b, diff_id_sequences(a, b));
        if (HasFatalFailure()) return;
    }
}

TEST(SequenceDiff, ACancelledSearchStopsWithAValidScript) {
    std::mt19937 rng(11);
    std::vector<std::uint32_t> a(3000), b(3000);
    for (auto& x : a) x = rng() % 50;
    for (auto& x : b) x = rng() % 50;
    int polls = 0;
    const CancelCheck cancelled([&] { return ++polls > 1; });
    const auto runs = diff_id_sequences(a, b, &cancelled);
    check_valid(a, b, runs);
    EXPECT_TRUE(cancelled());
    // Stopped after its second poll: far fewer than one per edit of a full search.
    EXPECT_LE(polls, 3);
}

}  // namespace
