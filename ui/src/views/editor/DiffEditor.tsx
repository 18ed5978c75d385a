// A read-only side-by-side comparison of a file with its committed text.
import { DiffEditor as MonacoDiffEditor } from "@monaco-editor/react";
import { useTheme } from "../../components/theme";
import { useEditorStore } from "../../stores/editor";
import { layOutAtMount } from "../../monaco/setup";
import { DIFF_EDITOR_OPTIONS, diffEditorTheme } from "./options";

export default function DiffEditor({ tabId }: { tabId: string }) {
  const tab = useEditorStore((s) => s.tabs.find((t) => t.id === tabId));
  const { resolvedTheme } = useTheme();
  if (!tab) return null;
  return (
    <div data-testid="diff-editor" className="size-full">
      <MonacoDiffEditor
        original={tab.originalContent ?? ""}
        modified={tab.content}
        language={tab.language}
        theme={diffEditorTheme(resolvedTheme)}
        options={DIFF_EDITOR_OPTIONS}
        loading={null}
        // The wrapper would free the models before the editor lets go of
        // them; they go after the editor instead.
        keepCurrentOriginalModel
        keepCurrentModifiedModel
        onMount={(editor) => {
          layOutAtMount(editor);
          const { original, modified } = editor.getModel()!;
          editor.onDidDispose(() => {
            original.dispose();
            modified.dispose();
          });
        }}
      />
    </div>
  );
}
