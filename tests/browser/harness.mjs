// Browser test environment: a temporary install tree copied from the staged
// one (service on a free port, stand-in TEF library with test settings), the
// back office serving the demo page and issuing tokens, and headless Debian
// Chromium driven by playwright-core. Every test gets a fresh environment.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { BUILD_DIR, SOURCE_DIR, startServices } from './service-env.mjs';

export { SOURCE_DIR };
const here = path.dirname(fileURLToPath(import.meta.url));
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


// With LUMORA_PROTOCOL_TRACE_DIR set (CTest sets it), every text message the
// page sends to the service or gets from it is appended to a trace file
// there, one JSON line each, for the protocol check against docs/schema/
// (tests/protocol/).
function traceSocket(name, servicePort, ws) {
  const dir = process.env.LUMORA_PROTOCOL_TRACE_DIR;
  if (!dir || new URL(ws.url()).port !== String(servicePort)) return;
  const file = path.join(dir, `browser-${process.pid}.jsonl`);
  const write = (direction, payload) => {
    if (typeof payload !== 'string') return;   // the page sends text only; a binary frame is no message
    fs.appendFileSync(file, JSON.stringify({ dir: direction, source: `browser ${name}`, text: payload }) + '\n');
  };
  ws.on('framesent', (frame) => write('out', frame.payload));
  ws.on('framereceived', (frame) => write('in', frame.payload));
}

// Runs body(env) in a fresh environment and tears it down; on failure the
// page's last state is saved as NAME-failure.png and the logs are printed.
export async function withEnvironment(name, body) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const services = await startServices('browser');
  const env = { ...services, name, consoleLines: [] };
  let browser;
  try {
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
    page.on('websocket', (ws) => traceSocket(name, env.servicePort, ws));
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
    console.error(services.report());
    throw e;
  } finally {
    if (browser) await browser.close().catch(() => {});
    await services.stop();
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
