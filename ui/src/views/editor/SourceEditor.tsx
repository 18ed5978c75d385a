// The source editor of a file tab (Monaco through its React wrapper). The
// model follows the tab: edits go to the store with each change, a reload
// from outside comes back into the model, Ctrl+S saves with a notice, losing
// the focus saves when auto-save is on, and a requested line is shown.
import { Editor, type OnMount } from "@monaco-editor/react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTheme } from "../../components/theme";
import { appToast } from "../../lib/toast";
import { useEditorStore } from "../../stores/editor";
import { useSettingsStore } from "../../stores/settings";
import { layOutAtMount, modelUri, monaco } from "../../monaco/setup";
import { editorTheme } from "../../monaco/themes";
import { sourceEditorOptions } from "./options";

type CodeEditor = Parameters<OnMount>[0];
type TextModel = NonNullable<ReturnType<CodeEditor["getModel"]>>;

// The text each model last exchanged with the store. A model outlives its
// editor (switching tabs), so a reload that happened meanwhile is found by
// comparing references, never whole texts.
const synced = new WeakMap<TextModel, string>();

const tabOf = (id: string) => useEditorStore.getState().tabs.find((t) => t.id === id);

export default function SourceEditor({ tabId }: { tabId: string }) {
  const path = useEditorStore((s) => s.tabs.find((t) => t.id === tabId)?.path ?? "");
  const language = useEditorStore((s) => s.tabs.find((t) => t.id === tabId)?.language ?? "plaintext");
  const settings = useSettingsStore((s) => s.editor);
  const { resolvedTheme } = useTheme();
  const options = useMemo(() => sourceEditorOptions(settings), [settings]);
  const editorRef = useRef<CodeEditor | null>(null);
  const [ready, setReady] = useState(false);

  const onMount = useCallback<OnMount>(
    (editor) => {
      layOutAtMount(editor);
      editorRef.current = editor;
      const model = editor.getModel();
      const tab = tabOf(tabId);
      if (!model || !tab) return;
      let applying = false;
      // Puts the store's text into the model (a reload from outside).
      const take = (text: string) => {
        synced.set(model, text);
        if (model.getValue() === text) return;
        applying = true;
        editor.executeEdits("reload", [{ range: model.getFullModelRange(), text, forceMoveMarkers: true }]);
        editor.pushUndoStop();
        applying = false;
      };
      if (synced.get(model) !== tab.content) take(tab.content);
      model.updateOptions({
        tabSize: useSettingsStore.getState().editor.tabSize,
        // Brackets keep the theme's delimiter colours.
        bracketColorizationOptions: { enabled: false, independentColorPoolPerBracketType: false },
      });

      const subscriptions = [
        editor.onDidChangeModelContent(() => {
          if (applying) return;
          const text = model.getValue();
          synced.set(model, text);
          useEditorStore.getState().updateBuffer(tabId, text);
        }),
        editor.onDidBlurEditorWidget(() => {
          if (useSettingsStore.getState().editor.autoSave && tabOf(tabId)?.dirty) void useEditorStore.getState().saveTab(tabId);
        }),
      ];
      let saved = tab.savedContent;
      const unsubscribe = useEditorStore.subscribe((s) => {
        const t = s.tabs.find((x) => x.id === tabId);
        if (!t) return;
        if (t.content !== synced.get(model)) take(t.content);
        // After a save, undo steps back to exactly the saved text.
        if (t.savedContent !== saved) {
          saved = t.savedContent;
          editor.pushUndoStop();
        }
      });
      // The editor's own Ctrl+S, before the workbench's (which saves without a notice).
      subscriptions.push(
        editor.onKeyDown((e) => {
          if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.keyCode !== monaco.KeyCode.KeyS) return;
          e.preventDefault();
          e.stopPropagation();
          const t = tabOf(tabId);
          if (!t) return;
          void useEditorStore
            .getState()
            .saveTab(tabId)
            .then((saved) => saved && appToast.success(`已保存: ${t.name}`));
        }),
      );
      editor.onDidDispose(() => {
        unsubscribe();
        for (const s of subscriptions) s.dispose();
      });
      setReady(true);
    },
    [tabId],
  );

  // The tab size is a property of the model.
  useEffect(() => {
    editorRef.current?.getModel()?.updateOptions({ tabSize: settings.tabSize });
  }, [settings.tabSize, ready]);

  // A requested line: to the middle of the view, the cursor after its last character.
  const reveal = useEditorStore((s) => s.revealRequest);
  useEffect(() => {
    const editor = editorRef.current;
    const model = editor?.getModel();
    if (!ready || !editor || !model || !reveal || reveal.path !== path) return;
    const line = Math.min(Math.max(1, Math.floor(reveal.line)), model.getLineCount());
    editor.revealLineInCenter(line);
    editor.setPosition({ lineNumber: line, column: model.getLineMaxColumn(line) });
    editor.focus();
    useEditorStore.getState().clearReveal();
  }, [ready, reveal, path]);

  return (
    <div data-testid="source-editor" data-path={path} data-ready={ready} className="size-full">
      <Editor
        path={modelUri(path)}
        defaultLanguage={language}
        language={language}
        defaultValue={tabOf(tabId)?.content ?? ""}
        keepCurrentModel
        theme={editorTheme(resolvedTheme)}
        options={options}
        loading={null}
        onMount={onMount}
      />
    </div>
  );
}
