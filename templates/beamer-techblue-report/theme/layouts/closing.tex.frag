% Closing slide: a light page with a techblue band, the slide's text large,
% then a thank-you line; body_align decides where the block sits.
\techblueplainpage
\begin{tikzpicture}[remember picture,overlay]
  \fill[techblueLight] (current page.south west) rectangle (current page.north east);
  \fill[techblue] (current page.north west) rectangle ([yshift=-4mm]current page.north east);
\end{tikzpicture}
\techbluealign{{{body_align}}}{%
{\color{techblueDark}\Huge\bfseries {{body}}\par}
\vspace{1.0em}
{\color{neutralGray}\Large Thank you \,$\bullet$\, Q\&A\par}
}
