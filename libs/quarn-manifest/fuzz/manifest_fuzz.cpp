// libFuzzer target: both readers of quarn.toml on arbitrary text.
//
// The build's reader (load_manifest, with and without the year required) and
// the editor's model (parse_quarn_config) must answer a value or an error and
// nothing else; whatever they accept must be written back to text that reads
// again to the same record, and the JSON form must read back to the record.

#include "quarn_fuzz.hpp"
#include "quarn_manifest/editor_config.hpp"
#include "quarn_manifest/manifest.hpp"

using namespace quarn::manifest;
using quarn::fuzz::check;

namespace {

quarn::fuzz::Scratch& scratch() {
    static quarn::fuzz::Scratch s("quarn-manifest-fuzz");
    return s;
}

void build_reader(std::string_view text) {
    const auto path = scratch().write("quarn.toml", text);
    for (bool require : {true, false}) {
        auto m = load_manifest(path, LoadOptions{.require_texlive_version = require});
        if (!m) {
            check(!m.error().text().empty());
            continue;
        }
        auto written = manifest_to_toml(*m);
        if (!written) continue;  // a record with no text that loads back is refused, not written
        const auto again_path = scratch().write("again/quarn.toml", *written);
        auto again = load_manifest(again_path, LoadOptions{.require_texlive_version = require});
        check(again.has_value());
        check(*again == *m);
    }
}

void editor_reader(std::string_view text) {
    auto config = editor::parse_quarn_config(text);
    if (!config) {
        check(!config.error().empty());
        return;
    }
    auto from_json = editor::quarn_config_from_json(editor::quarn_config_to_json(*config));
    check(from_json.has_value() && *from_json == *config);
    if (auto written = editor::quarn_config_to_toml(*config)) {
        auto again = editor::parse_quarn_config(*written);
        check(again.has_value() && *again == *config);
    }
    if (auto kept = editor::quarn_config_to_toml_keeping(*config, text)) {
        auto again = editor::parse_quarn_config(*kept);
        check(again.has_value() && *again == *config);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quarn::fuzz::as_text(data, size);
    build_reader(text);
    editor_reader(text);
    return 0;
}
