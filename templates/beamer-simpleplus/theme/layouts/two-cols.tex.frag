% Two columns of equal width, top-aligned.
\begin{columns}[T,onlytextwidth]
\begin{column}{0.48\textwidth}
{{left}}
\end{column}
\hfill
\begin{column}{0.48\textwidth}
{{right}}
\end{column}
\end{columns}
