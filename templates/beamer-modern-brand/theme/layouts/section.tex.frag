\brandsectionfromtitle
\brandplainpage
\begin{tikzpicture}[remember picture,overlay]
  \fill[brandAccent] (current page.south west) rectangle (current page.north east);
\end{tikzpicture}
\vfill
\begin{center}
{\usebeamercolor[fg]{section title}\fontsize{40}{48}\selectfont\bfseries\ifnum\value{section}>0 \insertsectionnumber\fi\par}
\vspace{0.3cm}
{\usebeamercolor[fg]{section title}\Huge\insertsectionhead\par}
\end{center}
\vfill
