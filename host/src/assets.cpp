/*
 * Finds an embedded page file for a request path, unpacks its Brotli data and names its content
 * type. The table is passed in or reached through an entry, and no state is kept between calls.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace quarn::host {

// The first match wins, by a linear search for each spelling. "/docs/" is tried as "/docs/",
// "/docs.html" and "/docs/index.html", then falls back to "/index.html", so null comes back only
// when the table has no "/index.html" either.
const EmbeddedAsset* lookup_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
    auto find = [&](std::string_view key) -> const EmbeddedAsset* {
        for (const auto& a : assets) {
            if (key == a.key) return &a;
        }
        return nullptr;
    };
    std::string base(path);
    if (base.empty() || base[0] != '/') base.insert(base.begin(), '/');
    if (auto* a = find(base)) return a;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (auto* a = find(base + ".html")) return a;
    if (auto* a = find(base + "/index.html")) return a;
    return find("/index.html");
}

std::optional<std::string> decode_asset(const EmbeddedAsset& asset) {
    // plain_size must be at least the decoded length, as the decoder fails when the buffer is too
    // small; `size` returns the length really written.
    std::string out(asset.plain_size, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
        BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    out.resize(size);
    return out;
}

std::string_view content_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".bcmap", "application/octet-stream"},
        {".pfb", "application/octet-stream"},
    }};
    for (const auto& [ext, type] : kTypes) {
        // The strict size test keeps a path that is nothing but an extension from matching.
        if (path.size() > ext.size() && path.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

}  // namespace quarn::host
