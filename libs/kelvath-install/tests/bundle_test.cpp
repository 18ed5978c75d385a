// Bundles, install detection and tlmgr path registration.

#include "kelvath_install/bundle.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_test/files.hpp"

#include <quarn_test/temp_dir.hpp>

#include <gtest/gtest.h>

#include <tuple>

#include <sys/stat.h>

using namespace kelvath::install;
namespace fs = std::filesystem;

namespace {

using quarn::test_support::TempDir;

// Puts the shebang in front, so a body holds commands only, and sets the mode after the write
// because the kernel starts a file by its path only if it has an execute bit.
fs::path script(const TempDir& tmp, const fs::path& rel, std::string_view body) {
    fs::path p = tmp.write(rel, std::string("#!/bin/sh\n") + std::string(body));
    fs::permissions(p, fs::perms(0755));
    return p;
}

TEST(Bundle, ParseChoices) {
    // What parses is a digit 0 to 2, alone or after "tinytex" or "tinytex-", in either letter
    // case. The whole text has to match: blanks are not trimmed, "01" is not read as 1, and a bare
    // "tinytex" picks no default.
    const std::pair<std::string_view, std::optional<TinytexBundle>> cases[] = {
        {"0", TinytexBundle::Infraonly},  {"tinytex0", TinytexBundle::Infraonly}, {"tinytex-0", TinytexBundle::Infraonly},
        {"1", TinytexBundle::Basic},      {"tinytex1", TinytexBundle::Basic},     {"tinytex-1", TinytexBundle::Basic},
        {"TINYTEX1", TinytexBundle::Basic}, {"TinyTeX-2", TinytexBundle::Full},   {"2", TinytexBundle::Full},
        {"3", std::nullopt},              {"", std::nullopt},                     {"basic", std::nullopt},
        {" 1", std::nullopt},             {"1 ", std::nullopt},                   {"tinytex_1", std::nullopt},
        {"01", std::nullopt},             {"tinytex", std::nullopt},              {"-1", std::nullopt},
    };
    // The quotes in the message make an empty text or a stray blank visible when a case fails.
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_bundle(text), want) << '"' << text << '"';
}

TEST(Bundle, SchemesAndFolders) {
    // The scheme names are TeX Live's own and are looked up as record names in its package
    // database, so they have to match to the letter.
    EXPECT_EQ(bundle_scheme(TinytexBundle::Infraonly), "scheme-infraonly");
    EXPECT_EQ(bundle_scheme(TinytexBundle::Basic), "scheme-basic");
    EXPECT_EQ(bundle_scheme(TinytexBundle::Full), "scheme-full");
    EXPECT_EQ(bundle_folder_name(TinytexBundle::Infraonly), "tinytex-infraonly");
    EXPECT_EQ(bundle_folder_name(TinytexBundle::Basic), "tinytex-basic");
    EXPECT_EQ(bundle_folder_name(TinytexBundle::Full), "tinytex-full");
}

TEST(Bundle, ListInstalls) {
    TempDir tmp("bundle-list");
    const fs::path root = tmp.path() / "tinytex";
    // Not there, or a file: nothing.
    EXPECT_EQ(list_tinytex_installs(root).value(), std::vector<std::string>{});
    tmp.write("tinytex", "a file");
    EXPECT_EQ(list_tinytex_installs(root).value(), std::vector<std::string>{});
    // The file has to go first, since the writes below need a folder at the same path.
    fs::remove(root);

    tmp.write("tinytex/tinytex-full/LICENSE", "");
    tmp.write("tinytex/tinytex-basic/.tinytex", "");
    tmp.write("tinytex/b-db/tlpkg/texlive.tlpdb", "");
    fs::create_directories(root / "no-sign/tlpkg");
    tmp.write("tinytex/plain-file", "");
    // Signs that are folders are no signs.
    fs::create_directories(root / "dir-sign/LICENSE");
    // A folder called .tinytex is not the marker, so dir-sign is expected among the unfinished
    // ones.
    fs::create_directories(root / "dir-sign/.tinytex");
    // A folder reached through a link counts like a folder.
    fs::create_directory_symlink("tinytex-full", root / "full-link");
    // A name that is not UTF-8 is left out.
    fs::create_directories(root / "bad\xff");
    // The marker is there, so the name alone can be what keeps this folder out of both lists.
    tmp.write("tinytex/bad\xff/.tinytex", "");
    // Only the finished marker makes an install; every other folder is unfinished.
    fs::create_directory_symlink("tinytex-basic", root / "a-link");
    // Both lists come sorted by name, which reading a folder does not give by itself. A link and
    // its target are two entries: a-link stands beside tinytex-basic, and full-link beside
    // tinytex-full below. plain-file is in neither list.
    EXPECT_EQ(list_tinytex_installs(root).value(), (std::vector<std::string>{"a-link", "tinytex-basic"}));
    EXPECT_EQ(list_unfinished_installs(root).value(),
              (std::vector<std::string>{"b-db", "dir-sign", "full-link", "no-sign", "tinytex-full"}));
}

