#include "quarn_diff_output/export.hpp"

#include <gtest/gtest.h>

using namespace quarn::diff_output;

namespace {

TEST(DiffExport, DeletionsOnlyEdgeCases) {
    // Without a \begin{document} before the last \end{document} the whole text is
    // the body and comes back wrapped.
    EXPECT_EQ(export_deletions_only("a \\textcolor{red}{b}c"), "\\begin{document}a c\\end{document}");
    EXPECT_EQ(export_deletions_only("\\end{document} x \\begin{document}"),
              "\\begin{document}\\end{document} x \\begin{document}\\end{document}");
    // An unclosed add region runs to the end of the body.
    EXPECT_EQ(export_deletions_only("P\\begin{document}a\\DIFaddbegin b\\end{document}T"),
              "P\\begin{document}a\\end{document}T");
    // Only a line that is exactly the marker after its indentation goes.
    EXPECT_EQ(export_deletions_only("\\begin{document}\n \u3000%DIFDELCMD <\n%DIFDELCMD < x\n\\end{document}"),
              "\\begin{document}\n%DIFDELCMD < x\n\\end{document}");
    EXPECT_EQ(export_content(ExportMode::AdditionsOnly, "\\textcolor{red}{x}"), "\\textcolor{red}{x}");
    // Both forms of the engine's marks are additions; an author's own colour is not.
    EXPECT_EQ(export_deletions_only("\\begin{document}a\\begingroup\\color{red}\\begin{Verbatim}\n}\n\\end{Verbatim}\n"
                                    "\\color{black}\\endgroup b \\section{\\textcolor{255000000}{T}} "
                                    "\\textcolor[rgb]{0,0,1}{own}\\end{document}"),
              "\\begin{document}a b \\section{} \\textcolor[rgb]{0,0,1}{own}\\end{document}");
}

}  // namespace
