// The built-in document templates: texts held in the program.

#include "quarn_templates/embedded.hpp"

#include <quarn_common/text.hpp>

#include <string>
#include <string_view>

namespace quarn::templates {

namespace {

// In `\title{{{title}}}` the outer brace pair belongs to LaTeX and the inner two pairs form the
// placeholder, so with the title `Untitled` the line becomes `\title{Untitled}`. The author line
// ends in four braces: two close the placeholder, one closes `\IEEEauthorblockN` and one closes
// `\author`. Dropping any of them leaves the LaTeX unbalanced.
constexpr std::string_view k_ieee_main =
R"TPL(\documentclass[conference]{IEEEtran}
\usepackage{cite}
\usepackage{hyperref}

\title{{{title}}}
\author{\IEEEauthorblockN{{{author}}}}

\begin{document}

\maketitle

\begin{abstract}
  Your abstract here.
\end{abstract}

\section{Introduction}

Your content here.

\bibliographystyle{IEEEtran}
\bibliography{references}
\end{document})TPL";

// Goes next to the main text as `src/references.bib`, where `\bibliography{references}` finds it
// by its name without the extension.
constexpr std::string_view k_ieee_bib =
R"TPL(% Bibliography entries
@article{example2026,
  author  = {Author, A.},
  title   = {An Example Paper},
  journal = {Journal of Examples},
  year    = {2026}
}
)TPL";

// Besides title and author this text holds a `year` placeholder, so the `acmart` branch must
// declare a variable of exactly that name.
constexpr std::string_view k_acm_main =
R"TPL(\documentclass[sigconf]{acmart}
\usepackage{hyperref}

\title{{{title}}}
\author{{{author}}}
\setcopyright{acmlicensed}
\acmYear{{{year}}}

\begin{document}

\maketitle

\begin{abstract}
  Your abstract here.
\end{abstract}

\section{Introduction}

Your content here.

\bibliographystyle{ACM-Reference-Format}
\bibliography{references}
\end{document})TPL";

constexpr std::string_view k_acm_bib =
R"TPL(% Bibliography entries
@inproceedings{example2026,
  author    = {Author, A.},
  title     = {An Example Paper},
  booktitle = {Proceedings of ...},
  year      = {2026}
}
)TPL";

// There is no `\bibliography` line here, which is why the `article` branch adds no .bib file.
constexpr std::string_view k_article =
R"TPL(\documentclass{article}
\usepackage{hyperref}

\title{{{title}}}
\author{{{author}}}
\date{\today}

\begin{document}

\maketitle

\section{Introduction}

Your content here.


\end{document})TPL";

// `fontset=fandol` selects fonts that come with TeX Live instead of system fonts. It belongs
// together with the `fandol` dependency and the `xelatex` engine set in the `article-zh` branch,
// so change the three as one. The literal holds Chinese text, so this source has to stay UTF-8.
constexpr std::string_view k_article_zh =
R"TPL(\documentclass[UTF8, fontset=fandol]{ctexart}
\usepackage{hyperref}

\title{{{ title }}}
\author{{{ author }}}
\date{\today}

\begin{document}

\maketitle

\section{引言}

这里是正文内容。


\end{document})TPL";

constexpr std::string_view k_beamer =
R"TPL(\documentclass{beamer}
\usetheme{default}

\title{{{title}}}
\author{{{author}}}
\institute{{{institute}}}
\date{\today}

\begin{document}

\begin{frame}
  \titlepage
\end{frame}

\begin{frame}{Introduction}
  Your content here.
\end{frame}

\end{document})TPL";

// `\frontmatter`, `\mainmatter`, `\backmatter` and `\chapter` exist in book-like classes; swapping
// `ctexbook` for an article class would make them undefined.
constexpr std::string_view k_thesis =
R"TPL(\documentclass[UTF8]{ctexbook}
\usepackage{hyperref}
\usepackage{geometry}
\geometry{a4paper, margin=1in}

\title{{{title}}}
\author{{{author}}}
\date{\today}

\begin{document}

\frontmatter
\maketitle

\begin{abstract}
  Abstract content.
\end{abstract}

\tableofcontents

\mainmatter
\chapter{Introduction}

Content.

\chapter{Method}

Content.

