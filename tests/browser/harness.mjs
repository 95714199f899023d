// Browser test environment: a temporary install tree copied from the staged
// one (service on a free port, stand-in TEF library with test settings), the
// back office serving the demo page and issuing tokens, and headless Debian
// Chromium driven by playwright-core. Every test gets a fresh environment.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(here, '../..');
const BUILD_DIR = process.env.LUMORA_BINARY_DIR || path.join(SOURCE_DIR, 'build');
const STAGE_DIR = process.env.LUMORA_STAGE_DIR || path.join(BUILD_DIR, 'stage');
export const SCREENSHOT_DIR = process.env.LUMORA_SCREENSHOT_DIR || path.join(BUILD_DIR, 'browser-screenshots');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const SKIP = 77;   // CTest's SKIP_RETURN_CODE for these tests

// The only reason to skip: no browser on this machine. Everything else that
// is missing is a failure.
if (!fs.existsSync(CHROMIUM)) {
  console.log(`SKIPPED: ${CHROMIUM} not found; install Debian's chromium (scripts/packages.txt) to run the browser tests.`);
  process.exit(SKIP);
}

// playwright-core states the Node.js it needs (engines.node, ">=20"): on an
// older Node.js these tests cannot run, which says nothing of the service.
try {
  const pkg = JSON.parse(fs.readFileSync(path.join(here, 'node_modules/playwright-core/package.json'), 'utf8'));
  const needed = /(\d+)/.exec((pkg.engines && pkg.engines.node) || '');
  const running = Number(process.versions.node.split('.')[0]);
  if (needed && running < Number(needed[1])) {
    console.log(`SKIPPED: playwright-core needs Node.js ${needed[1]} or later; this machine runs ${process.versions.node}.`);
    process.exit(SKIP);
  }
} catch {
  // Not installed: reported as a failure below.
}

const requireDeps = createRequire(path.join(here, 'package.json'));
let playwright;
try {
  playwright = requireDeps('playwright-core');
} catch {
  console.error('playwright-core is not installed: run tests/browser/setup.sh (CTest fixture browser_deps).');
  process.exit(1);
}
export const qrcodeGenerator = requireDeps('qrcode-generator');


// Flags that keep Chromium off the network and out of the machine's state;
// the development certificate is accepted in tests only.
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--ignore-certificate-errors',
];

// Settings of the stand-in library for the tests: quick polls, a PIX wait long
// enough to look at the QR code, a slow host long enough to press Cancel.
const SIM_SETTINGS = { PollDelayMs: '100', PixPolls: '30', SlowPolls: '80' };

function freeTcpPort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

async function waitFor(what, probe, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(50);
  }
}

function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port }, () => {
      s.destroy();
      resolve(true);
    });
    s.on('error', () => resolve(false));
  });
}

function setIniValues(text, values) {
  let out = text;
  for (const [key, value] of Object.entries(values)) {
    const re = new RegExp(`^${key}=.*$`, 'm');
    out = re.test(out) ? out.replace(re, `${key}=${value}`) : out.replace(/^\[Simulator\]\s*$/m, `[Simulator]\n${key}=${value}`);
  }
  return out;
}

function copyTree(tree) {
  const need = (p) => {
    const full = path.join(STAGE_DIR, p);
    if (!fs.existsSync(full)) throw new Error(`${full} is missing: build the staged tree first (scripts/build.sh)`);
    return full;
  };
  fs.copyFileSync(need('SvcLumoraSiTef'), path.join(tree, 'SvcLumoraSiTef'));
  fs.chmodSync(path.join(tree, 'SvcLumoraSiTef'), 0o755);
  fs.cpSync(need('Certificado'), path.join(tree, 'Certificado'), { recursive: true });
  for (const dir of ['dll', 'Log', 'TEF']) fs.mkdirSync(path.join(tree, dir), { recursive: true });
  fs.copyFileSync(need('dll/CliSiTef32I.dll'), path.join(tree, 'dll/CliSiTef32I.dll'));
  const sim = fs.readFileSync(need('dll/CliSiTefSim.ini'), 'utf8');
  fs.writeFileSync(path.join(tree, 'dll/CliSiTefSim.ini'), setIniValues(sim, SIM_SETTINGS));
  for (const f of ['SumatraPDF.exe', 'libmupdf.dll']) {
    if (fs.existsSync(path.join(STAGE_DIR, f))) {
      fs.copyFileSync(path.join(STAGE_DIR, f), path.join(tree, f));
      fs.chmodSync(path.join(tree, f), 0o755);
    }
  }
}

function startProcess(exe, args, logFile, env = {}) {
  const out = fs.openSync(logFile, 'a');
  const child = spawn(exe, args, { stdio: ['ignore', out, out], env: { ...process.env, ...env } });
  fs.closeSync(out);
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  let timer;
  const done = await Promise.race([child.exited, new Promise((r) => { timer = setTimeout(r, 10000, null); })]);
  clearTimeout(timer);
  if (!done) {
    child.kill('SIGKILL');
    await child.exited;
  }
}

function readLogs(dir) {
  let text = '';
  if (!fs.existsSync(dir)) return text;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) text += readLogs(p);
    else if (e.name.endsWith('.log')) text += `--- ${p}\n${fs.readFileSync(p, 'latin1')}\n`;
  }
  return text;
}

