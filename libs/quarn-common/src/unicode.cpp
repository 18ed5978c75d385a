#include "quarn_common/unicode.hpp"

#include "quarn_common/shared_library.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <optional>

namespace quarn::unicode {
namespace {

// ICU's exported names carry its version (u_isalpha_72): the headers' macros
// give them, expanded before they are spelled as text.
#define QUARN_ICU_NAME(name) QUARN_ICU_TEXT(name)
#define QUARN_ICU_TEXT(name) #name

struct IcuApi {
    decltype(&::u_isalpha) isalpha = nullptr;
    decltype(&::u_isalnum) isalnum = nullptr;
    decltype(&::u_strFromUTF8) from_utf8 = nullptr;
    decltype(&::u_strToUTF8) to_utf8 = nullptr;
    decltype(&::u_strToLower) to_lower = nullptr;
};

// The loaded library, or null when it cannot be loaded.
const IcuApi* icu() {
    static IcuApi a;
    static const bool loaded = SharedLibrary::load(QUARN_LIBICUUC_SONAME, [](SharedLibrary& lib) {
                                   lib.bind(a.isalpha, QUARN_ICU_NAME(u_isalpha));
                                   lib.bind(a.isalnum, QUARN_ICU_NAME(u_isalnum));
                                   lib.bind(a.from_utf8, QUARN_ICU_NAME(u_strFromUTF8));
                                   lib.bind(a.to_utf8, QUARN_ICU_NAME(u_strToUTF8));
                                   lib.bind(a.to_lower, QUARN_ICU_NAME(u_strToLower));
                               }).has_value();
    return loaded ? &a : nullptr;
}

bool ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ICU's way of filling a buffer: `fill(buffer, capacity, err)` answers the
// length it needs; asked first with no buffer, then with one of that length.
// Nothing where ICU reports a failure.
template <class Out, class Fill>
std::optional<Out> preflighted(Fill&& fill) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t length = fill(nullptr, 0, err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    Out out(static_cast<std::size_t>(length), typename Out::value_type{});
    err = U_ZERO_ERROR;
    fill(out.data(), length, err);
    if (U_FAILURE(err)) return std::nullopt;
    return out;
}

}  // namespace

bool is_alphabetic(char32_t c) {
    if (const IcuApi* api = icu()) return api->isalpha(static_cast<UChar32>(c)) != 0;
    return ascii_alpha(c);
}

bool is_alphanumeric(char32_t c) {
    if (const IcuApi* api = icu()) return api->isalnum(static_cast<UChar32>(c)) != 0;
    return ascii_alpha(c) || (c >= '0' && c <= '9');
}

std::string to_lower(std::string_view text) {
    const IcuApi* api = icu();
    if (!api) return ascii_lower(text);
    // UTF-8 to UTF-16, lower case, back to UTF-8.
    const auto text_length = static_cast<int32_t>(text.size());
    const auto wide = preflighted<std::u16string>([&](char16_t* buffer, int32_t capacity, UErrorCode& err) {
        int32_t length = 0;
        api->from_utf8(buffer, capacity, &length, text.data(), text_length, &err);
        return length;
    });
    if (!wide) return ascii_lower(text);
    const auto wide_length = static_cast<int32_t>(wide->size());
    const auto lower = preflighted<std::u16string>([&](char16_t* buffer, int32_t capacity, UErrorCode& err) {
        return api->to_lower(buffer, capacity, wide->data(), wide_length, "", &err);
    });
    if (!lower) return ascii_lower(text);
    const auto lower_length = static_cast<int32_t>(lower->size());
    const auto out = preflighted<std::string>([&](char* buffer, int32_t capacity, UErrorCode& err) {
        int32_t length = 0;
        api->to_utf8(buffer, capacity, &length, lower->data(), lower_length, &err);
        return length;
    });
    return out ? *out : ascii_lower(text);
}

}  // namespace quarn::unicode
