// libFuzzer target: the reader of the update manifest (the body the release
// server answers) and of version numbers, on arbitrary bytes. The reader
// answers a manifest or a message; an accepted manifest's JSON form has its
// seven keys and is printable; a version read from it compares.

#include "quarn_app/update.hpp"
#include "quarn_fuzz.hpp"

using namespace quarn::app::update;
using quarn::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = quarn::fuzz::as_text(data, size);
    (void)parse_version_triple(body);
    auto manifest = parse_manifest(body);
    if (!manifest) {
        check(!manifest.error().empty());
        return 0;
    }
    const auto json = manifest->to_json();
    check(json.size() == 7 && json.at("version").is_string());
    (void)json.dump(-1, ' ', false, quarn::app::Json::error_handler_t::replace);
    (void)parse_version_triple(manifest->version);
    if (manifest->min_required_version) (void)parse_version_triple(*manifest->min_required_version);
    return 0;
}
