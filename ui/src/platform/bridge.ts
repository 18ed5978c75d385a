// The one connection of the page to the host: a WebSocket of ordered JSON
// frames on the page's own origin. The per-run token comes either from the
// window's injected script or, in headless mode, from the address fragment.

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

type Frame =
  | { t: "reply"; id: number; ok: boolean; value?: unknown; error?: string }
  | { t: "event"; event: string; payload: unknown }
  | { t: "channel"; id: number; index: number; message: unknown }
  | { t: "channel_end"; id: number }
  // A frame the host could not read at all: it cannot tell which call it was.
  | { t: "error"; error: string };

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

// A session survives a lost socket: the page reconnects at once, names its
// session and how many frames it took; the host sends again what the page
// missed and answers first with a "hello" saying whether the session was kept
// and how many of the page's frames it took, and the page sends again the
// rest. A session the host no longer has (away too long) is started anew: the
// calls in flight fail, and every live event subscription is registered again.
type Hello = { t: "hello"; resumed: boolean; received: number };

function newSessionId(): string {
  if (typeof crypto !== "undefined" && "randomUUID" in crypto) return crypto.randomUUID();
  return Array.from({ length: 4 }, () => Math.random().toString(16).slice(2, 10)).join("-");
}

const RECONNECT_DELAYS_MS = [0, 100, 250, 500, 1000, 2000];

class Bridge {
  private ready: Promise<WebSocket> | null = null;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private eventHandlers = new Map<string, Map<number, (payload: unknown) => void>>();
  private channels = new Map<number, { onmessage: (m: unknown) => void; onend: () => void }>();
  readonly token = bridgeToken();
  private readonly session = newSessionId();
  // Frames taken from the host in this session, and frames sent to it; the
  // sent ones are kept until an answer shows the host took them.
  private received = 0;
  private sent = 0;
  private unacked: { index: number; text: string }[] = [];
  private invokeFrame = new Map<number, number>();
  private everOpened = false;
  private reconnects = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;

  private connect(): Promise<WebSocket> {
    if (this.ready) return this.ready;
    this.ready = new Promise((resolve, reject) => {
      const query = `token=${encodeURIComponent(this.token)}&session=${this.session}&resume=${this.received}`;
      const ws = new WebSocket(`ws://${location.host}/ipc?${query}`);
      let greeted = false;
      ws.onerror = () => {
        if (!greeted) reject(new Error("bridge connection failed"));
      };
      ws.onclose = () => {
        this.ready = null;
        // Calls waiting for this socket fail; calls already sent wait for the
        // session to come back (or to be found gone).
        if (!greeted) reject(new Error("bridge connection failed"));
        if (this.everOpened) this.scheduleReconnect();
      };
      // The host sends one frame, or several queued frames as one array.
      ws.onmessage = (e) => {
        const data = JSON.parse(e.data as string) as Frame | Frame[] | Hello;
        if (!Array.isArray(data) && data.t === "hello") {
          greeted = true;
          this.reconnects = 0;
          this.greet(ws, data);
          resolve(ws);
          return;
        }
        for (const f of Array.isArray(data) ? data : [data as Frame]) {
          this.received++;
          this.receive(f);
        }
      };
    });
    return this.ready;
  }

  private greet(ws: WebSocket, hello: Hello) {
    const again = this.everOpened;
    this.everOpened = true;
    if (hello.resumed) {
      // What the host did not take goes again, in order.
      this.unacked = this.unacked.filter((u) => u.index >= hello.received);
      for (const u of this.unacked) ws.send(u.text);
      return;
    }
    this.received = 0;
    this.sent = 0;
    this.unacked = [];
    if (!again) return;
    // A new session: nothing of the old one arrives any more.
    this.failPending();
    for (const [event, handlers] of this.eventHandlers)
      for (const handler of handlers.keys()) this.sendFrame(ws, { t: "invoke", id: this.nextId++, cmd: "plugin:event|listen", args: { event, handler } });
  }

  private failPending(reason = "bridge connection closed") {
    for (const p of this.pending.values()) p.reject(reason);
    this.pending.clear();
    this.invokeFrame.clear();
  }

  private scheduleReconnect() {
    if (this.reconnectTimer !== null) return;
    const delay = RECONNECT_DELAYS_MS[Math.min(this.reconnects++, RECONNECT_DELAYS_MS.length - 1)];
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect().catch(() => this.scheduleReconnect());
    }, delay);
  }

  private sendFrame(ws: WebSocket, frame: object) {
    const text = JSON.stringify(frame);
    const index = this.sent++;
    this.unacked.push({ index, text });
    const f = frame as { t?: string; id?: number };
    if (f.t === "invoke" && typeof f.id === "number") this.invokeFrame.set(f.id, index);
    ws.send(text);
  }

  private receive(f: Frame) {
    switch (f.t) {
      case "reply": {
        // The host took every frame up to this call's.
        const index = this.invokeFrame.get(f.id);
        if (index !== undefined) {
          this.invokeFrame.delete(f.id);
          this.unacked = this.unacked.filter((u) => u.index > index);
        }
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
      case "error":
        // The host took the frame but names no call: any call in flight may
        // be the one, and none of them would ever be answered otherwise.
        this.failPending(f.error);
        return;
    }
  }

  async send(frame: object): Promise<void> {
    const ws = await this.connect();
    this.sendFrame(ws, frame);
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

  // Holds a text in the host ahead of the calls that use it (token-checked
  // HTTP; a long JSON string in a WebSocket frame costs both ends far more);
  // answers the id a call names it by.
  async upload(text: string): Promise<string> {
    let r: Response;
    try {
      r = await fetch("/ipc/upload", {
        method: "POST",
        headers: { "X-Quarn-Token": this.token, "Content-Type": "text/plain; charset=utf-8" },
        body: text,
        cache: "no-store",
      });
    } catch {
      throw "upload failed: the host cannot be reached";
    }
    if (!r.ok) throw `upload refused: ${await r.text()}`;
    return r.text();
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
