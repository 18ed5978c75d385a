% Title slide: the page in techblue with a darker band on top; the deck's
% title, subtitle, author, institute and date come from the main file.
\techblueplainpage
\begin{tikzpicture}[remember picture,overlay]
  \fill[techblue] (current page.south west) rectangle (current page.north east);
  \fill[techblueDark] (current page.north west) rectangle ([yshift=-3mm]current page.north east);
\end{tikzpicture}
\vspace{2.6cm}
\begin{center}
{\color{white}\Huge\bfseries\inserttitle\par}
\vspace{0.3cm}
{\color{white!85}\Large\insertsubtitle\par}
\vspace{0.6cm}
{\color{white!90}\large\insertauthor\par}
\vspace{0.1cm}
{\color{white!75}\normalsize\insertinstitute\par}
{\color{white!75}\small\insertdate\par}
\end{center}
