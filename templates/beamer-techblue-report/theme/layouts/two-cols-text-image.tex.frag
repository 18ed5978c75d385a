% Text on the left, a titled picture on the right.
\begin{columns}[T,totalwidth=\textwidth]
\begin{column}{0.46\textwidth}
\vspace{0.5em}
\techbluealign{{{left_text_align}}}{{{left_text}}}
\end{column}
\hfill
\begin{column}{0.50\textwidth}
\techbluealign{{{right_title_align}}}{\color{techblue}\bfseries\large {{right_title}}}
\vspace{0.6em}
\techbluealign{{{right_image_align}}}{\techblueimg[\linewidth]{{{right_image}}}{5.2cm}}
\end{column}
\end{columns}
