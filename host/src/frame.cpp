#include "frame.hpp"

#include <fmt/format.h>

namespace quarn::host {

using quarn::app::Json;

std::expected<PageFrame, FrameRefusal> read_page_frame(std::string_view text) {
    auto refuse = [](std::string message, std::optional<std::uint64_t> id = std::nullopt) {
        return std::unexpected(FrameRefusal{id, "invalid frame: " + std::move(message)});
    };
    // Bounded before parsing: copying or printing a deeper value could
    // exhaust the stack.
    if (auto deep = quarn::app::json_depth_error(text)) return refuse(std::move(*deep));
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
