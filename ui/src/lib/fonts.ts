// The extensions a font import dialog offers (the fonts page and the
// compile view's report of missing fonts).
export const FONT_EXTENSIONS = ["ttf", "otf", "ttc", "woff", "woff2"];
