% Python code on the left (the code slot holds the bare source), a titled
% explanation on the right.
\begin{columns}[T,totalwidth=\textwidth]
\begin{column}{0.50\textwidth}
\vspace{0.2em}
\techbluealignbegin{{{code_align}}}
\begin{lstlisting}[style=python]
{{code}}
\end{lstlisting}
\techbluealignend
\end{column}
\hfill
\begin{column}{0.46\textwidth}
\vspace{0.5em}
\techbluealign{{{right_title_align}}}{\color{techblue}\bfseries\large {{right_title}}}
\vspace{0.6em}
\techbluealign{{{right_text_align}}}{{{right_text}}}
\end{column}
\end{columns}
