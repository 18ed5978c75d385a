% One block of text; body_align "center" centres it on the slide, any other
% mode sets it flush left at the top.
\techbluealign{{{body_align}}}{%
\large\color{neutralGray}
{{body}}
}
