import { EmptyPanel } from "../../components/EmptyPanel";

// Not built yet: an empty panel with the view's name.
export function SettingsView() {
  return <EmptyPanel name="设置" />;
}
