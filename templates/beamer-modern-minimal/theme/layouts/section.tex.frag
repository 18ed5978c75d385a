\minimalsectionfromtitle
\minimalplainpage
\begin{tikzpicture}[remember picture,overlay]
  \fill[minimalPrimary!10] (current page.south west) rectangle (current page.north east);
\end{tikzpicture}
\vspace{2cm}
\begin{center}
{\usebeamercolor[fg]{section title}\Huge\bfseries\insertsectionhead\par}
\end{center}
