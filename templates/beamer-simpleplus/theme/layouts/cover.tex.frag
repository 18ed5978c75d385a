% Title slide: the look comes from the theme's title page template.
\titlepage
