// libFuzzer target: include expansion and deck parsing on arbitrary input.
//
// The input is up to four files separated by NUL bytes, written into a
// scratch project on every run: deck.bslide, a.bslide, sub/b.bslide and
// sub/c.tex. The project also holds links that lead out of it (to a file with
// a marker text) and a link loop, so the run checks more than "no crash": an
// expansion that succeeds must never contain text from outside the project,
// and must leave the include stack empty.

#include "quarn_bslide/deck.hpp"
#include "quarn_bslide/include.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using namespace quarn::bslide;

namespace {

constexpr std::string_view kSecret = "QUARN-FUZZ-OUTSIDE-MARKER";

struct Scratch {
    fs::path tmp, root;
    fs::path files[4];

    Scratch() {
        char tmpl[] = "/tmp/quarn-bslide-fuzz-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::abort();
        tmp = fs::canonical(tmpl);
        root = tmp / "project";
        fs::create_directories(root / "sub");
        fs::create_directories(root / "dir.bslide");
        fs::create_directories(tmp / "outside");
        std::ofstream(tmp / "outside" / "secret.bslide") << kSecret;
        std::ofstream(tmp / "secret.tex") << kSecret;
        std::error_code ec;
        fs::create_directory_symlink(tmp / "outside", root / "out", ec);
        fs::create_symlink(tmp / "outside" / "secret.bslide", root / "secret.bslide", ec);
        fs::create_symlink("loop", root / "loop", ec);
        fs::create_directory_symlink("..", root / "sub" / "up", ec);
        files[0] = root / "deck.bslide";
        files[1] = root / "a.bslide";
        files[2] = root / "sub" / "b.bslide";
        files[3] = root / "sub" / "c.tex";
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_deck(const std::expected<Deck, BslideError>& deck) {
    if (!deck) {
        check(deck.error().kind == BslideError::Kind::Parse);
        check(!deck.error().text().empty());
        return;
    }
    for (const Slide& s : deck->slides) {
        check(!s.layout.empty());
        for (const auto& [name, text] : s.slots) check(!name.empty() && !text.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& s = scratch();
    std::string_view input(reinterpret_cast<const char*>(data), size);

    std::string parts[4];
    for (std::size_t i = 0; i < 4; ++i) {
        std::size_t nul = i < 3 ? input.find('\0') : std::string_view::npos;
        parts[i] = std::string(input.substr(0, nul));
        input = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
    }
    for (std::size_t i = 0; i < 4; ++i)
        std::ofstream(s.files[i], std::ios::binary | std::ios::trunc) << parts[i];

    check_deck(parse_deck(parts[0]));

    IncludeStack stack;
    const IncludeLimits limits{.max_includes = 64, .max_bytes = 256u << 10};
    auto expanded = expand_includes(s.files[0], parts[0], stack, s.root, limits);
    if (!expanded) {
        check(!expanded.error().text().empty());
        return 0;
    }
    check(stack.empty());
    // Text from outside the project never gets in (unless the input wrote it).
    if (std::string_view(reinterpret_cast<const char*>(data), size).find(kSecret) ==
        std::string_view::npos)
        check(expanded->find(kSecret) == std::string::npos);
    check_deck(parse_deck(*expanded));

    (void)unescape_separators(parts[0]);
    return 0;
}
