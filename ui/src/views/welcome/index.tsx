import { EmptyPanel } from "../../components/EmptyPanel";

// Not built yet: an empty panel with the view's name.
export function WelcomePage() {
  return <EmptyPanel name="欢迎页" />;
}
