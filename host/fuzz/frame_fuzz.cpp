// libFuzzer target: the bridge's reader of the frames the page sends, on
// arbitrary bytes. A frame is read or refused with a message; a refusal's
// message and an invoke's arguments are printed back as JSON (what the
// bridge answers and passes on) without failing.

#include "frame.hpp"
#include "quarn_fuzz.hpp"

using namespace quarn::host;
using quarn::app::Json;
using quarn::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto frame = read_page_frame(quarn::fuzz::as_text(data, size));
    if (!frame) {
        check(frame.error().message.starts_with("invalid frame: "));
        (void)Json(frame.error().message).dump();
        return 0;
    }
    if (const auto* invoke = std::get_if<InvokeFrame>(&*frame)) {
        check(invoke->args.is_object());
        const std::string args = invoke->args.dump();
        check(Json::parse(args, nullptr, false) == invoke->args);
    }
    return 0;
}
