\begin{quote}
\Large
{{body}}
\end{quote}