TEST(Bundle, ListingAFolderThatCannotBeReadFails) {
    // Permission bits do not stop root, so the error could not be provoked.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempDir tmp("bundle-unreadable");
    const fs::path root = tmp.path() / "tinytex";
    fs::create_directories(root / "tinytex-basic");
    fs::permissions(root, fs::perms::none);
    auto r = list_tinytex_installs(root);
    // The mode is put back before the first assertion: a failing ASSERT leaves the function at
    // once, and the folder would stay unreadable for the cleanup.
    fs::permissions(root, fs::perms(0755));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::errc::permission_denied);
}

TEST(Bundle, WhatIsAnInstall) {
    TempDir tmp("bundle-is");
    tmp.write("marker/.tinytex", "");
    tmp.write("license/LICENSE", "");
    tmp.write("db/tlpkg/texlive.tlpdb", "");
    tmp.write("started/.tinytex-installing", "");
    tmp.write("a-file", "");
    // A name alone proves nothing, however much it looks like TinyTeX; without the marker these
    // three are unfinished.
    for (const char* d : {"TinyTeX", "tinytex-basic", "x/.TINYTEX"}) fs::create_directories(tmp.path() / d);
    // Installed: the marker; unfinished: every other folder; neither: no folder.
    const std::tuple<fs::path, bool, bool> cases[] = {
        {tmp.path() / "marker", true, false},       {tmp.path() / "license", false, true},
        {tmp.path() / "db", false, true},           {tmp.path() / "started", false, true},
        {tmp.path() / "TinyTeX", false, true},      {tmp.path() / "x/.TINYTEX", false, true},
        {tmp.path() / "tinytex-basic", false, true}, {tmp.path() / "a-file", false, false},
        {tmp.path() / "missing", false, false},
    };
    for (const auto& [path, installed, unfinished] : cases) {
        // A missing path or a plain file is an ordinary "no" and not an error, so a value is
        // required for each case.
        auto r = is_tinytex_install(path);
        ASSERT_TRUE(r.has_value()) << path;
        EXPECT_EQ(*r, installed) << path;
        EXPECT_EQ(has_install_marker(path), installed) << path;
        EXPECT_EQ(is_unfinished_install(path), unfinished) << path;
    }
}

TEST(Bundle, TlmgrPath) {
    // Generous, so that a slow machine does not fail the test; only the hanging program below gets
    // a short limit.
    constexpr std::chrono::milliseconds kLimit{60'000};
    TempDir tmp("bundle-path");
    const fs::path install = tmp.path() / "tinytex-basic";
    fs::create_directories(install);

    auto r = run_tlmgr_path(install, false, kLimit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "tlmgr not found: no bin/ dir under " + install.string());

    // With bin/ present but no tlmgr in it, the message changes from the missing folder to the
    // missing program.
    fs::create_directories(install / "bin/aarch64-linux");
    r = run_tlmgr_path(install, false, kLimit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "tlmgr not found: tlmgr not found under " + install.string());

    // The one folder that holds tlmgr is found, whatever its name; it gets
    // exactly "path add" or "path remove" and its standard error decides the text.
    script(tmp, "tinytex-basic/bin/x86_64-linux/tlmgr",
           "printf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
           "echo 'on stdout'\n"
           "[ \"$2\" = remove ] && { echo 'tlmgr: cannot remove links' >&2; exit 1; }\n"
           "exit 0\n");
    // The script also writes to standard output here, which must not turn an exit status of 0 into
    // a failure.
    ASSERT_TRUE(run_tlmgr_path(install, false, kLimit).has_value());
    r = run_tlmgr_path(install, true, kLimit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "tlmgr command failed: tlmgr path remove failed: tlmgr: cannot remove links\n");
    // Each argument is on its own line, so an extra one would show. The two calls before the
    // script existed left no trace.
    EXPECT_EQ(quarn::test_support::read_file(install / "bin/x86_64-linux/calls").value(), "path\nadd\npath\nremove\n");

    // A tlmgr that never ends is ended by the time limit, its whole group.
    script(tmp, "tinytex-basic/bin/x86_64-linux/tlmgr", "sleep 600 & wait\n");
    // The sleep is a child of the shell, and ending the shell alone would leave it running for ten
    // minutes.
    r = run_tlmgr_path(install, false, std::chrono::milliseconds(300));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "tlmgr command failed: tlmgr path add failed: time limit reached");

    // A tlmgr that cannot be started.
    fs::permissions(install / "bin/x86_64-linux/tlmgr", fs::perms(0644));
    // The file is still found by its name, but with no execute bit for anybody even root cannot
    // start it. Only the start of the text is compared, as the rest is the system's own message.
    r = run_tlmgr_path(install, false, kLimit);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("tlmgr command failed: spawn tlmgr: ")) << r.error().text();
}

}  // namespace
