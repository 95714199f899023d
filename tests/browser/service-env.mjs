// The service environment of the Node tests (browser tests and the client
// matrix): a temporary install tree copied from the staged one (service on a
// free port, stand-in TEF library with test settings) and the back office
// serving the demo page, issuing tokens and taking registrations.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(here, '../..');
export const BUILD_DIR = process.env.LUMORA_BINARY_DIR || path.join(SOURCE_DIR, 'build');
const STAGE_DIR = process.env.LUMORA_STAGE_DIR || path.join(BUILD_DIR, 'stage');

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

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function waitFor(what, probe, timeoutMs = 20000) {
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

export function readLogs(dir) {
  let text = '';
  if (!fs.existsSync(dir)) return text;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) text += readLogs(p);
    else if (e.name.endsWith('.log')) text += `--- ${p}\n${fs.readFileSync(p, 'latin1')}\n`;
  }
  return text;
}

// Starts the back office and the service in a new tree; the environment
// { tree, servicePort, backofficePort, caFile, stop() }. The service admits
// the origins of the back office's pages.
export async function startServices(name) {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), `lumora-${name}-`)) + '/';
  const env = { tree, caFile: path.join(tree, 'Certificado/ca_cert.pem') };
  let service;
  let backoffice;
  env.stop = async () => {
    await stopProcess(service);
    await stopProcess(backoffice);
    if (!process.env.LUMORA_KEEP_TREE) fs.rmSync(tree, { recursive: true, force: true });
  };
  // What went wrong, for a failing test: the tree's logs and the outputs.
  env.report = () => {
    let text = readLogs(tree);
    for (const f of ['service.out', 'backoffice.out']) {
      const p = path.join(tree, f);
      if (fs.existsSync(p)) text += `--- ${f}\n${fs.readFileSync(p, 'utf8')}\n`;
    }
    return text;
  };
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
  } catch (e) {
    console.error(env.report());
    await env.stop();
    throw e;
  }
  return env;
}
