// A WebSocket client for tests that need to send whatever a hostile client
// would: any path, any headers, any bytes. Frames from the server are parsed
// as JSON text frames.
import crypto from "node:crypto";
import http from "node:http";

export class RawSocket {
  constructor(socket, head) {
    this.socket = socket;
    this.buf = head ?? Buffer.alloc(0);
    this.frames = [];
    this.waiters = [];
    this.closed = false;
    socket.on("data", (d) => {
      this.buf = Buffer.concat([this.buf, d]);
      this.parse();
    });
    socket.on("close", () => {
      this.closed = true;
      this.wake();
    });
    socket.on("error", () => {});
    this.parse();
  }

  parse() {
    for (;;) {
      if (this.buf.length < 2) return;
      const op = this.buf[0] & 0x0f;
      let len = this.buf[1] & 0x7f;
      let at = 2;
      if (len === 126) {
        if (this.buf.length < 4) return;
        len = this.buf.readUInt16BE(2);
        at = 4;
      } else if (len === 127) {
        if (this.buf.length < 10) return;
        len = Number(this.buf.readBigUInt64BE(2));
        at = 10;
      }
      if (this.buf.length < at + len) return;
      const payload = this.buf.subarray(at, at + len);
      this.buf = this.buf.subarray(at + len);
      if (op === 1) {
        // Frames queued together arrive as one JSON array, in order.
        const data = JSON.parse(payload.toString("utf8"));
        if (Array.isArray(data)) this.frames.push(...data);
        else this.frames.push(data);
      }
      if (op === 8) this.closed = true;
      this.wake();
    }
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  send(text) {
    const payload = Buffer.from(text, "utf8");
    const len = payload.length;
    let header;
    if (len < 126) {
      header = Buffer.from([0x81, 0x80 | len]);
    } else if (len < 65536) {
      header = Buffer.alloc(4);
      header[0] = 0x81;
      header[1] = 0x80 | 126;
      header.writeUInt16BE(len, 2);
    } else {
      header = Buffer.alloc(10);
      header[0] = 0x81;
      header[1] = 0x80 | 127;
      header.writeBigUInt64BE(BigInt(len), 2);
    }
    const mask = crypto.randomBytes(4);
    for (let i = 0; i < len; i++) payload[i] ^= mask[i % 4];
    this.socket.write(Buffer.concat([header, mask, payload]));
  }

  // The first frame (taken out) that satisfies `predicate`.
  next(predicate, what, ms = 10000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const i = this.frames.findIndex(predicate);
        if (i >= 0) {
          done();
          resolve(this.frames.splice(i, 1)[0]);
        } else if (this.closed) {
          done();
          reject(new Error(`connection closed while waiting for ${what}`));
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`timed out waiting for ${what}`));
      }, ms);
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
      };
      this.waiters.push(check);
      check();
    });
  }

  close() {
    this.socket.destroy();
  }
}

// A WebSocket handshake on `urlPath`: {status} and, when accepted, {ws}.
export function connect(port, urlPath, { origin, host, extensions } = {}) {
  return new Promise((resolve, reject) => {
    const headers = {
      Host: host ?? `127.0.0.1:${port}`,
      Connection: "Upgrade",
      Upgrade: "websocket",
      "Sec-WebSocket-Version": "13",
      "Sec-WebSocket-Key": crypto.randomBytes(16).toString("base64"),
    };
    if (origin) headers.Origin = origin;
    if (extensions) headers["Sec-WebSocket-Extensions"] = extensions;
    const req = http.request({ host: "127.0.0.1", port, path: urlPath, headers });
    req.on("upgrade", (res, socket, head) => resolve({ status: res.statusCode, headers: res.headers, ws: new RawSocket(socket, head) }));
    req.on("response", (res) => {
      res.resume();
      resolve({ status: res.statusCode });
    });
    req.on("error", reject);
    req.end();
  });
}
