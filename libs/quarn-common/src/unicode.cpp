#include "quarn_common/unicode.hpp"

#include "quarn_common/shared_library.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>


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
    // UTF-8 to UTF-16, lower case, back to UTF-8; each step asked for its
    // length first.
    UErrorCode err = U_ZERO_ERROR;
    int32_t length = 0;
    api->from_utf8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return ascii_lower(text);
    std::u16string wide(static_cast<std::size_t>(length), u'\0');
    err = U_ZERO_ERROR;
    api->from_utf8(wide.data(), length, &length, text.data(), static_cast<int32_t>(text.size()), &err);
    if (U_FAILURE(err)) return ascii_lower(text);

    err = U_ZERO_ERROR;
    int32_t lower_length = api->to_lower(nullptr, 0, wide.data(), length, "", &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return ascii_lower(text);
    std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
    err = U_ZERO_ERROR;
    api->to_lower(lower.data(), lower_length, wide.data(), length, "", &err);
    if (U_FAILURE(err)) return ascii_lower(text);

    err = U_ZERO_ERROR;
    int32_t out_length = 0;
    api->to_utf8(nullptr, 0, &out_length, lower.data(), lower_length, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return ascii_lower(text);
    std::string out(static_cast<std::size_t>(out_length), '\0');
    err = U_ZERO_ERROR;
    api->to_utf8(out.data(), out_length, &out_length, lower.data(), lower_length, &err);
    if (U_FAILURE(err)) return ascii_lower(text);
    return out;
}

}  // namespace quarn::unicode
