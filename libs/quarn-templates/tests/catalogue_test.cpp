// Resolving template names: built-in texts, the repository folder, the
// embedded set extracted into the tool home, the user's cache, folder paths.

#include "quarn_templates/embedded.hpp"

#include "isolated_home.hpp"

#include <quarn_common/fs.hpp>
#include <quarn_test/files.hpp>
#include <quarn_test/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarn::templates::test_fixtures {
EmbeddedSet fixture_template_files() noexcept;
}

namespace fs = std::filesystem;
using namespace quarn::templates;
using quarn::test_support::TempDir;
using ::testing::HasSubstr;

namespace {

constexpr std::string_view kDeck = "quarn-test-deck";

EmbeddedSet fixtures() { return test_fixtures::fixture_template_files(); }

// The base class points the tool home at a fresh folder, so an instance has to exist before the
// first resolve call of a test. extracted() computes where the fixture deck lands,
// home/embed-templates/quarn-test-deck below that folder, and touches nothing on disk.
struct Isolated : quarn::templates::test_support::IsolatedHome {
    Isolated() : IsolatedHome("quarn-catalogue") {}
    fs::path extracted() const { return dir.path() / "home/embed-templates" / std::string(kDeck); }
};

// Inode per file below a folder: a file rewritten through rename gets a new one.
std::map<std::string, ino_t> inodes(const fs::path& root) {
    // Keys are paths relative to the root, so two snapshots of one folder compare equal as long as
    // no file was added, removed or replaced. An edit made in place keeps its inode and does not
    // show up here.
    std::map<std::string, ino_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st{};
        if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0)
            out[e.path().lexically_relative(root).string()] = st.st_ino;
    }
    return out;
}

// Counts the entries of one template in the fixture set. The slash added to the name keeps a
// longer name from matching: quarn-test-deck/ is no prefix of quarn-test-deck2/a.tex.
std::size_t entries_of(std::string_view name) {
    return static_cast<std::size_t>(std::count_if(fixtures().begin(), fixtures().end(), [&](const EmbeddedFile& f) {
        return f.path.starts_with(std::string(name) + "/");
    }));
}

}  // namespace

TEST(EmbeddedSet, TablesAreSortedAndLookedUpByExactPath) {
    // The same rules are put to the fixture set and the shipped set: ascending order by path, a
    // slash in each path, no backslash. The part before the first slash is the template name,
    // which the concurrent extraction test below cuts out of the first entry.
    for (EmbeddedSet set : {fixtures(), embedded_template_files()}) {
        EXPECT_TRUE(std::is_sorted(set.begin(), set.end(),
                                   [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; }));
        for (const auto& f : set) {
            EXPECT_NE(f.path.find('/'), std::string_view::npos) << f.path;
            EXPECT_EQ(f.path.find('\\'), std::string_view::npos) << f.path;
        }
    }
    // Every fixture file, bytes included (the PNG has NUL bytes).
    const fs::path src = fs::path(QUARN_TEMPLATE_FIXTURES);
    // Counting the files on disk closes the comparison in both directions: each file must be found
    // in the set, and equal totals then leave no room for an entry without a file.
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        ++files;
        const std::string rel = e.path().lexically_relative(src).generic_string();
        const EmbeddedFile* f = find_embedded_file(fixtures(), rel);
        ASSERT_NE(f, nullptr) << rel;
        EXPECT_EQ(f->bytes, *quarn::test_support::read_file(e.path())) << rel;
    }
    EXPECT_EQ(files, fixtures().size());
    // A lookup needs the whole path. The name of a folder finds nothing, and neither does an
    // entry's path with its last letter missing.
    EXPECT_EQ(find_embedded_file(fixtures(), "quarn-test-deck"), nullptr);
    EXPECT_EQ(find_embedded_file(fixtures(), "quarn-test-deck/template.tom"), nullptr);
}

