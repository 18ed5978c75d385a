% A caption line, then the listing. The code slot holds a complete lstlisting
% environment, e.g. \begin{lstlisting}[style=python] ... \end{lstlisting}.
{{caption}}
\vspace{0.3em}
{{code}}
