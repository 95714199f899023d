// A point of sale in Node.js on the service's JavaScript client: a session, a
// credit payment in three instalments, a PIX payment, a declined payment, the
// cancellation of the credit payment by its NSU and a reprint of the last
// receipt. Every prompt of the TEF library is answered by the rules in
// `answers` below, as a cashier would.
//
//   npm install ws        # the WebSocket of Node.js programs
//   NODE_EXTRA_CA_CERTS=build/stage/Certificado/ca_cert.pem \
//   LUMORA_SERVICE_URL=wss://localhost:8443 LUMORA_TOKEN_URL=https://localhost:8444/token \
//   node examples/node-pos.mjs
//
// Node.js reads no CA from the system store: NODE_EXTRA_CA_CERTS names the
// installation's CA for both the WebSocket and fetch.
// The amounts use the stand-in TEF library's rules: cents ,51 are declined.
// Exits 0 when every operation ended as expected, 1 otherwise.
import { createRequire } from 'node:module';
import { LumoraTefClient, Operations } from '../clients/js/lumora-tef.js';

// The `ws` package, found like any package (or through NODE_PATH).
const WebSocket = createRequire(import.meta.url)('ws');

// `ws` sends no Origin header and no pings by itself. The service sends no
// pings either: ping every 20 s (LUMORA_PING_SECONDS) so that a dead
// connection is noticed.
const pingMs = 1000 * Number(process.env.LUMORA_PING_SECONDS || 20);
class TillWebSocket extends WebSocket {
  constructor(url) {
    super(url);
    const pinger = setInterval(() => { if (this.readyState === WebSocket.OPEN) this.ping(); }, pingMs);
    this.on('close', () => clearInterval(pinger));
  }
}

const serviceUrl = process.env.LUMORA_SERVICE_URL || 'wss://localhost:8443';
const tokenUrl = process.env.LUMORA_TOKEN_URL || 'https://localhost:8444/token';

// How the cashier answers: menu options by what they contain, fields by
// their code.
const answers = {
  menu: ['Estabelecimento', 'Magnetico', 'Credito', 'Ultimo'],
  fields: { 505: '3' },   // 505: number of instalments
};

function log(...parts) {
  console.log(new Date().toISOString().slice(11, 23), ...parts);
}

const tef = new LumoraTefClient(serviceUrl, {
  WebSocket: TillWebSocket,
  handlers: {
    onMessage: (text) => { if (text) log('  display:', text); },
    onMenu: (menu) => {
      const choice = menu.options.find((o) => answers.menu.some((word) => o.includes(word))) || menu.options[0];
      log('  menu:', menu.title, '->', choice);
      return choice;
    },
    onCollect: (field) => {
      const value = answers.fields[field.field_type] ?? '1';
      log('  field:', field.title, '->', value);
      return value;
    },
    onQuestion: (q) => { log('  question:', q.message, '-> Sim'); return 'Sim'; },
    onConfirmation: (c) => { log('  confirmation:', c.message, '-> Ok'); },
    onQrCode: (data) => log('  PIX QR code:', `${data.slice(0, 40)}...`),
    onError: (text) => log('  error during the operation:', text),
  },
});

function describe(result) {
  if (result.status === 'approved') {
    const [entry] = result.transaction_data;
    return `approved: ${entry.operation} NSU ${entry.nsu_code ?? '-'} payment id ${entry.payment_id}`;
  }
  const r = result.reason || {};
  return `${result.status}: ${r.category}${r.code !== undefined ? ` (${r.code})` : ''} ${r.text || ''}`.trim();
}

function expect(what, result, check) {
  const ok = check(result);
  log(ok ? 'ok  ' : 'FAIL', what, '-', describe(result));
  if (!ok) process.exitCode = 1;
  return result;
}

try {
  await tef.connect();
  const response = await fetch(tokenUrl);
  if (!response.ok) throw new Error(`no session token: ${tokenUrl} answered ${response.status}`);
  const { token } = await response.json();
  const session = await tef.startSession(token);
  log('session', session.session_uuid, 'terminal', session.terminal_number);

  const credit = expect('credit, 3 instalments', await tef.pay({
    operation: Operations.CREDIT, value: 150.0, installments: 3, payerName: 'Maria Souza',
  }), (r) => r.status === 'approved' && r.transaction_data[0].number_of_installments === 3);

  expect('PIX', await tef.pay({ operation: Operations.PIX, value: 25.9, payerName: 'Maria Souza' }),
    (r) => r.status === 'approved' && r.transaction_data[0].operation === 'pix');

  expect('declined debit', await tef.pay({ operation: Operations.DEBIT, value: 10.51, payerName: 'Maria Souza' }),
    (r) => r.status !== 'approved' && r.reason?.category === 'declined' && r.reason.code === 51);

  const paid = credit.transaction_data?.[0];
  if (paid) {
    expect('cancellation by NSU', await tef.cancelPayment({
      nsu: paid.nsu_code, date: new Date(), value: paid.transaction_value,
    }), (r) => r.status === 'approved' && r.transaction_data[0].canceled_nsu === paid.nsu_code);
  }

  expect('reprint of the last receipt', await tef.reprint({ operation: Operations.REPRINT_LAST }),
    (r) => r.status === 'approved' && r.transaction_data[0].receipt.length > 0);

  await tef.finishSession();
} catch (e) {
  log('FAIL', e.code || '', e.message);
  process.exitCode = 1;
} finally {
  tef.close();   // close code 1000
}
