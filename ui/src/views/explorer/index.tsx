import { EmptyPanel } from "../../components/EmptyPanel";

// Not built yet: an empty panel with the view's name.
export function ExplorerView() {
  return <EmptyPanel name="资源管理器" />;
}
