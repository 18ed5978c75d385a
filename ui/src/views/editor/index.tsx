import { EmptyPanel } from "../../components/EmptyPanel";

// Not built yet: an empty panel with the view's name.
export function EditorArea() {
  return <EmptyPanel name="编辑器" />;
}
