// The text of a failed call: the message of an error object, else the
// rejected value as text (the back end rejects with its message string).
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  try {
    return String(e);
  } catch {
    return "未知错误";
  }
}
