// The slide-deck step of a build: the deck is read with its includes, parsed
// and combined with its template into a LaTeX project below
// build/_bslide/<target name>, which plan_target then plans like any project.

#include "quarn_build/deck.hpp"

#include "quarn_beamer/assemble.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_bslide/deck.hpp"
#include "quarn_bslide/include.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_templates/embedded.hpp"

#include <system_error>

namespace quarn::build {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<BuildError>;

// The deck's text is read whole; a deck is a text file of modest size.
constexpr std::size_t kMaxDeckBytes = 64u * 1024 * 1024;

}  // namespace

std::expected<void, BuildError> assemble_deck_target(const manifest::BinTarget& target, const fs::path& root) {
    auto folder = deck_project_folder(target, root);
    if (!folder) return Fail(folder.error());
    const fs::path& out = *folder;
    const fs::path deck_path = root / fs::path(*target.path);

    std::error_code ec;
    if (fs::exists(fs::symlink_status(out, ec))) {
        fs::remove_all(out, ec);
        if (ec) return Fail(BuildError::io(ec.message()));
    }
    fs::create_directories(out, ec);
    if (ec) return Fail(BuildError::io(ec.message()));

    auto text = read_regular_file(fs::canonical(deck_path, ec), kMaxDeckBytes);
    if (!text || !is_valid_utf8(*text)) {
        const std::string why = !text ? text.error() : "stream did not contain valid UTF-8";
        return Fail(BuildError::bslide("failed to parse .bslide: " + bslide::BslideError::io(why).text()));
    }
    bslide::IncludeStack stack;
    auto expanded = bslide::expand_includes(deck_path, *text, stack, root);
    if (!expanded) return Fail(BuildError::bslide("failed to parse .bslide: " + expanded.error().text()));
    auto deck = bslide::parse_deck(*expanded);
    if (!deck) return Fail(BuildError::bslide("failed to parse .bslide: " + deck.error().text()));

    auto tmpl = templates::resolve_template(deck->template_);
    if (!tmpl)
        return Fail(BuildError::bslide("failed to load template '" + deck->template_ + "': " + tmpl.error().text()));

    fs::path deck_dir = deck_path.parent_path();
    if (deck_dir.empty()) deck_dir = root;
    if (auto r = beamer::assemble_deck(*deck, *tmpl, deck_dir, out); !r)
        return Fail(BuildError::bslide("failed to assemble bslide deck: " + r.error().text()));
    return {};
}

}  // namespace quarn::build
