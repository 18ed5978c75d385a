// The marked LaTeX of a result in a read-only source editor.
import { Editor } from "@monaco-editor/react";
import { useTheme } from "../../components/theme";
import { EDITOR_FONT_FAMILY } from "../../monaco/fonts";
import { layOutAtMount, resultModelUri } from "../../monaco/setup";
import { editorTheme } from "../../monaco/themes";

const OPTIONS = {
  readOnly: true,
  fontFamily: EDITOR_FONT_FAMILY,
  wordWrap: "on",
  minimap: { enabled: false },
  scrollBeyondLastLine: false,
  automaticLayout: true,
  unicodeHighlight: { nonBasicASCII: false, ambiguousCharacters: false, invisibleCharacters: true },
} as const;

export default function ResultSource({ tabId, text }: { tabId: string; text: string }) {
  const { resolvedTheme } = useTheme();
  return (
    <div data-testid="diff-result-source" className="size-full">
      <Editor
        path={resultModelUri(tabId)}
        language="latex"
        value={text}
        theme={editorTheme(resolvedTheme)}
        options={OPTIONS}
        loading={null}
        onMount={layOutAtMount}
      />
    </div>
  );
}
