import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: Error | null;
}

// A view that throws while rendering replaces the whole frame with this
// screen; the window has no reload control of its own, so the screen has one.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[ErrorBoundary] render error:", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div data-testid="error-screen" style={{ padding: 24, fontFamily: "system-ui, sans-serif", height: "100%", overflow: "auto" }}>
        <h1 style={{ fontSize: 20, color: "#dc2626", marginBottom: 12 }}>Application Error</h1>
        <pre
          style={{
            background: "#f5f5f5",
            color: "#333",
            padding: 16,
            borderRadius: 8,
            fontSize: 13,
            lineHeight: 1.5,
            overflow: "auto",
            whiteSpace: "pre-wrap",
            maxHeight: "60vh",
          }}
        >
          {error.message}
          {"\n"}
          {error.stack}
        </pre>
        <p style={{ fontSize: 14, color: "#666", marginTop: 16 }}>
          Please refresh the page to retry, or check the console for more details.
        </p>
        <button
          type="button"
          onClick={() => location.reload()}
          style={{
            marginTop: 16,
            padding: "6px 16px",
            fontSize: 14,
            borderRadius: 4,
            border: "none",
            background: "#0e639c",
            color: "#fff",
            cursor: "pointer",
          }}
        >
          重新加载
        </button>
      </div>
    );
  }
}
