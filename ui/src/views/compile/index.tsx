import { EmptyPanel } from "../../components/EmptyPanel";

// Not built yet: an empty panel with the view's name.
export function CompileView() {
  return <EmptyPanel name="编译" />;
}