TEST(Builtins, NamesIgnoreAsciiCaseAndKeepTheirTexts) {
    struct Row {
        std::string_view asked, name;
        std::vector<std::size_t> sizes;
        std::size_t variables;
    };
    // An underscore is accepted for a hyphen, and letter case does not matter: ARTICLE_ZH and
    // article-zh both lead to article-zh, and the name that comes back is the canonical one, not
    // the one asked for. Sizes are in bytes, in the order of the template's files.
    const Row rows[] = {
        {"IEEE", "ieee", {334, 159}, 2},        {"acmart", "acmart", {350, 172}, 3},
        {"Article", "article", {189}, 2},       {"ARTICLE_ZH", "article-zh", {215}, 2},
        {"article-zh", "article-zh", {215}, 2}, {"Beamer", "beamer", {256}, 3},
        {"ctex_thesis", "ctex-thesis", {426, 144}, 4},
    };
    for (const auto& row : rows) {
        auto t = find_builtin_template(row.asked);
        ASSERT_TRUE(t) << row.asked;
        EXPECT_EQ(t->name, row.name);
        ASSERT_EQ(t->files.size(), row.sizes.size()) << row.asked;
        for (std::size_t i = 0; i < row.sizes.size(); ++i) EXPECT_EQ(t->files[i].content.size(), row.sizes[i]) << row.asked;
        EXPECT_EQ(t->files[0].destination, "src/main.tex");
        EXPECT_TRUE(t->files[0].content.ends_with("\\end{document}"));
        EXPECT_EQ(t->variables.size(), row.variables);
        EXPECT_EQ(t->variables[1].default_, "Your Name");
        EXPECT_FALSE(t->theme_dir);
        EXPECT_TRUE(t->layouts.empty());
    }
    EXPECT_FALSE(find_builtin_template("ctex_thesis")->variables[0].default_);
    EXPECT_EQ(find_builtin_template("article_zh")->engine, "xelatex");
    EXPECT_THAT(find_builtin_template("article_zh")->files[0].content, HasSubstr("\\title{{{ title }}}"));
    auto none = find_builtin_template("nope");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "template not found: no built-in template 'nope' (available: article, article-zh, "
                                   "beamer, ieee, acmart, ctex-thesis)");
}

TEST(Catalogue, BuiltinWinsOverTheCache) {
    Isolated iso;
    // The cached manifest would give the name mine, so the name that comes back tells which of the
    // two sources was used.
    iso.dir.write("home/templates/beamer/template.toml", "name = \"mine\"\n");
    auto t = resolve_template("beamer", fixtures());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "beamer");
}

TEST(Catalogue, ExtractionWritesOnlyWhatDiffers) {
    Isolated iso;
    auto first = resolve_template(kDeck, fixtures());
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->theme_dir, iso.extracted());
    EXPECT_EQ(first->layouts.size(), 5u);
    auto written = inodes(iso.extracted());
    EXPECT_EQ(written.size(), entries_of(kDeck));
    EXPECT_TRUE(fs::exists(iso.extracted() / "assets/pixel.png"));

    // A second resolution writes nothing.
    ASSERT_TRUE(resolve_template(kDeck, fixtures()));
    // Equal maps mean equal names and equal inodes, so no file was replaced with identical bytes
    // either.
    EXPECT_EQ(inodes(iso.extracted()), written);

    // An edited file is restored (and only that one rewritten); an extra file survives and is collected.
    const fs::path sty = iso.extracted() / "theme/quarntest.sty";
    { std::ofstream(sty, std::ios::trunc) << "edited"; }
    iso.dir.write("home/embed-templates/quarn-test-deck/theme/layouts/extra.tex.frag", "extra");
    auto again = resolve_template(kDeck, fixtures());
    ASSERT_TRUE(again);
    EXPECT_EQ(*quarn::test_support::read_file(sty), find_embedded_file(fixtures(), "quarn-test-deck/theme/quarntest.sty")->bytes);
    auto now = inodes(iso.extracted());
    // One more than before, for the extra fragment. The size has to be checked before the loop,
    // because now[rel] would insert a zero for a missing name.
    EXPECT_EQ(now.size(), written.size() + 1);
    // The edit above truncated the file in place and kept its inode, so a new inode for it comes
    // from the restore and not from the edit.
    for (const auto& [rel, ino] : written) {
        if (rel == "theme/quarntest.sty") EXPECT_NE(now[rel], ino);
        else EXPECT_EQ(now[rel], ino) << rel;
    }
    EXPECT_TRUE(std::any_of(again->files.begin(), again->files.end(),
                            [](const TemplateFile& f) { return f.path == "theme/layouts/extra.tex.frag"; }));
    // No temporary file is left behind.
    for (const auto& e : fs::recursive_directory_iterator(iso.extracted()))
        EXPECT_EQ(e.path().string().find(".tmp.embedwrite."), std::string::npos) << e.path();
}

