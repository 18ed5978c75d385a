import { EmptyPanel } from "../../components/EmptyPanel";

// Not built yet: an empty panel with the view's name.
export function ScmView() {
  return <EmptyPanel name="源代码管理" />;
}
