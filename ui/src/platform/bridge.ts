// The one connection of the page to the host: a WebSocket of ordered JSON
// frames on the page's own origin. The per-run token comes either from the
// window's injected script or, in headless mode, from the address fragment.

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

type Frame =
  | { t: "reply"; id: number; ok: boolean; value?: unknown; error?: string }
  | { t: "event"; event: string; payload: unknown }
  | { t: "channel"; id: number; index: number; message: unknown }
  | { t: "channel_end"; id: number };

declare global {
  interface Window {
    __QUARN_TOKEN__?: string;
    __QUARN_WINDOW_MODE__?: boolean;
  }
}

const TOKEN_KEY = "quarn-studio:bridge-token";

export function bridgeToken(): string {
  if (window.__QUARN_TOKEN__) return window.__QUARN_TOKEN__;
  const m = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (m) {
    sessionStorage.setItem(TOKEN_KEY, m[1]);
    history.replaceState(null, "", location.pathname + location.search);
    return m[1];
  }
  return sessionStorage.getItem(TOKEN_KEY) ?? "";
}

class Bridge {
  private ready: Promise<WebSocket> | null = null;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private eventHandlers = new Map<string, Map<number, (payload: unknown) => void>>();
  private channels = new Map<number, { onmessage: (m: unknown) => void; onend: () => void }>();
  readonly token = bridgeToken();

  private connect(): Promise<WebSocket> {
    if (this.ready) return this.ready;
    this.ready = new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://${location.host}/ipc?token=${encodeURIComponent(this.token)}`);
      ws.onopen = () => resolve(ws);
      ws.onerror = () => reject(new Error("bridge connection failed"));
      ws.onclose = () => {
        this.ready = null;
        for (const p of this.pending.values()) p.reject("bridge connection closed");
        this.pending.clear();
      };
      // The host sends one frame, or several queued frames as one array.
      ws.onmessage = (e) => {
        const data = JSON.parse(e.data as string) as Frame | Frame[];
        if (Array.isArray(data)) for (const f of data) this.receive(f);
        else this.receive(data);
      };
    });
    return this.ready;
  }

  private receive(f: Frame) {
    switch (f.t) {
      case "reply": {
        const p = this.pending.get(f.id);
        if (!p) return;
        this.pending.delete(f.id);
        if (f.ok) p.resolve(f.value ?? null);
        else p.reject(f.error);
        return;
      }
      case "event": {
        const handlers = this.eventHandlers.get(f.event);
        if (!handlers) return;
        for (const h of [...handlers.values()]) h(f.payload);
        return;
      }
      case "channel":
        this.channels.get(f.id)?.onmessage(f.message);
        return;
      case "channel_end": {
        const c = this.channels.get(f.id);
        this.channels.delete(f.id);
        c?.onend();
        return;
      }
    }
  }

  async send(frame: object): Promise<void> {
    const ws = await this.connect();
    ws.send(JSON.stringify(frame));
  }

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    const answer = new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    });
    try {
      await this.send({ t: "invoke", id, cmd, args });
    } catch (e) {
      this.pending.delete(id);
      throw e instanceof Error ? e.message : e;
    }
    return answer;
  }

  addEventHandler(event: string, handler: (payload: unknown) => void): number {
    const id = this.nextId++;
    let m = this.eventHandlers.get(event);
    if (!m) this.eventHandlers.set(event, (m = new Map()));
    m.set(id, handler);
    return id;
  }

  removeEventHandler(event: string, id: number) {
    const m = this.eventHandlers.get(event);
    m?.delete(id);
    if (m && m.size === 0) this.eventHandlers.delete(event);
  }

  registerChannel(onmessage: (m: unknown) => void, onend: () => void): number {
    const id = this.nextId++;
    this.channels.set(id, { onmessage, onend });
    return id;
  }

  // Bytes of a file over token-checked HTTP (large files never travel as JSON).
  async fetchFile(path: string): Promise<Uint8Array> {
    const r = await fetch(`/fs/read_file?path=${encodeURIComponent(path)}`, {
      headers: { "X-Quarn-Token": this.token },
      cache: "no-store",
    });
    if (!r.ok) throw await r.text();
    return new Uint8Array(await r.arrayBuffer());
  }
}

export const bridge = new Bridge();
