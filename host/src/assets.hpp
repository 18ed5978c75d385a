#pragma once

// The page's files, stored Brotli-compressed in the program under their
// request paths ("/index.html", "/assets/...").

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::host {

struct EmbeddedAsset {
    const char* key;
    const unsigned char* data;
    std::size_t size;
    std::size_t plain_size;
};

// The table generated at build time from the page's build output.
std::span<const EmbeddedAsset> embedded_assets();

// The entry that answers a request path: the path itself, then the path with
// ".html", then the path with "/index.html", then "/index.html".
const EmbeddedAsset* lookup_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The plain bytes of an entry, or nothing when they cannot be decoded.
std::optional<std::string> decode_asset(const EmbeddedAsset& asset);

// The content type of a request path, by its extension.
std::string_view content_type(std::string_view path);

}  // namespace quarn::host
