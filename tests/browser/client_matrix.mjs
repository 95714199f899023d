// The client matrix: WebSocket clients an integrator would pick, none of them
// the project's code unless named, against the staged service with the back
// office as sales API. Each runs what it needs of the protocol; the slow
// registrations hold the connection's thread in the sales API call while the
// clients' keepalive pings wait for their pongs.
//   - Debian's python3-websockets with keepalive on (keepalive_client.py)
//   - Node's ws package sending pings
//   - the undici package's WebSocket (header names in lower case) on the
//     machine's Node, alone and under the project's JS client
// Chromium through the demo page is the browser tests' part.
// With CI=true a missing package fails; elsewhere the test is skipped (77).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { SOURCE_DIR, startServices } from './service-env.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireDeps = createRequire(path.join(here, 'package.json'));
let WebSocketWs;
let undici;
try {
  WebSocketWs = requireDeps('ws').WebSocket;
  undici = requireDeps('undici');
} catch (e) {
  const reason = `the pinned npm packages are not installed (tests/browser/setup.sh): ${e.message}`;
  if (process.env.CI === 'true') {
    console.error(reason);
    process.exit(1);
  }
  console.log(`SKIPPED: ${reason}`);
  process.exit(77);
}
const { LumoraTefClient, Operations } = await import(path.join(SOURCE_DIR, 'clients/js/lumora-tef.js'));

const PYTHON = process.env.LUMORA_PYTHON || '/usr/bin/python3';
// The keepalive of the clients: a ping every PING_MS, the connection given up
// when a pong takes longer. Registrations take three times that.
const PING_MS = 500;
const REGISTRATION_DELAY_MS = 3 * PING_MS;

let env;
let ca;
before(async () => {
  env = await startServices('clients');
  ca = fs.readFileSync(env.caFile);
});
after(async () => {
  if (env) await env.stop();
});

function backOffice(method, route, body) {
  return new Promise((resolve, reject) => {
    const req = https.request({ host: '127.0.0.1', port: env.backofficePort, path: route, method, ca, servername: 'localhost',
      headers: { 'Content-Type': 'application/json' } }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve(JSON.parse(text)));
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

const token = async () => (await backOffice('GET', '/token')).token;
const slowRegistration = async () => assert.deepEqual(await backOffice('POST', '/control/next', { delay_ms: REGISTRATION_DELAY_MS }), { queued: 1 });
const serviceUrl = () => `wss://localhost:${env.servicePort}`;

// Messages of a browser-API WebSocket, awaited one by one.
function inbox(ws) {
  const queue = [];
  const waiters = [];
  ws.addEventListener('message', (ev) => {
    const m = JSON.parse(ev.data);
    if (waiters.length) waiters.shift()(m);
    else queue.push(m);
  });
  return () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiters.push(r)));
}

async function startSession(send, next) {
  send({ route: '/session/start', type: 'session', token: await token() });
  for (;;) {
    const m = await next();
    if (m.type === 'session') return m.session_uuid;
  }
}

const debit = (session) => ({ route: '/transaction', session_uuid: session, type: 'transaction', operation: '2',
  payer_name: 'Maria Souza', transaction_value: '10,00' });

// Every wait of a test ends with the test's time-out.
const LIMIT = { timeout: 60000 };

test(`python3-websockets with a keepalive of ${PING_MS} ms through a payment whose registration takes ${REGISTRATION_DELAY_MS} ms`, LIMIT, async () => {
  await slowRegistration();
  const child = spawn(PYTHON, [path.join(here, 'keepalive_client.py'), String(env.servicePort), env.caFile, await token(), String(PING_MS / 1000)]);
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const code = await new Promise((r) => child.on('exit', r));
  assert.equal(code, 0, out + env.report());
  assert.match(out, /^status: approved$/m);
  assert.match(out, /^close code: 1000$/m);
});

test(`ws ${requireDeps('ws/package.json').version}: pings during a payment and its slow registration are answered with their payloads`, LIMIT, async () => {
  const ws = new WebSocketWs(serviceUrl(), { ca });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  const pongs = [];
  ws.on('pong', (data) => pongs.push(data.toString()));
  const next = inbox(ws);
  const session = await startSession((m) => ws.send(JSON.stringify(m)), next);
  await slowRegistration();
  ws.send(JSON.stringify(debit(session)));
  let pinged = 0;
  const pinger = setInterval(() => ws.ping(`p${++pinged}`), PING_MS / 5);
  let result;
  let pongsBeforeResult;
  try {
    for (let m = await next(); ; m = await next()) {
      if (m.type === 'result') {
        result = m;
        pongsBeforeResult = pongs.length;
        break;
      }
    }
  } finally {
    clearInterval(pinger);
  }
  assert.equal(result.status, 'approved');
  assert.ok(pongsBeforeResult >= 3, `${pongsBeforeResult} pongs before the result`);
  ws.ping('last');
  await new Promise((r) => { const t = setInterval(() => { if (pongs.includes('last')) { clearInterval(t); r(); } }, 20); });
  // Every ping answered once, in order, with its own payload.
  assert.deepEqual(pongs, [...Array.from({ length: pinged }, (_, i) => `p${i + 1}`), 'last']);
  const closed = new Promise((r) => ws.once('close', (code) => r(code)));
  ws.close(1000);
  assert.equal(await closed, 1000);
});

test(`undici ${requireDeps('undici/package.json').version} WebSocket on Node ${process.versions.node}`, LIMIT, async () => {
  const ws = new undici.WebSocket(serviceUrl(), { dispatcher: new undici.Agent({ connect: { ca } }) });
  await new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve, { once: true });
    ws.addEventListener('error', (e) => reject(new Error(`connection refused: ${e.message || e.type}`)), { once: true });
  });
  const next = inbox(ws);
  ws.send('{}');
  assert.deepEqual(await next(), { type: 'error', message: 'Campo route nao encontrado.' });
  const closed = new Promise((r) => ws.addEventListener('close', (ev) => r(ev.code), { once: true }));
  ws.close(4001);
  assert.equal(await closed, 4001, 'the close frame is answered with its own code');
});

test('the project\'s JS client over undici\'s WebSocket: a payment with a slow registration', LIMIT, async () => {
  const dispatcher = new undici.Agent({ connect: { ca } });
  class WebSocketWithCa extends undici.WebSocket {
    constructor(url, protocols) {
      super(url, { protocols, dispatcher });
    }
  }
  const notices = [];
  const tef = new LumoraTefClient(serviceUrl(), { WebSocket: WebSocketWithCa, handlers: { onMessage: (t) => notices.push(t) } });
  await tef.connect();
  try {
    await tef.startSession(await token());
    await slowRegistration();
    const result = await tef.pay({ operation: Operations.DEBIT, value: 10, payerName: 'Maria Souza' });
    assert.equal(result.status, 'approved');
    assert.ok(result.transaction_data[0].payment_id > 0);
    assert.ok(notices.includes('Transacao aprovada'));
  } finally {
    tef.close();
  }
});