TEST(Catalogue, ExtractionReplacesLinksAndPipesWithoutUsingThem) {
    Isolated iso;
    // A link put in place of a template file would have been written through,
    // and a pipe would have blocked the comparison.
    const fs::path outside = iso.dir.write("outside.sty", "mine");
    fs::create_directories(iso.extracted() / "theme/layouts");
    fs::create_symlink(outside, iso.extracted() / "theme/quarntest.sty");
    ASSERT_EQ(::mkfifo((iso.extracted() / "layouts.yaml").c_str(), 0644), 0);
    auto t = resolve_template(kDeck, fixtures());
    ASSERT_TRUE(t) << t.error().text();
    // The link itself is replaced and its target keeps its text. is_symlink looks at the entry
    // without following it, whereas is_regular_file below follows links and rejects a pipe.
    EXPECT_EQ(*quarn::test_support::read_file(outside), "mine");
    EXPECT_FALSE(fs::is_symlink(iso.extracted() / "theme/quarntest.sty"));
    EXPECT_TRUE(fs::is_regular_file(iso.extracted() / "layouts.yaml"));
    EXPECT_EQ(t->layouts.size(), 5u);
}

TEST(Catalogue, AFailedReplacementLeavesNoTemporaryFile) {
    Isolated iso;
    // A folder stands where a template file belongs: the rename cannot replace it.
    iso.dir.write("home/embed-templates/quarn-test-deck/theme/quarntest.sty/inside", "x");
    // Extraction is called directly, so the error checked is its own and not the outcome of the
    // other lookup steps. The folder in the way holds a file, which must still be there at the
    // end.
    auto t = extract_embedded_template(kDeck, fixtures());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, TemplateErrorKind::Io);
    for (const auto& e : fs::recursive_directory_iterator(iso.extracted()))
        EXPECT_EQ(e.path().string().find(".tmp.embedwrite."), std::string::npos) << e.path();
    EXPECT_TRUE(fs::exists(iso.extracted() / "theme/quarntest.sty/inside"));
}

TEST(Catalogue, RepositoryFolderWinsAndABrokenOneFallsBackSilently) {
    Isolated iso;
    iso.dir.write("repo/quarn-test-deck/template.toml", "name = \"from-repo\"\n");
    iso.env.set("QUARN_REPO_TEMPLATES", (iso.dir.path() / "repo").string());
    auto t = resolve_template(kDeck, fixtures());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "from-repo");
    EXPECT_FALSE(fs::exists(iso.extracted()));

    // The same manifest now holds an unclosed array. The resolver drops this error and goes on to
    // the embedded copy, recognisable by its name and by a theme folder inside the tool home.
    iso.dir.write("repo/quarn-test-deck/template.toml", "name = [");
    auto fallback = resolve_template(kDeck, fixtures());
    ASSERT_TRUE(fallback) << fallback.error().text();
    EXPECT_EQ(fallback->name, "quarn-test-deck");
    EXPECT_EQ(fallback->theme_dir, iso.extracted());

    iso.env.set("QUARN_REPO_TEMPLATES", (iso.dir.path() / "missing").string());
    // Asking the repository step alone shows an error that the resolver would pass over. The
    // development variable is still unset by the base fixture, so it offers no second place to
    // look.
    auto none = find_repository_template(kDeck);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "template not found: repository templates directory not found");

    // A development run finds the source tree's templates folder.
    iso.env.set("QUARN_DEV_SOURCE_DIR", iso.dir.path().string());
    // QUARN_REPO_TEMPLATES still names the missing folder, so this lookup goes past it to
    // templates/dev below the development folder. Without a manifest the template takes the name
    // of its folder.
    iso.dir.write("templates/dev/a.tex", "a");
    auto dev = find_repository_template("dev");
    ASSERT_TRUE(dev) << dev.error().text();
    EXPECT_EQ(dev->name, "dev");
}

