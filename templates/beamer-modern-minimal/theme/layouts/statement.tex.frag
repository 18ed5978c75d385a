\begin{block}{{{title}}}
{{body}}
\end{block}
