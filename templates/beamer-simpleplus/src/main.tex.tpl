\documentclass[aspectratio={{aspect_ratio}}]{beamer}
\usepackage{xcolor}
\usepackage{theme/simpleplus}

% The deck's primary colour (theme.primaryColor) overrides the theme's default
% DarkBlue (#0C2847): it is redefined here, after the package has been loaded,
% so that every structure element drawn in DarkBlue takes the deck's colour.
\definecolor{DarkBlue}{HTML}{{{primary_color_hex}}}

{{class_directives}}

\title{{{title}}}
\subtitle{{{subtitle}}}
\author{{{author}}}
\institute{{{institute}}}
\date{{{date}}}

\begin{document}
{{page_inputs}}
\end{document}
