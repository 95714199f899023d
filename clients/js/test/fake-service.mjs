// A tiny stand-in for the service on a plain ws:// loopback port: it records
// what the client sends and lets a test answer message by message.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../../../tests/browser/package.json', import.meta.url));
const { WebSocketServer, WebSocket } = require('ws');

export { WebSocket };

export class FakeService {
  static async start() {
    const svc = new FakeService();
    await new Promise((resolve) => svc.server.on('listening', resolve));
    return svc;
  }

  constructor() {
    this.server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    this.received = [];
    this.waiters = [];
    this.socket = null;
    this.connections = 0;
    this.closed = false;
    this.server.on('connection', (socket) => {
      this.socket = socket;
      this.connections += 1;
      socket.on('message', (data) => {
        const msg = JSON.parse(data.toString());
        const w = this.waiters.shift();
        if (w) w(msg);
        else this.received.push(msg);
      });
    });
  }

  get url() {
    return `ws://127.0.0.1:${this.server.address().port}`;
  }

  // The next message from the client (already received or still to come).
  next(timeoutMs = 3000) {
    if (this.received.length) return Promise.resolve(this.received.shift());
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(done), 1);
        reject(new Error('no message from the client'));
      }, timeoutMs);
      const done = (msg) => {
        clearTimeout(t);
        resolve(msg);
      };
      this.waiters.push(done);
    });
  }

  // Resolves true when the client sends nothing within ms.
  async silentFor(ms) {
    try {
      const msg = await this.next(ms);
      this.received.unshift(msg);
      return false;
    } catch {
      return true;
    }
  }

  send(...objects) {
    for (const o of objects) this.socket.send(typeof o === 'string' ? o : JSON.stringify(o));
  }

  // Ends the client's connection at once, as a network failure would.
  dropClient() {
    this.socket.terminate();
  }

  // Stops listening (the service is gone); safe to call twice.
  close() {
    for (const c of this.server.clients) c.terminate();
    if (this.closed) return Promise.resolve();
    this.closed = true;
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
