import { EmptyPanel } from "../../components/EmptyPanel";

// Not built yet: an empty panel with the view's name.
export function SearchView() {
  return <EmptyPanel name="搜索" />;
}
