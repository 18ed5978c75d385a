// The slide-deck branch of target planning: the deck is read with its
// includes, parsed, combined with its template into a LaTeX project below
// build/_bslide/<target name>, and that project is planned like any LaTeX target.

#include "deck_target.hpp"

#include "quarn_beamer/assemble.hpp"
#include "quarn_build/guard.hpp"
#include "quarn_bslide/deck.hpp"
#include "quarn_bslide/include.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_manifest/manifest.hpp"
#include "quarn_templates/embedded.hpp"

#include <system_error>

namespace quarn::build::detail {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<BuildError>;

// The deck's text is read whole; a deck is a text file of modest size.
constexpr std::size_t kMaxDeckBytes = 64u * 1024 * 1024;

// A folder on the way to the output folder that exists as anything but a real
// folder (a link above all) would move the folder that is about to be emptied.
bool real_dir_or_absent(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec && st.type() != fs::file_type::not_found) return false;
    return st.type() == fs::file_type::not_found || st.type() == fs::file_type::directory;
}

}  // namespace

std::expected<PreparedTarget, BuildError> plan_deck_target(const manifest::BinTarget& target,
                                                           std::string_view profile, const fs::path& root) {
    if (!target.path) return Fail(BuildError::bslide("bslide target '" + target.name + "' is missing a `path`"));
    const fs::path deck_path = root / fs::path(*target.path);
    if (!is_file(deck_path)) return Fail(BuildError::bslide("bslide source file not found: " + path_text(deck_path)));
    if (!is_job_name(target.name))
        return Fail(BuildError::bslide("invalid target name '" + lossy_utf8(target.name) + "'"));
    const fs::path bslide_dir = root / "build" / "_bslide";
    const fs::path out = bslide_dir / target.name;
    for (const fs::path& way : {root / "build", bslide_dir})
        if (!real_dir_or_absent(way))
            return Fail(BuildError::invalid_setting(
                "幻灯片目标 \"" + target.name + "\" 的组装目录 " + path_text(out) +
                " 必须位于项目的 build/_bslide 文件夹内，但途中有链接或文件，编译不会经由它写入或删除。请删除它后重新编译。"
                "位置: " + path_text(way)));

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

    auto assembled = manifest::load_manifest(out / "quarn.toml");
    if (!assembled)
        return Fail(BuildError::bslide("failed to read assembled quarn.toml: " + assembled.error().text()));

    if (auto ok = check_project_settings(*assembled, profile, out); !ok) return Fail(ok.error());

    manifest::BinTarget deck_target;
    deck_target.name = target.name;
    deck_target.path = "src/main.tex";
    deck_target.toolchain = "xelatex";
    BuildPlan plan = plan_build(*assembled, deck_target, profile, out);
    return PreparedTarget{std::move(plan), std::move(*assembled), out, std::move(deck_target)};
}

}  // namespace quarn::build::detail
