\documentclass[aspectratio={{aspect_ratio}}]{beamer}
\usepackage{xcolor}
\definecolor{techblue}{HTML}{{{primary_color_hex}}}
\usepackage{theme/techblue}

{{class_directives}}

\title{{{title}}}
\subtitle{{{subtitle}}}
\author{{{author}}}
\institute{{{institute}}}
\date{{{date}}}

\begin{document}
{{page_inputs}}
\end{document}
