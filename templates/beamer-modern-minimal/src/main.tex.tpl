\documentclass[aspectratio={{aspect_ratio}}]{beamer}
\usepackage{xcolor}
\definecolor{minimalPrimary}{HTML}{{{primary_color_hex}}}
\definecolor{minimalAccent}{HTML}{{{accent_color_hex}}}
\usepackage{theme/minimal}

{{class_directives}}

\title{{{title}}}
\subtitle{{{subtitle}}}
\author{{{author}}}
\institute{{{institute}}}
\date{{{date}}}

\begin{document}
{{page_inputs}}
\end{document}
