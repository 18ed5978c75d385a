import { EmptyPanel } from "../../components/EmptyPanel";

// Not built yet: an empty panel with the view's name.
export function PdfPreview() {
  return <EmptyPanel name="PDF 预览" />;
}
