#pragma once

// The one shape of a library's error, and the macro that hands a failure on.
//
// Every library error is a `quarn::Error<Kind>` (or a type derived from it
// that adds named constructors and, where a caller acts on them, facts such as
// an HTTP status):
// - `kind`: one of the library's closed list of kinds;
// - `message`: the text the failure carries (a system message, a reason, a
//   name), the "{}" or "{0}" of the kind's pattern;
// - `subject`: a second text for the kinds whose display names two things (a
//   URL and what went wrong, a path and the file that named it), the "{1}";
//   empty otherwise.
// `text()` is the display text: the kind's pattern with those two filled in.
// Each library writes its patterns once, as `error_pattern(Kind)` next to the
// list of kinds (found by argument-dependent lookup).

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

// The pattern with "{}" or "{0}" replaced by `message` and "{1}" by `subject`.
std::string fill_error_pattern(std::string_view pattern, std::string_view message, std::string_view subject);

template <class K>
struct Error {
    using Kind = K;

    Kind kind{};
    std::string message;
    std::string subject;

    Error() = default;
    Error(Kind k, std::string m, std::string s = {}) : kind(k), message(std::move(m)), subject(std::move(s)) {}

    std::string text() const { return fill_error_pattern(error_pattern(kind), message, subject); }
    bool operator==(const Error&) const = default;
};

}  // namespace quarn

// QUARN_TRY(expr): evaluates `expr`, a std::expected; on failure returns its
// error from the enclosing function (as std::unexpected, converted to the
// function's error type where that type accepts it); on success the whole
// expression is the value (nothing for std::expected<void, E>).
//
//     auto text = QUARN_TRY(read_regular_file(path, kMaxBytes));
//     QUARN_TRY(write_file_atomic(path, text));
//
// A GNU statement expression (g++ and clang); not for coroutines, and not
// nested inside another QUARN_TRY's argument.
#define QUARN_TRY(expr)                                                   \
    __extension__({                                                       \
        auto&& quarn_try_result_ = (expr);                                \
        if (!quarn_try_result_)                                           \
            return std::unexpected(std::move(quarn_try_result_).error()); \
        std::move(quarn_try_result_).value();                             \
    })
