\minimalplainpage
\begin{tikzpicture}[remember picture,overlay]
  \fill[minimalPrimary!15] (current page.south west) rectangle (current page.north east);
  \fill[minimalPrimary] (current page.north west) rectangle ([yshift=-2.5cm]current page.north east);
\end{tikzpicture}
\vspace{2.5cm}
\begin{center}
{\usebeamercolor[fg]{title}\Huge\bfseries\inserttitle\par}
\vspace{0.15cm}
{\usebeamercolor[fg]{subtitle}\Large\insertsubtitle\par}
\vspace{0.3cm}
{\usebeamercolor[fg]{author}\large\insertauthor\par}
{\usebeamercolor[fg]{institute}\normalsize\insertinstitute\par}
{\usebeamercolor[fg]{date}\small\insertdate\par}
\end{center}
