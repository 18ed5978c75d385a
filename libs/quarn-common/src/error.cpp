/*
 * Fills a message pattern in one pass from left to right, so a placeholder inside the inserted
 * message or subject stays as it is.
 */
#include "quarn_common/error.hpp"

namespace quarn {

std::string fill_error_pattern(std::string_view pattern, std::string_view message, std::string_view subject) {
    std::string out;
    out.reserve(pattern.size() + message.size() + subject.size());
    for (std::size_t i = 0; i < pattern.size();) {
        const std::string_view rest = pattern.substr(i);
        if (rest.starts_with("{}") || rest.starts_with("{0}")) {
            out += message;
            // "{}" takes two characters, "{0}" three.
            i += rest[1] == '}' ? 2 : 3;
        } else if (rest.starts_with("{1}")) {
            out += subject;
            i += 3;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

}  // namespace quarn
