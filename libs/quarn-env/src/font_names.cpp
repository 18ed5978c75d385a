#include "quarn_env/font_names.hpp"

#include "quarn_common/shared_library.hpp"
#include "quarn_common/text.hpp"

#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>

#include <memory>
#include <set>

namespace quarn::env {
namespace {

// fontconfig (with FreeType, libpng and brotli under it) is opened on first
// use rather than linked: only adding a font file reads font names. In this
// file each fontconfig function used is a pointer of the same name into the
// loaded library, set by load_fontconfig().
#define QUARN_FONTCONFIG_FUNCTIONS(X) X(FcFontSetCreate) X(FcFontSetDestroy) X(FcFreeTypeQueryAll) X(FcPatternGetString)

#define QUARN_FONTCONFIG_DEFINE(name) decltype(&::name) name = nullptr;
QUARN_FONTCONFIG_FUNCTIONS(QUARN_FONTCONFIG_DEFINE)
#undef QUARN_FONTCONFIG_DEFINE

bool load_fontconfig() {
    static const bool loaded = quarn::SharedLibrary::load(QUARN_FONTCONFIG_SONAME, [](quarn::SharedLibrary& lib) {
#define QUARN_FONTCONFIG_BIND(name) lib.bind(name, #name);
                                   QUARN_FONTCONFIG_FUNCTIONS(QUARN_FONTCONFIG_BIND)
#undef QUARN_FONTCONFIG_BIND
                               }).has_value();
    return loaded;
}

}  // namespace

std::vector<std::string> read_font_names(const std::filesystem::path& file) {
    std::vector<std::string> names;
    if (!load_fontconfig()) return names;
    std::unique_ptr<FcFontSet, decltype(FcFontSetDestroy)> set(FcFontSetCreate(), FcFontSetDestroy);
    if (!set) return names;
    int count = 0;
    // Every face of the file (-1: all of a collection, named instances too).
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), static_cast<unsigned>(-1), nullptr, &count,
                       set.get());
    std::set<std::string> seen;
    for (int i = 0; i < set->nfont; ++i) {
        for (const char* object : {FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME}) {
            FcChar8* value = nullptr;
            for (int n = 0; FcPatternGetString(set->fonts[i], object, n, &value) == FcResultMatch; ++n) {
                std::string name(reinterpret_cast<const char*>(value));
                if (!is_valid_utf8(name) || trim_white_space(name).empty()) continue;
                if (seen.insert(name).second) names.push_back(std::move(name));
            }
        }
    }
    return names;
}

}  // namespace quarn::env
