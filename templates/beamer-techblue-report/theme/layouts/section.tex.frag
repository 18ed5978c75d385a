% Section divider: a light page with a techblue band on top and the slide's
% text in large type. No \section is issued.
\techblueplainpage
\begin{tikzpicture}[remember picture,overlay]
  \fill[techblueLight] (current page.south west) rectangle (current page.north east);
  \fill[techblue] (current page.north west) rectangle ([yshift=-4mm]current page.north east);
\end{tikzpicture}
\vfill
\begin{center}
{\color{techblueDark}\Huge\bfseries {{body}}\par}
\end{center}
\vfill
