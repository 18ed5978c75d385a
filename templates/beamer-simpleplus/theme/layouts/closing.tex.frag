% Closing slide: the slide's message large and centred, then "Q & A".
\vfill
\begin{center}
{\Huge\bfseries\color{DarkBlue}{{body}}\par}
\vspace{1cm}
{\Large\color{MediumBlack} Q \& A\par}
\end{center}
\vfill
