\documentclass[aspectratio={{aspect_ratio}}]{beamer}
\usepackage{xcolor}
\definecolor{brandPrimary}{HTML}{{{primary_color_hex}}}
\definecolor{brandAccent}{HTML}{{{accent_color_hex}}}
\usepackage{theme/brand}

{{class_directives}}

\title{{{title}}}
\subtitle{{{subtitle}}}
\author{{{author}}}
\institute{{{institute}}}
\date{{{date}}}

\begin{document}
{{page_inputs}}
\end{document}