// Runs body(env) in a fresh environment and tears it down; on failure the
// page's last state is saved as NAME-failure.png and the logs are printed.
export async function withEnvironment(name, body) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'lumora-browser-')) + '/';
  const env = { tree, name, consoleLines: [] };
  let service;
  let backoffice;
  let browser;
  try {
    copyTree(tree);
    env.servicePort = await freeTcpPort();
    const ready = path.join(tree, 'backoffice.port');
    backoffice = startProcess(path.join(BUILD_DIR, 'bin/lumora-backoffice'), [
      '--port', '0', '--ready-file', ready, '--data', path.join(tree, 'backoffice-data'),
      '--cert', path.join(tree, 'Certificado/server_cert.pem'), '--key', path.join(tree, 'Certificado/server_key.pem'),
      '--static', path.join(SOURCE_DIR, 'tools/demo-pos'),
    ], path.join(tree, 'backoffice.out'));
    env.backofficePort = Number(await waitFor('the back office', () => {
      if (backoffice.exitCode !== null) throw new Error(`the back office exited with ${backoffice.exitCode}`);
      return fs.existsSync(ready) && fs.readFileSync(ready, 'utf8').trim();
    }));

    fs.writeFileSync(path.join(tree, 'SvcLumoraSiTef.ini'),
      `[sitef]\r\nserver_port=${env.servicePort}\r\nprinter=\r\npdv_number=1\r\nqrcode_on_pinpad=0\r\n` +
      // the demo page's origins, as run.sh lists them
      `allowed_origins=https://localhost:${env.backofficePort},https://127.0.0.1:${env.backofficePort}\r\n` +
      // The back office serves the development certificate.
      `sales_api_ca_file=Certificado/ca_cert.pem\r\n`);
    service = startProcess(path.join(tree, 'SvcLumoraSiTef'), [], path.join(tree, 'service.out'), { CLISITEF_SIM_HOME: tree });
    await waitFor('the service to listen', async () => {
      if (service.exitCode !== null) throw new Error(`the service exited with ${service.exitCode}`);
      return canConnect(env.servicePort);
    });

    browser = await playwright.chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1440, height: 1100 }, locale: 'pt-BR', timezoneId: process.env.TZ || undefined });
    // Every WebSocket the page opens is kept in window.__lumoraSockets, so a
    // test can take the connection away as a network failure would.
    await context.addInitScript(() => {
      const Native = window.WebSocket;
      window.__lumoraSockets = [];
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          window.__lumoraSockets.push(this);
        }
      };
    });
    const page = await context.newPage();
    page.setDefaultTimeout(30000);
    page.on('console', (m) => env.consoleLines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => env.consoleLines.push(`pageerror: ${e.message}`));
    env.page = page;
    env.url = `https://localhost:${env.backofficePort}/?service=wss://localhost:${env.servicePort}`;
    env.screenshot = (file) => page.screenshot({ path: path.join(SCREENSHOT_DIR, file), fullPage: true });
    await page.goto(env.url);
    await page.locator('#connection.on').waitFor();
    await body(env);
  } catch (e) {
    if (env.page) await env.page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}-failure.png`), fullPage: true }).catch(() => {});
    console.error(`--- browser console\n${env.consoleLines.join('\n')}`);
    console.error(readLogs(tree));
    for (const f of ['service.out', 'backoffice.out']) {
      const p = path.join(tree, f);
      if (fs.existsSync(p)) console.error(`--- ${f}\n${fs.readFileSync(p, 'utf8')}`);
    }
    throw e;
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopProcess(service);
    await stopProcess(backoffice);
    if (!process.env.LUMORA_KEEP_TREE) fs.rmSync(tree, { recursive: true, force: true });
  }
}

// Fills the sale and presses a payment button.
export async function startPayment(page, button, { amount, installments } = {}) {
  if (amount !== undefined) await page.fill('#amount', amount);
  if (installments !== undefined) await page.fill('#installments', installments);
  await page.click(`button.pay[data-op="${button}"]`);
}

// Waits for the result badge and returns its text.
export async function resultBadge(page) {
  const badge = page.locator('#result-badge');
  await badge.waitFor();
  await page.locator('button.pay[data-op="debit"]:enabled').waitFor();   // the operation has ended
  return badge.textContent();
}

export function field(page, name) {
  return page.locator(`#result-entries dd[data-field="${name}"]`).first();
}

// Messages of the page's log, oldest first, as parsed objects with direction.
export async function loggedMessages(page) {
  const items = await page.locator('#log li').evaluateAll((lis) => lis.map((li) => ({
    dir: li.classList.contains('out') ? 'out' : 'in',
    text: li.querySelector('code').textContent,
  })));
  return items.reverse().map((i) => {
    try {
      return { dir: i.dir, ...JSON.parse(i.text) };
    } catch {
      return { dir: i.dir, raw: i.text };
    }
  });
}

// Closes the page's open WebSocket(s) to the service; returns how many.
export function dropServiceConnection(page) {
  return page.evaluate(() => {
    const open = window.__lumoraSockets.filter((ws) => ws.readyState === WebSocket.OPEN);
    for (const ws of open) ws.close();
    return open.length;
  });
}

// Asks the back office (GET/POST /control/...) from the page's origin.
export function backOffice(page, method, path, body) {
  return page.evaluate(async ([m, p, b]) => {
    const r = await fetch(p, { method: m, headers: { 'Content-Type': 'application/json' }, body: b === undefined ? undefined : JSON.stringify(b) });
    return r.json();
  }, [method, path, body]);
}