\backmatter
\bibliographystyle{plain}
\bibliography{references}
\end{document})TPL";

constexpr std::string_view k_thesis_bib =
R"TPL(% Bibliography entries
@book{example2025,
  author    = {Author},
  title     = {Book Title},
  publisher = {Publisher},
  year      = {2025}
}
)TPL";

// Declares the two variables that every built-in text uses, title first, both marked required. The
// author default is fixed, while the title default is the caller's choice and may be absent.
void title_author(Template& t, std::string title_desc, std::optional<std::string> title_default,
                  std::string author_desc) {
    template_variable(t, "title", std::move(title_desc), std::move(title_default), true);
    template_variable(t, "author", std::move(author_desc), "Your Name", true);
}

void main_file(Template& t, std::string_view text) { add_template_file(t, "main.tex", "src/main.tex", std::string(text)); }
// The destination must keep both the folder of `main.tex` and the base name `references`, since
// the texts with a bibliography refer to it that way.
void bib_file(Template& t, std::string_view text) {
    add_template_file(t, "references.bib", "src/references.bib", std::string(text));
}

}  // namespace

// Matches the name in ASCII lower case, so `IEEE` finds `ieee`, and fills a fresh Template from
// the constants above. `resolve_template` asks here before looking at any folder, so a name added
// here hides a repository, embedded or cached template of the same name.
std::expected<Template, TemplateError> find_builtin_template(std::string_view name) {
    const std::string key = ascii_lowercase(name);
    Template t;
    if (key == "ieee") {
        t = builtin_template("ieee", "IEEE conference paper");
        title_author(t, "Paper title", "Untitled", "Author name(s)");
        main_file(t, k_ieee_main);
        bib_file(t, k_ieee_bib);
        t.dependencies = {"hyperref"};
    } else if (key == "acmart") {
        t = builtin_template("acmart", "ACM conference paper (sigconf)");
        title_author(t, "Paper title", "Untitled", "Author name(s)");
        template_variable(t, "year", "Publication year", "2026", false);
        main_file(t, k_acm_main);
        bib_file(t, k_acm_bib);
        t.dependencies = {"hyperref"};
    } else if (key == "article") {
        t = builtin_template("article", "A simple LaTeX article");
        title_author(t, "Article title", "Untitled", "Author name");
        main_file(t, k_article);
        t.dependencies = {"hyperref"};
    } else if (key == "article-zh" || key == "article_zh") {
        // Both spellings lead to one template whose name is the hyphenated form: a request for
        // `Article_ZH` returns `article-zh`.
        t = builtin_template("article-zh", "Chinese article (xelatex + ctex, Fandol fonts, no system fonts needed)");
        title_author(t, "Article title (Chinese)", "无标题", "Author name");
        main_file(t, k_article_zh);
        t.dependencies = {"ctex", "fandol", "hyperref"};
        // No other built-in sets an engine; for them the field stays absent.
        t.engine = "xelatex";
    } else if (key == "beamer") {
        t = builtin_template("beamer", "A Beamer presentation");
        title_author(t, "Presentation title", "Untitled", "Author name");
        // The empty string is a real default, not a missing one, so an unset institute can become
        // `\institute{}`.
        template_variable(t, "institute", "Institute / affiliation", "", false);
        main_file(t, k_beamer);
    } else if (key == "ctex-thesis" || key == "ctex_thesis") {
        t = builtin_template("ctex-thesis", "Chinese thesis (ctex)");
        // `std::nullopt` leaves the title without a default, unlike the other built-ins, which
        // supply a placeholder title.
        title_author(t, "Thesis title (Chinese)", std::nullopt, "Author name");
        template_variable(t, "school", "School / department", "School Name", false);
        template_variable(t, "major", "Your major", "Major", false);
        main_file(t, k_thesis);
        bib_file(t, k_thesis_bib);
        t.dependencies = {"hyperref"};
    } else {
        // Quotes the name as the caller typed it, not the lower-case key. The list of names is a
        // separate constant, so a new branch above does not extend it.
        return std::unexpected(TemplateError::not_found("no built-in template '" + std::string(name) +
                                                        "' (available: " + std::string(kBuiltinNames) + ")"));
    }
    return t;
}

}  // namespace quarn::templates
