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

#include <fmt/format.h>

#include <system_error>

namespace quarn::build {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<BuildError>;

// The deck's text is read whole; a deck is a text file of modest size.
constexpr std::size_t kMaxDeckBytes = 64u * 1024 * 1024;

// Every deck failure is the user's to mend: what is wrong and what to do, in
// Chinese; the deck reader's own words (its slide numbers) follow as detail.

// A deck that the include step or the parser refuses.
BuildError deck_text_refusal(const bslide::BslideError& e, const std::string& deck) {
    using K = bslide::BslideErrorKind;
    switch (e.kind) {
        case K::Parse:
            return BuildError::bslide(fmt::format(
                "幻灯片文件 {} 第 {} 页附近的写法有误。请按详情改正后重新编译。详情: {}", deck, e.subject, e.text()));
        case K::IncludeNotFound:
        case K::IncludeCycle:
        case K::IncludeDepth:
        case K::IncludeOutsideRoot:
        case K::IncludeCount:
        case K::IncludeSize:
            return BuildError::bslide(fmt::format("幻灯片文件 {} 的 @include 有误：{}。请改正后重新编译", deck, e.text()));
        default:
            return BuildError::bslide(
                fmt::format("幻灯片文件 {} 有误。请按详情改正后重新编译。详情: {}", deck, e.text()));
    }
}

// The layouts a template offers, as the deck error lists them (["a", "b"]),
// in the page's words (a、b).
std::string layout_list(std::string_view listed) {
    if (listed.starts_with('[')) listed.remove_prefix(1);
    if (listed.ends_with(']')) listed.remove_suffix(1);
    std::string out(listed);
    for (std::size_t p; (p = out.find("\", \"")) != std::string::npos;) out.replace(p, 4, "\"、\"");
    return out;
}

// A deck that its template cannot take.
BuildError assembly_refusal(const beamer::AssembleError& e, const std::string& target, const std::string& tmpl) {
    using K = bslide::BslideErrorKind;
    if (e.cause) {
        const bslide::BslideError& c = *e.cause;
        if (c.kind == K::UnknownLayout && layout_list(c.message).empty())
            return BuildError::bslide(fmt::format(
                "幻灯片第 {} 页的 layout = \"{}\" 无法使用：模板 \"{}\" 没有任何版式，不是幻灯片模板。"
                "请在 template 中改用一个幻灯片模板，然后重新编译",
                e.slide, c.subject, tmpl));
        if (c.kind == K::UnknownLayout)
            return BuildError::bslide(fmt::format(
                "幻灯片第 {} 页的 layout = \"{}\" 不是模板 \"{}\" 中的版式。请改用模板提供的版式之一：{}，然后重新编译",
                e.slide, c.subject, tmpl, layout_list(c.message)));
        if (c.kind == K::MissingSlot)
            return BuildError::bslide(fmt::format(
                "幻灯片第 {} 页使用的版式 \"{}\" 需要填写 {}，但这一页没有写。请在这一页补上 {} 后重新编译", e.slide,
                c.subject, c.message, c.message));
        if (c.kind == K::FragmentNotFound)
            return BuildError::bslide(fmt::format(
                "模板 \"{}\" 缺少版式文件，幻灯片无法组装。请修复或重新安装这个模板后重新编译。位置: {}", tmpl, c.message));
    }
    return BuildError::bslide(fmt::format(
        "无法写出幻灯片目标 \"{}\" 的组装项目。请确认项目的 build 文件夹可写后重新编译。原因: {}", target, e.text()));
}

}  // namespace

std::expected<void, BuildError> assemble_deck_target(const manifest::BinTarget& target, const fs::path& root) {
    auto folder = deck_project_folder(target, root);
    if (!folder) return Fail(folder.error());
    const fs::path& out = *folder;
    const fs::path deck_path = root / fs::path(*target.path);

    const std::string name = lossy_utf8(target.name);
    const std::string deck = lossy_utf8(*target.path);
    auto unprepared = [&](const std::error_code& ec) {
        return Fail(BuildError::bslide(fmt::format(
            "无法准备幻灯片目标 \"{}\" 的组装文件夹。请确认项目的 build 文件夹可写后重新编译。原因: {}；位置: {}", name,
            ec.message(), path_text(out))));
    };

    std::error_code ec;
    if (fs::exists(fs::symlink_status(out, ec))) {
        fs::remove_all(out, ec);
        if (ec) return unprepared(ec);
    }
    fs::create_directories(out, ec);
    if (ec) return unprepared(ec);

    auto text = read_regular_file(fs::canonical(deck_path, ec), kMaxDeckBytes);
    if (!text || !is_valid_utf8(*text)) {
        const std::string why = !text ? text.error() : "stream did not contain valid UTF-8";
        return Fail(BuildError::bslide(fmt::format(
            "无法读取幻灯片文件 {}。请确认它是可读的 UTF-8 文本后重新编译。原因: {}", deck, why)));
    }
    bslide::IncludeStack stack;
    auto expanded = bslide::expand_includes(deck_path, *text, stack, root);
    if (!expanded) return Fail(deck_text_refusal(expanded.error(), deck));
    auto parsed = bslide::parse_deck(*expanded);
    if (!parsed) return Fail(deck_text_refusal(parsed.error(), deck));

    auto tmpl = templates::resolve_template(parsed->template_);
    if (!tmpl)
        return Fail(BuildError::bslide(fmt::format(
            "幻灯片文件 {} 的 template = \"{}\" 无法加载。请改为已有模板的名字（或修复这个模板的文件夹）后重新编译。"
            "详情: {}",
            deck, lossy_utf8(parsed->template_), tmpl.error().text())));

    fs::path deck_dir = deck_path.parent_path();
    if (deck_dir.empty()) deck_dir = root;
    if (auto r = beamer::assemble_deck(*parsed, *tmpl, deck_dir, out); !r)
        return Fail(assembly_refusal(r.error(), name, lossy_utf8(parsed->template_)));
    return {};
}

}  // namespace quarn::build
