// The editors' font family. Without one, Monaco names only Latin faces and
// every web view picks a face for Chinese on its own (WebKitGTK under a C
// locale takes a Kai brush face). The stack is the page's monospaced one
// (index.css, `--font-mono`) with the CJK faces of its sans stack after the
// monospaced CJK face, so that Chinese is drawn in the face the rest of the
// page uses.
export const EDITOR_FONT_FAMILY = [
  "ui-monospace",
  "SFMono-Regular",
  "Menlo",
  "Monaco",
  "Consolas",
  '"Liberation Mono"',
  '"DejaVu Sans Mono"',
  '"Noto Sans Mono CJK SC"',
  '"Noto Sans CJK SC"',
  '"Source Han Sans SC"',
  '"WenQuanYi Micro Hei"',
  '"Microsoft YaHei"',
  '"PingFang SC"',
  '"Courier New"',
  "monospace",
].join(", ");
