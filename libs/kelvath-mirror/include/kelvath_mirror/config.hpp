#pragma once

// The built-in table of tlnet repositories ("mirrors.toml", compiled into the
// program), the frozen repositories of past TeX Live releases, and the
// normalisation of a repository the user names.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kelvath::mirror {

// In probing order.
enum class MirrorTier : std::uint8_t {
    China = 0,     // a domestic mirror in China
    Cdn = 1,       // a global content delivery network
    Fallback = 2,  // last resort, never probed
};

struct Mirror {
    std::string name;  // display name only
    std::string url;   // the tlnet repository, no trailing "/"
    MirrorTier tier = MirrorTier::Fallback;
    // Answers ranged GET requests only (no HEAD); placed after the other
    // mirrors of its tier.
    bool experimental = false;

    bool operator==(const Mirror&) const = default;
};

struct MirrorTable {
    std::vector<Mirror> mirrors;
};

// Reads a table: one array of tables `mirrors`, each with the strings `name`,
// `url` and `tier` ("china", "cdn", "fallback") and the optional boolean
// `experimental` (default false); other keys are ignored. The error tells
// what is wrong.
std::expected<MirrorTable, std::string> parse_mirror_table(std::string_view toml_text);

// The built-in table's text.
std::string_view builtin_mirrors_toml();

// The built-in table's rows in table order. The text is part of the program;
// should it not parse, the program stops with "builtin mirrors.toml must be
// valid".
std::vector<Mirror> builtin_mirrors();

// Archives of past TeX Live releases, in the order they are tried; the frozen
// repository of year Y under a base is "{base}/{Y}/tlnet-final".
inline constexpr std::array<std::string_view, 3> kHistoricBases = {
    "https://ftp.math.utah.edu/pub/tex/historic/systems/texlive",
    "https://pi.kwarc.info/historic/systems/texlive",
    "https://ftp.tu-chemnitz.de/historic/systems/texlive",
};

std::string frozen_repository(std::string_view base, std::uint16_t year);

// A repository the user names: white space trimmed; "auto" and "ctan" (exact)
// and the empty text stay as they are; otherwise trailing "/" are removed and
// a text that does not end in "/tlnet" is taken as a CTAN root and gets
// "/systems/texlive/tlnet".
std::string normalize_repo_choice(std::string_view choice);

}  // namespace kelvath::mirror
