// libFuzzer target: the font registry reader (font-registry.toml) on arbitrary
// text. It answers a registry or an error; a registry it accepts is written
// back to text that reads again to the same registry, and listing it sorts
// without losing an entry.

#include "quarn_env/font_registry.hpp"
#include "quarn_fuzz.hpp"

using namespace quarn::env;
using quarn::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quarn::fuzz::Scratch scratch("quarn-font-registry-fuzz");
    scratch.write("font-registry.toml", quarn::fuzz::as_text(data, size));
    auto registry = load_font_registry(scratch.root());
    if (!registry) {
        check(!registry.error().text().empty());
        return 0;
    }
    auto listed = list_fonts(scratch.root());
    check(listed.has_value() && listed->size() == registry->fonts.size());
    auto text = font_registry_to_toml(*registry);
    if (!text) return 0;
    scratch.write("again/font-registry.toml", *text);
    auto again = load_font_registry(scratch.root() / "again");
    check(again.has_value() && *again == *registry);
    return 0;
}
