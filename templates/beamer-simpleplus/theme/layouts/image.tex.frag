% A centred picture (width from the slide's imageWidth, as a fraction of the
% text width) with its caption below.
\begin{center}
\simpleplusimg[{{image_width}}\textwidth]{{{image}}}\\[0.8em]
{\small\itshape\color{MediumBlack}{{caption}}}
\end{center}
