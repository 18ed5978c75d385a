/*
 * Checks how files that a TeX run did not find are sorted into the project's own files and
 * packages, and how the one-line headline tells the user about them. The first test runs a table
 * through is_project_file, then passes the same items to package_items, which must keep just the
 * ones that are not project files. The second compares whole headlines, so wording, grouping and
 * order are all fixed.
 */
#include "quarn_build/missing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::build {
namespace {

TEST(MissingFiles, ProjectFilesAreNotPackages) {
    struct Case {
        MissingPackage item;
        bool project_file;
    };
    // With the last field true an item is a package's, even with a folder in its path (sub/x.sty).
    // With false, a folder makes it the project's, and without one the extension decides: .sty and
    // .def mean a package, .tex or no extension a project file.
    const Case cases[] = {
        {{"chapters/intorduction.tex", "intorduction", false}, true},  // a path of the project
        {{"intorduction.tex", "intorduction", false}, true},           // an input without a folder
        {{"figures/plot.png", "plot", false}, true},
        {{"logo", "logo", false}, true},                               // a picture named without extension
        {{"styles/house.sty", "house", false}, true},                  // a package of the project's own
        {{"quarnnosuchpackage.sty", "quarnnosuchpackage", false}, false},
        {{"t2aenc.def", "t2aenc", false}, false},
        {{"ctexart.cls", "ctex", true}, false},
        {{"xypic.tex", "xypic", true}, false},  // a package lists it
        {{"sub/x.sty", "ctex", true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_project_file(c.item), c.project_file) << c.item.file;
    std::vector<MissingPackage> all;
    for (const auto& c : cases) all.push_back(c.item);
    std::vector<std::string> kept;
    for (const auto& item : package_items(all)) kept.push_back(item.file);
    // The items keep their input order.
    EXPECT_EQ(kept, (std::vector<std::string>{"quarnnosuchpackage.sty", "t2aenc.def", "ctexart.cls", "xypic.tex",
                                              "sub/x.sty"}));
}

TEST(MissingFiles, Headlines) {
    struct Case {
        std::vector<std::string> files;
        std::vector<MissingPackage> items;
        // Picks the ending: false says that no PDF was made, true that LaTeX errors occurred.
        bool pdf_exists;
        std::string headline;
    };
    // In the third case five files become two groups: repeats are dropped, ctexart.cls and x.sty
    // are joined under ctex, and packages come before plain files even though a/b.tex was reported
    // before x.sty.
    const Case cases[] = {
        {{"chapters/intorduction.tex"},
         {{"chapters/intorduction.tex", "intorduction", false}},
         false,
         "缺少文件 chapters/intorduction.tex，未生成 PDF 文件"},
        {{"quarnnosuchpackage.sty"},
         {{"quarnnosuchpackage.sty", "quarnnosuchpackage", false}},
         false,
         "缺少宏包 quarnnosuchpackage（未找到 quarnnosuchpackage.sty），未生成 PDF 文件"},
        {{"ctexart.cls", "a/b.tex", "ctexart.cls", "x.sty", "a/b.tex"},
         {{"ctexart.cls", "ctex", true}, {"a/b.tex", "b", false}, {"x.sty", "ctex", true}},
         true,
         "缺少宏包 ctex（未找到 ctexart.cls、x.sty）；缺少文件 a/b.tex，编译过程中出现 LaTeX 错误"},
        // A file the lookup did not answer for counts as a package named like it.
        {{"foo.sty"}, {}, false, "缺少宏包 foo（未找到 foo.sty），未生成 PDF 文件"},
    };
    for (const auto& c : cases) EXPECT_EQ(missing_files_headline(c.files, c.items, c.pdf_exists), c.headline);
}

}  // namespace
}  // namespace quarn::build
