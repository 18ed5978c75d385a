% Section divider. With a slide title the section is registered for the table
% of contents and its section page drawn; without one only the section page.
\ifstrempty{{{title}}}{\sectionpage}{\section{{{title}}}\sectionpage}
