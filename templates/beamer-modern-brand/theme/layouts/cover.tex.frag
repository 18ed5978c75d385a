\brandplainpage
\begin{tikzpicture}[remember picture,overlay]
  \fill[brandPrimary] (current page.south west) rectangle (current page.north east);
  \node[anchor=north west,inner sep=0pt] at ([xshift=0.6cm,yshift=-0.5cm]current page.north west) {\brandlogo{1.2cm}};
\end{tikzpicture}
\vspace{2.8cm}
\begin{center}
{\usebeamercolor[fg]{title}\Huge\bfseries\inserttitle\par}
\vspace{0.15cm}
{\usebeamercolor[fg]{subtitle}\Large\insertsubtitle\par}
\vspace{0.3cm}
{\usebeamercolor[fg]{author}\large\insertauthor\par}
{\usebeamercolor[fg]{institute}\normalsize\insertinstitute\par}
{\usebeamercolor[fg]{date}\small\insertdate\par}
\end{center}
