// Document comparison: the streamed run, its cancellation, the marked
// document's blocks and its export.
import type { DiffOptions, DiffStreamRecord, ExportMode } from "../contract/records";
import { Channel, type UploadedText } from "../platform";
import { call } from "./call";

export const getDiffConfig = () => call("get_diff_config", {});

// Starts one comparison under the page-chosen task id; each record goes to
// `onRecord` in sending order, `onEnd` runs once the stream is released. The
// texts may be ones the host holds already.
export function diffCompareTextStream(
  id: string,
  oldText: string | UploadedText,
  newText: string | UploadedText,
  options: DiffOptions,
  onRecord: (record: DiffStreamRecord) => void,
  onEnd?: () => void,
) {
  const onEvent = new Channel<DiffStreamRecord>(onRecord, onEnd);
  return call("diff_compare_text_stream", { id, oldText, newText, options, onEvent });
}
export const cancelDiff = (id: string) => call("cancel_diff", { id });
export const parseDifOutput = (difOutput: string) => call("parse_dif_output", { difOutput });
export const exportDifOutput = (
  path: string,
  mode: ExportMode,
  diffOutput: string,
  oldText: string,
  newText: string,
  options: DiffOptions,
) => call("export_dif_output", { path, mode, diffOutput, oldText, newText, options });
