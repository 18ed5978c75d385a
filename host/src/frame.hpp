#pragma once

// The frames the page sends over the bridge's WebSocket, read without trust:
// any text, however malformed or deeply nested, becomes a frame or a refusal.

#include "quarn_app/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn::host {

// {"t":"invoke","id":N,"cmd":"name","args":{...}}; `args` may be left out.
struct InvokeFrame {
    std::uint64_t id = 0;
    std::string cmd;
    quarn::app::Json args;
};

// {"t":"loaded"}: the page finished loading (headless mode).
struct LoadedFrame {};

using PageFrame = std::variant<InvokeFrame, LoadedFrame>;

// Why a frame is refused. With an id, the refusal is the answer to that call;
// without one there is no call to answer.
struct FrameRefusal {
    std::optional<std::uint64_t> id;
    std::string message;
};

// Reads one frame. A "\uXXXX" escape of a lone UTF-16 surrogate in a string
// reads as U+FFFD.
std::expected<PageFrame, FrameRefusal> read_page_frame(std::string_view text);

// The JSON text with every escape of a lone surrogate written as "\uFFFD"
// (the same length); nothing when there is none.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

}  // namespace quarn::host
