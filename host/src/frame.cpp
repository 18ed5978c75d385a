#include "frame.hpp"

#include <fmt/format.h>

namespace quarn::host {

using quarn::app::Json;

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of a "\uXXXX" escape at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
    std::optional<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        const int unit = escaped_unit(text, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            ++i;  // the escaped character, whatever it is, is not a new escape
            continue;
        }
        const bool paired = unit <= 0xDBFF && [&] {
            const int low = escaped_unit(text, i + 6);
            return low >= 0xDC00 && low <= 0xDFFF;
        }();
        if (paired) {
            i += 11;
            continue;
        }
        // Same length as the escape it replaces.
        if (!out) out.emplace(text);
        out->replace(i, 6, "\\uFFFD");
        i += 5;
    }
    return out;
}

std::expected<PageFrame, FrameRefusal> read_page_frame(std::string_view text) {
    auto refuse = [](std::string message, std::optional<std::uint64_t> id = std::nullopt) {
        return std::unexpected(FrameRefusal{id, "invalid frame: " + std::move(message)});
    };
    // Bounded before parsing: copying or printing a deeper value could
    // exhaust the stack.
    if (auto deep = quarn::app::json_depth_error(text)) return refuse(std::move(*deep));
    // Half a surrogate pair (what JSON.stringify writes for a text cut between
    // the two) is a character the page really had: it becomes U+FFFD, as
    // invalid bytes do elsewhere, rather than making the whole frame unreadable.
    const auto mended = mend_lone_surrogates(text);
    if (mended) text = *mended;
    Json frame = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (frame.is_discarded()) return refuse("not JSON");
    if (!frame.is_object()) return refuse("expected an object");
    auto t = frame.find("t");
    if (t == frame.end() || !t->is_string()) return refuse("`t` must be a string");
    const auto& type = t->get_ref<const std::string&>();
    if (type == "loaded") return LoadedFrame{};
    if (type != "invoke") return refuse(fmt::format("unknown type `{}`", type));

    // Only a whole number from 0 up names a call; anything else would be
    // answered under an id the page never used.
    auto id = frame.find("id");
    if (id == frame.end() || !id->is_number_unsigned()) return refuse("`id` must be a whole number from 0 up");
    const std::uint64_t call = id->get<std::uint64_t>();
    auto cmd = frame.find("cmd");
    if (cmd == frame.end() || !cmd->is_string()) return refuse("`cmd` must be a string", call);
    InvokeFrame out{call, cmd->get<std::string>(), Json::object()};
    if (auto args = frame.find("args"); args != frame.end()) {
        if (!args->is_object()) return refuse(fmt::format("`args` of `{}` must be an object", out.cmd), call);
        out.args = std::move(*args);
    }
    return out;
}

}  // namespace quarn::host
