% A picture with its caption; the caption follows the picture's alignment.
\techbluealignbegin{{{image_align}}}
\techblueimg[0.6\textwidth]{{{image}}}{7cm}\\[1.0em]
{\large\itshape\color{neutralGray}{{caption}}}
\techbluealignend
