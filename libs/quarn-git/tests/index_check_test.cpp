// The walk of an index file's stated counts before the library trusts them.

#include "quarn_git/index_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using quarn::git::index_damage;

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// An index as git writes it: the header, one entry per path (version 2 or 3,
// padded to eight bytes; version 4, each path written whole), the extensions
// and a trailer. `count` overrides the number of entries the header states.
std::string index_bytes(std::uint32_t version, const std::vector<std::string>& paths, const std::string& extensions = "",
                        std::optional<std::uint32_t> count = std::nullopt, bool extended = false) {
    std::string out = "DIRC";
    put32(out, version);
    put32(out, count.value_or(static_cast<std::uint32_t>(paths.size())));
    for (const auto& path : paths) {
        const std::size_t start = out.size();
        out.append(60, '\x01');  // stat data and object id
        const std::uint16_t flags = static_cast<std::uint16_t>(std::min<std::size_t>(path.size(), 0xfff) | (extended ? 0x4000 : 0));
        out.push_back(static_cast<char>(flags >> 8));
        out.push_back(static_cast<char>(flags & 0xff));
        if (extended) out.append(2, '\0');
        if (version == 4) out.push_back('\0');  // nothing of the previous path dropped
        out += path;
        out.push_back('\0');
        if (version != 4)
            while ((out.size() - start) % 8 != 0) out.push_back('\0');
    }
    out += extensions;
    out.append(20, '\x5a');
    return out;
}

std::string extension(std::string_view signature, const std::string& body) {
    std::string out(signature);
    put32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

const std::string kId(20, '\x11');

TEST(IndexCheck, StatedCountsMustFitTheFile) {
    const std::vector<std::string> paths = {"a.tex", "chapters/one.tex", std::string(40, 'x')};
    const std::string tree = extension("TREE", std::string(1, '\0') + "3 1\n" + kId + "chapters" + '\0' + "1 0\n" + kId);
    struct Case {
        std::string name;
        std::string bytes;
        bool damaged;
    };
    std::string v4_bad_strip = index_bytes(4, {"a.tex", "b.tex"});
    v4_bad_strip[12 + 62 + 1 + 5 + 1 + 62] = 9;  // the second entry drops 9 bytes of a 5-byte path
    const std::vector<Case> cases = {
        {"version 2 as git writes it", index_bytes(2, paths, tree), false},
        {"version 3 with extended flags", index_bytes(3, paths, "", std::nullopt, true), false},
        {"version 4, paths compressed", index_bytes(4, paths), false},
        {"an extension not known here", index_bytes(2, paths, extension("UNTR", "anything")), false},
        {"no entries", index_bytes(2, {}), false},
        {"two billion entries stated", index_bytes(2, paths, "", 0x7fffffff), true},
        {"one entry more than written", index_bytes(2, paths, "", 4), true},
        {"extended flags in version 2", index_bytes(2, paths, "", std::nullopt, true), true},
        {"a path dropping more than the previous one had", v4_bad_strip, true},
        {"an extension longer than the file", index_bytes(2, paths, "TREE\x7f\xff\xff\xff"), true},
        {"a cached tree claiming a billion subtrees",
         index_bytes(2, paths, extension("TREE", std::string(1, '\0') + "3 1000000000\n" + kId)), true},
        {"cached trees claiming more subtrees than records",
         index_bytes(2, paths,
                     extension("TREE", std::string(1, '\0') + "3 2\n" + kId + "a" + '\0' + "1 1\n" + kId + "b" + '\0' +
                                           "1 0\n" + kId)),
         true},
        {"cached tree with a bad count", index_bytes(2, paths, extension("TREE", std::string(1, '\0') + "x 0\n")), true},
        // Left to the library, which refuses them at once in its own words.
        {"no signature", "XIRC" + index_bytes(2, paths).substr(4), false},
        {"unknown version", index_bytes(7, paths, "", 0x7fffffff), false},
        {"too short", "DIRC", false},
    };
    for (const auto& c : cases) EXPECT_EQ(index_damage(c.bytes).has_value(), c.damaged) << c.name;
    EXPECT_EQ(index_damage(index_bytes(2, paths, "", 0x7fffffff)),
              "index claims 2147483647 entries, more than its 288 bytes can hold");
}

}  // namespace
