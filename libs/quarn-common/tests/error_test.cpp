/*
 * Tests how an error's pattern is filled with its payload, and how QUARN_TRY hands on a value or
 * leaves the function with the failure. Small helpers that succeed or fail on request feed the
 * macro, and sum and widened use it the way ordinary callers would.
 */
#include "quarn_common/error.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

enum class SampleKind { Plain, Pair, Fixed };

std::string_view error_pattern(SampleKind kind) noexcept {
    switch (kind) {
        case SampleKind::Plain: return "plain failure: {}";
        case SampleKind::Pair: return "{0} (in {1})";
        case SampleKind::Fixed: return "nothing to say";
    }
    return "{}";
}

using SampleError = quarn::Error<SampleKind>;

TEST(ErrorText, FillsTheKindsPattern) {
    EXPECT_EQ((SampleError{SampleKind::Plain, "disk full"}).text(), "plain failure: disk full");
    EXPECT_EQ((SampleError{SampleKind::Pair, "x.tex", "main.tex"}).text(), "x.tex (in main.tex)");
    EXPECT_EQ((SampleError{SampleKind::Fixed, "ignored"}).text(), "nothing to say");
    // The payload is never read as a pattern.
    EXPECT_EQ((SampleError{SampleKind::Plain, "{1} {}"}).text(), "plain failure: {1} {}");
    // A bare {} takes the first argument even after numbered ones, hence the final "a".
    EXPECT_EQ(quarn::fill_error_pattern("{1}/{0}/{}", "a", "b"), "b/a/a");
}

// Counts its calls, so that a macro evaluating its argument twice would show.
std::expected<int, std::string> number(bool ok, int& calls) {
    ++calls;
    if (!ok) return std::unexpected(std::string("no number"));
    return 41;
}

std::expected<void, std::string> check(bool ok) {
    if (!ok) return std::unexpected(std::string("check failed"));
    return {};
}

// A unique_ptr cannot be copied, so sum compiles only if the macro moves the value out.
std::expected<std::unique_ptr<int>, std::string> boxed(int v) { return std::make_unique<int>(v); }

// Uses every form: a value, nothing, a move-only value.
std::expected<int, std::string> sum(bool first, bool second, int& calls) {
    const int a = QUARN_TRY(number(first, calls));
    QUARN_TRY(check(second));
    const std::unique_ptr<int> b = QUARN_TRY(boxed(1));
    return a + *b;
}

struct Wider {
    std::string text;
    Wider(std::string t) : text("wider: " + std::move(t)) {}  // NOLINT: converts on purpose
};

// Both sides convert on the way out: int to long on success, std::string to Wider on failure.
std::expected<long, Wider> widened(bool ok) {
    int calls = 0;
    return QUARN_TRY(number(ok, calls));
}

TEST(QuarnTry, PassesValuesOnAndReturnsTheFirstFailure) {
    int calls = 0;
    // 41 from number plus 1 from boxed.
    EXPECT_EQ(sum(true, true, calls), 42);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sum(false, true, calls).error(), "no number");
    EXPECT_EQ(calls, 2);  // the expression is evaluated once
    EXPECT_EQ(sum(true, false, calls).error(), "check failed");
    EXPECT_EQ(widened(true), 41L);
    EXPECT_EQ(widened(false).error().text, "wider: no number");
}

}  // namespace
