/*
 * Checks how a request path is mapped to an entry in a table of Brotli-compressed assets, how that
 * entry is unpacked and which content type a path gets.
 */
#include "assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quarn::host;

namespace {

std::vector<unsigned char> pack(const std::string& s) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
    std::size_t n = out.size();
    // n goes in as the buffer's capacity and comes back as the number of bytes written, to which
    // out is then cut.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data());
    out.resize(n);
    return out;
}

}  // namespace

TEST(Assets, LookupOrderAndDecoding) {
    auto index = pack("<html>index</html>");
    auto about = pack("<html>about</html>");
    auto docs = pack("<html>docs</html>");
    auto js = pack("console.log(1)");
    // The entries point into the vectors above, so those must outlive the table. The last field is
    // the unpacked length, such as 14 for console.log(1).
    const EmbeddedAsset table[] = {
        {"/index.html", index.data(), index.size(), 18},
        {"/about.html", about.data(), about.size(), 18},
        {"/docs/index.html", docs.data(), docs.size(), 17},
        {"/assets/app.js", js.data(), js.size(), 14},
    };
    auto key = [&](std::string_view path) { return std::string(lookup_asset(table, path)->key); };
    EXPECT_EQ(key("/assets/app.js"), "/assets/app.js");
    EXPECT_EQ(key("/about"), "/about.html");
    EXPECT_EQ(key("/docs"), "/docs/index.html");
    EXPECT_EQ(key("/docs/"), "/docs/index.html");
    EXPECT_EQ(key("/"), "/index.html");
    EXPECT_EQ(key("/settings/fonts"), "/index.html");  // a client-side route
    EXPECT_EQ(key("/assets/missing.js"), "/index.html");
    EXPECT_EQ(*decode_asset(table[3]), "console.log(1)");
    // The declared length is still 14 but the stream lacks its last three bytes, so decoding has
    // to report failure and not hand out partial text.
    const EmbeddedAsset broken{"/x.js", js.data(), js.size() - 3, 14};
    EXPECT_FALSE(decode_asset(broken));
    EXPECT_EQ(content_type("/assets/app.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type("/a/font.woff2"), "font/woff2");
    EXPECT_EQ(content_type("/pdfjs/pdf.worker.min.mjs"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type("/noext"), "application/octet-stream");
}