TEST(Catalogue, CacheAndFolderSteps) {
    Isolated iso;
    iso.dir.write("home/templates/mine/notes.md", "no LaTeX here");
    iso.dir.write("mine/a.tex", "a");  // would load as a folder path, but the cache step is final
    auto t = resolve_template("mine", fixtures());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(),
              "template not found: no template files found in '" + (iso.dir.path() / "home/templates/mine").string() + "'");

    iso.dir.write("home/templates/ok/a.tex", "a");
    auto ok = resolve_template("ok", fixtures());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "ok");

    auto by_path = resolve_template((iso.dir.path() / "mine").string(), fixtures());
    ASSERT_TRUE(by_path) << by_path.error().text();
    EXPECT_EQ(by_path->files.size(), 1u);

    auto nowhere = resolve_template("nowhere", fixtures());
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().text(), "template not found: template 'nowhere' not found (not built-in, not in repo, "
                                      "not in cache, not a directory)");
}

TEST(Catalogue, EmptyNameNamesNoFolder) {
    Isolated iso;
    // The repository folder and the cache folder are loadable templates
    // themselves; an empty name must not pick either up.
    iso.dir.write("repo/a.tex", "a");
    iso.dir.write("home/templates/b.tex", "b");
    iso.env.set("QUARN_REPO_TEMPLATES", (iso.dir.path() / "repo").string());
    // Appending an empty name to a folder path gives that folder again, so without a check of the
    // name both places would resolve to a custom template.
    auto t = resolve_template("", fixtures());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), "template not found: template '' not found (not built-in, not in repo, not in cache, "
                                "not a directory)");
    iso.dir.write("repo/x/a.tex", "a");
    // The explicit length keeps the NUL inside the name; built from the literal alone, the view
    // would be just x. A system call stops at the NUL too, and repo/x is loadable, so such a name
    // must not be used as a path.
    auto cut = resolve_template(std::string_view("x\0y", 3), fixtures());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, TemplateErrorKind::NotFound);
}

// Programs started at once (a build of each of several decks) extract the
// same template into one tool home: every one of them gets the template.
TEST(Catalogue, ProcessesExtractingOneTemplateAtOnceAllGetIt) {
    Isolated iso;
    const EmbeddedSet set = embedded_template_files();
    ASSERT_FALSE(set.empty());
    const std::string name(set.front().path.substr(0, set.front().path.find('/')));
    constexpr int kProcesses = 8;
    for (int round = 0; round < 6; ++round) {
        fs::remove_all(iso.dir.path() / "home/embed-templates");
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            // The child leaves through _exit, which skips destructors and exit handlers, so
            // cleaning up iso stays with the parent. A failed expectation in the child would not
            // reach the parent's test result; the exit status reports the outcome instead, and the
            // error text goes into a file named after the process id.
            if (pid == 0) {
                auto t = resolve_template(name, set);
                if (!t) {
                    std::ofstream(iso.dir.path() / ("error-" + std::to_string(::getpid()))) << t.error().text();
                }
                ::_exit(t ? 0 : 1);
            }
            children.push_back(pid);
        }
        // The children are waited for before the error files are read, so each file is complete by
        // then. A child killed by a signal fails WIFEXITED and counts as a failure.
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        for (const auto& e : fs::directory_iterator(iso.dir.path()))
            if (e.path().filename().string().starts_with("error-"))
                ADD_FAILURE() << quarn::test_support::slurp(e.path());
        // Stops after a failing round: error files are not removed between rounds and would be
        // reported again.
        if (HasFailure()) break;
    }
}

TEST(Catalogue, OnlyPlainNamesAreExtracted) {
    Isolated iso;
    // "quarn-test-deck/theme" prefixes entries of the set, but names no template.
    auto t = extract_embedded_template("quarn-test-deck/theme", fixtures());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), "template not found: no embedded template 'quarn-test-deck/theme'");
    EXPECT_FALSE(fs::exists(iso.dir.path() / "home/embed-templates"));
}

TEST(Catalogue, FileDiffers) {
    TempDir dir;
    const fs::path p = dir.write("f", "abc");
    // Equal length is not enough: abcd and ab differ in size, abd in the last byte alone. A
    // missing file and a folder differ even from empty content, so both count as needing to be
    // written.
    EXPECT_FALSE(file_differs(p, "abc"));
    EXPECT_TRUE(file_differs(p, "abcd"));
    EXPECT_TRUE(file_differs(p, "ab"));
    EXPECT_TRUE(file_differs(p, "abd"));
    EXPECT_TRUE(file_differs(dir.path() / "missing", ""));
    EXPECT_TRUE(file_differs(dir.path(), ""));
}
