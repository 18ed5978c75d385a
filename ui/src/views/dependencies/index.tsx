import { EmptyPanel } from "../../components/EmptyPanel";

// Not built yet: an empty panel with the view's name.
export function DependenciesView() {
  return <EmptyPanel name="依赖管理" />;
}
