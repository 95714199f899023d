// The demo point of sale: one page that takes payments through the Lumora TEF
// service with the JS client. The session token comes from the back office
// that serves this page (GET /token), as a real back end would issue it.
import { LumoraTefClient, LumoraTefError, Operations, newRequestId, parseAmount } from './lumora-tef.js';
import qrcode from './vendor/qrcode.mjs';
import { samplePdf } from './sample-pdf.js';

const params = new URLSearchParams(location.search);
const serviceUrl = params.get('service') || `wss://${location.hostname || 'localhost'}:8443`;
const PAYMENTS_KEY = 'lumora-demo-pos-payments';
// The running operation's request id, kept until its outcome is shown, so
// that a reloaded page can still ask what became of it.
const PENDING_KEY = 'lumora-demo-pos-pending';
const MAX_LOG = 400;

const $ = (id) => document.getElementById(id);
let client = null;
let busy = false;
let prefill = {};          // field code -> value offered in the next "collect"
let canCancel = false;     // the service's last "can_cancel"
let promptOpen = false;
let recoveryNotice = false; // the display shows the recovery's progress

// ---- small DOM helpers ---------------------------------------------------

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

const money = (v) => Number(v).toLocaleString('pt-BR', { style: 'currency', currency: 'BRL' });
const localDateTime = (iso) => (iso ? new Date(iso).toLocaleString('pt-BR') : '');

function setConnection(text, state) {
  const c = $('connection');
  c.textContent = text;
  c.className = `pill ${state}`;
  $('reconnect').hidden = state !== 'off';
}

// ---- message log ---------------------------------------------------------

// The log shows what was typed, except card numbers and security codes.
let lastCollect = null;

function maskedAnswer(text, msg) {
  if (!lastCollect || !msg || msg.type !== 'collect' || typeof msg.response !== 'string' || msg.response === '') return text;
  const secret = lastCollect.field_operation === 'segurança' || lastCollect.field_type === 514;
  const card = lastCollect.field_type === 512;
  if (!secret && !card) return text;
  const shown = card ? '*'.repeat(Math.max(0, msg.response.length - 4)) + msg.response.slice(-4) : '*'.repeat(msg.response.length);
  return JSON.stringify({ ...msg, response: shown }) + '  (mascarado no registro)';
}

function logTraffic(direction, text, msg) {
  if (direction === 'in' && msg && msg.type === 'collect') lastCollect = msg;
  if (direction === 'out') text = maskedAnswer(text, msg);
  const time = new Date().toLocaleTimeString('pt-BR', { hour12: false }) + '.' + String(Date.now() % 1000).padStart(3, '0');
  const kind = msg && typeof msg === 'object' ? (direction === 'out' ? msg.route : msg.type) : '?';
  const item = el('li', { class: direction, 'data-type': msg && msg.type ? msg.type : '', 'data-route': msg && msg.route ? msg.route : '' },
    el('span', { class: 'when', text: time }),
    el('span', { class: 'dir', text: direction === 'out' ? '→ serviço' : '← serviço' }),
    el('span', { class: 'kind', text: kind || '' }),
    el('code', { text }));
  const log = $('log');
  log.prepend(item);
  while (log.children.length > MAX_LOG) log.lastChild.remove();
}

// ---- prompts ---------------------------------------------------------------

// Shows one prompt; resolves with the answer. When the service replaces the
// prompt (its own time-out), the signal closes it.
function showPrompt(kind, heading, build, ctx, isError = false) {
  return new Promise((resolve) => {
    const box = $('prompt');
    box.replaceChildren();
    box.hidden = false;
    box.dataset.kind = kind;
    box.className = isError ? 'error' : '';
    promptOpen = true;
    refreshCancel();
    const done = (value) => {
      box.hidden = true;
      box.replaceChildren();
      promptOpen = false;
      refreshCancel();
      resolve(value);
    };
    box.append(el('h3', { class: 'prompt-title', text: heading }));
    build(box, done);
    if (ctx && ctx.signal) ctx.signal.addEventListener('abort', () => done(null), { once: true });
    const first = box.querySelector('input, button');
    if (first) first.focus();
  });
}

function onMenu(msg, ctx) {
  return showPrompt('menu', msg.title || 'Selecione uma opção', (box, done) => {
    const list = el('div', { class: 'menu-options' });
    msg.options.forEach((option) => {
      const colon = option.indexOf(':');
      const label = colon >= 0 ? option.slice(colon + 1) : option;
      list.append(el('button', { type: 'button', class: 'option', 'data-option': option, onclick: () => done(option) },
        colon >= 0 ? el('span', { class: 'code', text: option.slice(0, colon) }) : null, label));
    });
    box.append(list, el('div', { class: 'actions' },
      el('button', { type: 'button', text: 'Voltar', onclick: () => done({ back: true }) }),
      el('button', { type: 'button', class: 'danger', text: 'Cancelar', onclick: () => done(null) })));
  }, ctx);
}

const FIELD_KINDS = { string: 'texto', currency: 'valor', cmc7: 'CMC-7', barcode: 'código de barras', 'segurança': 'código de segurança' };

function onCollect(msg, ctx) {
  const min = Number(msg.minimum_size) || 0;
  const max = Number(msg.maximum_size) || 0;
  return showPrompt('collect', msg.title || 'Informe o dado', (box, done) => {
    const input = el('input', {
      id: 'collect-input',
      type: msg.field_operation === 'segurança' ? 'password' : 'text',
      inputmode: msg.field_operation === 'currency' ? 'decimal' : undefined,
      maxlength: max > 0 ? String(max) : undefined,
      minlength: min > 0 ? String(min) : undefined,
      autocomplete: 'off',
      'data-field-type': String(msg.field_type),
    });
    if (prefill[msg.field_type] !== undefined) input.value = prefill[msg.field_type];
    const sizes = max > 0 ? (min === max ? `${max} caracteres` : `de ${min} a ${max} caracteres`) : `mínimo ${min}`;
    const info = el('div', { class: 'field-info', text: `Campo ${msg.field_type} · ${FIELD_KINDS[msg.field_operation] || msg.field_operation} · ${sizes}` });
    const problem = el('div', { class: 'field-problem' });
    const form = el('form', {
      onsubmit: (ev) => {
        ev.preventDefault();
        const v = input.value;
        if (v.length < min || (max > 0 && v.length > max)) {
          problem.textContent = `Informe ${sizes}.`;
          return;
        }
        done(v);
      },
    }, input, el('button', { type: 'submit', text: 'Confirmar' }));
    box.append(info, form, problem, el('div', { class: 'actions' },
      el('button', { type: 'button', text: 'Voltar', onclick: () => done({ back: true }) }),
      el('button', { type: 'button', class: 'danger', text: 'Cancelar', onclick: () => done(null) })));
  }, ctx);
}

function onQuestion(msg, ctx) {
  return showPrompt('question', msg.message, (box, done) => {
    const actions = el('div', { class: 'actions' });
    for (const option of msg.options || ['Sim', 'Não']) {
      actions.append(el('button', { type: 'button', text: option, onclick: () => done(option) }));
    }
    box.append(actions);
  }, ctx);
}

// The service waits for this answer even when it lists no options (errors
// and declines), so there is always an OK button.
function onConfirmation(msg, ctx) {
  const isError = !msg.options || msg.options.length === 0;
  return showPrompt('confirmation', msg.message, (box, done) => {
    box.append(el('div', { class: 'actions' }, el('button', { type: 'button', text: 'OK', onclick: () => done(true) })));
  }, ctx, isError);
}

function onMessage(text) {
  $('display').textContent = text || '';
}

function onQrCode(data) {
  const qr = qrcode(0, 'M');
  qr.addData(data);
  qr.make();
  const count = qr.getModuleCount();
  const cell = 5;
  const margin = 4;
  const size = (count + 2 * margin) * cell;
  const canvas = $('qr-canvas');
  canvas.width = size;
  canvas.height = size;
  canvas.dataset.payload = data;
  canvas.dataset.modules = String(count);
  canvas.dataset.cell = String(cell);
  canvas.dataset.margin = String(margin);
  const g = canvas.getContext('2d');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, size, size);
  g.fillStyle = '#000';
  for (let r = 0; r < count; r++) {
    for (let c = 0; c < count; c++) {
      if (qr.isDark(r, c)) g.fillRect((c + margin) * cell, (r + margin) * cell, cell, cell);
    }
  }
  $('qr').hidden = false;
}

// The Cancel button shows the service's "can_cancel". While a prompt waits,
// the prompt's own buttons answer it, so the button rests.

function refreshCancel() {
  const b = $('cancel');
  b.disabled = !canCancel || promptOpen;
  b.dataset.canCancel = String(canCancel);
  $('cancel-state').textContent = promptOpen && canCancel ? 'responda à pergunta acima'
    : canCancel ? 'cancelamento permitido' : 'cancelamento não permitido agora';
}

function onCanCancel(allowed) {
  canCancel = allowed;
  refreshCancel();
}

function onReceipt(copy, lines) {
  const box = $('result-entries');
  $('result').hidden = false;
  box.append(el('h4', { text: `Comprovante (${copy}ª via)` }), el('pre', { class: 'receipt', text: (lines || []).join('\n') }));
}

// ---- results -----------------------------------------------------------------

const STATUS = { approved: 'Aprovada', canceled: 'Cancelada', unauthorized: 'Não autorizada' };
const OPERATION = { debit: 'Débito', credit: 'Crédito', pix: 'PIX', cancellation: 'Cancelamento', reprint: 'Reimpressão' };
const FIELDS = [
  ['operation', 'Operação', (v) => OPERATION[v] || v],
  ['sale_id', 'Venda'],
  ['transaction_value', 'Valor', money],
  ['number_of_installments', 'Parcelas'],
  ['card_number', 'Cartão'],
  ['operator', 'Rede'],
  ['canceled_nsu', 'NSU cancelado'],
  ['payer_name', 'Pagador'],
  ['institution', 'Instituição'],
  ['payment_method_code', 'Modalidade'],
  ['payment_method_description', 'Descrição'],
  ['nsu_code', 'NSU'],
  ['authorization_code', 'Autorização'],
  ['establishment_code', 'Estabelecimento'],
  ['transaction_date_time', 'Data e hora', localDateTime],
  ['gateway', 'Gateway'],
  ['hash', 'Hash'],
  ['payment_id', 'Pagamento nº'],
  ['company_id', 'Empresa'],
];

function showStatus(text, state, detail) {
  $('result').hidden = false;
  $('result-status').replaceChildren(el('span', { class: `pill ${state}`, id: 'result-badge', text }), el('span', { class: 'result-message', text: detail || '' }));
}

// Why an operation failed, in the words a cashier reads.
const REASONS = {
  declined: 'Negada pelo autorizador',
  communication: 'Sem comunicação com o servidor TEF',
  library: 'Falha da biblioteca TEF',
  canceled_by_operator: 'Cancelada pelo operador',
  canceled_by_front_end: 'Cancelada pelo caixa',
  timeout: 'Tempo esgotado aguardando resposta',
  sales_api: 'Venda não registrada na API de vendas',
  confirmation: 'A biblioteca TEF não confirmou a transação',
  journal: 'O diário de operações não pôde ser gravado; transação desfeita',
};

function reasonText(reason) {
  const parts = [REASONS[reason.category] || reason.category];
  if (reason.code !== undefined) parts.push(`(${reason.code})`);
  if (reason.text) parts.push(`: ${reason.text}`);
  return parts.join(' ').replace(' :', ':');
}

function showResult(outcome) {
  showStatus(STATUS[outcome.status] || outcome.status, outcome.status === 'approved' ? 'on' : 'off', outcome.message);
  const box = $('result-entries');
  box.replaceChildren();
  if (outcome.reason) box.append(el('p', { class: 'result-reason', id: 'result-reason', text: reasonText(outcome.reason) }));
  for (const entry of outcome.transaction_data || []) {
    const dl = el('dl', { class: 'entry' });
    for (const [key, label, fmt] of FIELDS) {
      if (entry[key] === undefined) continue;
      dl.append(el('dt', { text: label }), el('dd', { 'data-field': key, text: fmt ? fmt(entry[key]) : String(entry[key]) }));
    }
    box.append(dl);
    for (const copy of entry.receipt || []) {
      box.append(el('h4', { text: `Comprovante ${copy.copy_number}ª via` }), el('pre', { class: 'receipt', text: (copy.data || []).join('\n') }));
    }
  }
}

// A result learnt from the service after the connection was lost says so:
// the cashier saw none of the operation's last steps.
function showRecovered(recovery) {
  $('result-entries').prepend(el('p', {
    class: 'result-recovered', id: 'result-recovered',
    text: `Resultado recuperado após a queda da conexão (estado ${recovery.state}, etapa ${recovery.step}).`,
  }));
}

// What an operation whose connection was lost became, when it is not a result.
const RECOVERY_BADGE = {
  interrupted: 'Interrompida', expired: 'Não guardada', unknown: 'Não iniciada', failed: 'Erro', recovery: 'Resultado desconhecido',
};

function showError(e) {
  const text = e instanceof LumoraTefError ? e.message : `Erro: ${e.message || e}`;
  const badge = e instanceof LumoraTefError && RECOVERY_BADGE[e.code];
  showStatus(badge || 'Erro', 'off', text);
  $('result-entries').replaceChildren();
  if (badge) $('result-entries').append(el('p', { class: 'result-reason', id: 'result-request-id', text: `Operação ${e.requestId}` }));
}

// ---- approved payments (kept in this browser) --------------------------------

function loadPayments() {
  try {
    return JSON.parse(localStorage.getItem(PAYMENTS_KEY)) || [];
  } catch {
    return [];
  }
}

function savePayments(list) {
  localStorage.setItem(PAYMENTS_KEY, JSON.stringify(list.slice(-50)));
}

function rememberOutcome(outcome) {
  if (outcome.status !== 'approved') return;
  const list = loadPayments();
  for (const e of outcome.transaction_data || []) {
    if (['debit', 'credit', 'pix'].includes(e.operation)) {
      list.push({ operation: e.operation, value: e.transaction_value, nsu: e.nsu_code, when: e.transaction_date_time, installments: e.number_of_installments, canceled: false });
    } else if (e.operation === 'cancellation') {
      for (const p of list) if (p.nsu === e.canceled_nsu) p.canceled = true;
    }
  }
  savePayments(list);
  renderPayments();
}

function renderPayments() {
  const list = loadPayments();
  const body = $('payments-body');
  body.replaceChildren();
  $('payments-empty').hidden = list.length > 0;
  list.slice().reverse().forEach((p) => {
    const actions = el('td', { class: 'row-actions' });
    if (p.canceled) actions.append(el('span', { class: 'muted', text: 'Cancelado' }));
    else actions.append(el('button', { type: 'button', class: 'small danger busy-off', text: 'Cancelar', onclick: () => cancelPayment(p) }));
    actions.append(el('button', { type: 'button', class: 'small busy-off', text: 'Reimprimir', onclick: () => reprintPayment(p) }));
    body.append(el('tr', { 'data-nsu': p.nsu },
      el('td', { text: localDateTime(p.when) }),
      el('td', { text: OPERATION[p.operation] || p.operation }),
      el('td', { text: money(p.value) }),
      el('td', { text: p.nsu }),
      actions));
  });
  setBusy(busy);
}

// ---- session and operations ---------------------------------------------------

async function fetchToken() {
  const res = await fetch('/token', { cache: 'no-store' });
  if (!res.ok) throw new Error(`o back office respondeu ${res.status} a /token`);
  const { token } = await res.json();
  return token;
}

function showSession(s) {
  setConnection(`Sessão aberta · loja ${s.store_code} · terminal ${s.terminal_number}`, 'on');
}

async function openSession() {
  setConnection('Abrindo sessão…', 'wait');
  const s = await client.startSession(await fetchToken());
  showSession(s);
  return s;
}

// A session lasts 30 minutes and is not renewed by use: open a new one and
// try once more when the service says it is gone.
async function withSession(call) {
  try {
    return await call();
  } catch (e) {
    if (e instanceof LumoraTefError && (e.message === 'Sessão expirada.' || e.message === 'Sessão inválida.' || e.code === 'no-session')) {
      await openSession();
      return call();
    }
    throw e;
  }
}

function setBusy(value) {
  busy = value;
  document.querySelectorAll('button.pay, #reprint-last, #maintenance button, .busy-off').forEach((b) => { b.disabled = value; });
}

function loadPending() {
  try {
    return JSON.parse(localStorage.getItem(PENDING_KEY));
  } catch {
    return null;
  }
}

// start(requestId) begins the operation with that id; a retry after a
// refused session keeps it (nothing started under it).
async function runOperation(title, start) {
  if (busy || !client) return;
  setBusy(true);
  const requestId = newRequestId();
  localStorage.setItem(PENDING_KEY, JSON.stringify({ requestId, title, sessionUuid: client.sessionUuid }));
  $('op-title').textContent = title;
  $('op-title').className = '';
  $('display').textContent = '';
  $('qr').hidden = true;
  $('result').hidden = true;
  $('result-entries').replaceChildren();
  onCanCancel(false);
  let settled = true;
  try {
    const outcome = await withSession(() => start(requestId));
    showResult(outcome);
    if (outcome.recovery) showRecovered(outcome.recovery);
    rememberOutcome(outcome);
  } catch (e) {
    showError(e);
    // Still worth asking later: the service may know more than this page.
    settled = !(e instanceof LumoraTefError && ['recovery', 'closed', 'timeout'].includes(e.code));
  } finally {
    if (settled) localStorage.removeItem(PENDING_KEY);
    if (recoveryNotice) onMessage('');
    recoveryNotice = false;
    if (client.connected && client.session) showSession(client.session);
    prefill = {};
    $('prompt').hidden = true;
    $('qr').hidden = true;
    $('op-title').textContent = `${title} — concluída.`;
    $('op-title').className = 'muted';
    onCanCancel(false);
    setBusy(false);
  }
}

function saleArgs() {
  const value = parseAmount($('amount').value);
  if (!Number.isFinite(value) || value <= 0) throw new LumoraTefError('invalid', 'Informe um valor válido, por exemplo 10,00.');
  const inst = $('installments').value.trim();
  const sale = $('sale-id').value.trim();
  return { value, installments: inst === '' ? undefined : Number(inst), saleId: sale === '' ? undefined : Number(sale), payerName: $('payer').value };
}

const PAYMENTS = {
  debit: ['Pagamento no débito', Operations.DEBIT, false],
  credit: ['Pagamento no crédito', Operations.CREDIT, true],
  pix: ['Pagamento com PIX', Operations.PIX, false],
  choose: ['Pagamento (cliente escolhe)', Operations.PAYMENT, true],
};

function pay(kind) {
  const [title, operation, withInstallments] = PAYMENTS[kind];
  runOperation(title, (requestId) => {
    const args = saleArgs();
    if (!withInstallments) delete args.installments;
    return client.pay({ operation, ...args, requestId });
  });
}

function cancelPayment(p) {
  runOperation(`Cancelamento do pagamento NSU ${p.nsu}`, (requestId) =>
    client.cancelPayment({ nsu: p.nsu, date: new Date(p.when), value: p.value, requestId }));
}

function reprintPayment(p) {
  runOperation(`Reimpressão do comprovante NSU ${p.nsu}`, (requestId) => {
    prefill = { 516: p.nsu };   // the library asks for the NSU: offer it
    return client.reprint({ operation: Operations.REPRINT_BY_NSU, requestId });
  });
}

async function maintenance(title, call) {
  if (busy || !client) return;
  const out = $('maintenance-out');
  out.textContent = `${title}…`;
  setBusy(true);
  try {
    out.textContent = await call();
    out.className = 'maint-out';
  } catch (e) {
    out.textContent = `${title}: ${e.message}`;
    out.className = 'maint-out error';
  } finally {
    setBusy(false);
  }
}

// ---- start ---------------------------------------------------------------------

async function connect() {
  if (client) client.handlers.onClose = null;
  client = new LumoraTefClient(serviceUrl, {
    // A session that expired while a lost operation's outcome is asked for.
    getToken: fetchToken,
    handlers: {
      onMenu, onCollect, onQuestion, onConfirmation, onMessage, onQrCode, onCanCancel, onReceipt,
      // A failed registration with the sales API is reported mid-operation;
      // the undo notice and the result follow.
      onError: (text) => onMessage(text),
      onTraffic: logTraffic,
      onClose: () => {
        if (client.recovering) setConnection('Conexão perdida durante a operação: reconectando…', 'wait');
        else setConnection('Conexão com o serviço encerrada', 'off');
      },
      onRecovery: ({ attempt, state }) => {
        setConnection(`Conexão perdida durante a operação: consultando o resultado (tentativa ${attempt})…`, 'wait');
        $('prompt').hidden = true;
        recoveryNotice = true;
        onMessage(state === 'running' ? 'A operação ainda está em andamento no serviço…' : 'Consultando o resultado da operação…');
      },
      onSession: showSession,
    },
  });
  setConnection(`Conectando a ${serviceUrl}…`, 'wait');
  try {
    await client.connect();
    const pending = loadPending();
    if (pending && pending.requestId) await recoverPending(pending);
    if (client.session) showSession(client.session);
    else if (client.sessionUuid) setConnection('Sessão retomada', 'on');
    else await openSession();
  } catch (e) {
    // A browser says nothing about a refused certificate on a WebSocket.
    const hint = e instanceof LumoraTefError && e.code === 'closed' ? ' (o serviço está rodando? o navegador confia na CA de desenvolvimento?)' : '';
    setConnection(`Sem sessão: ${e.message}${hint}`, 'off');
  }
}

// An operation this page started and never saw end (the page was reloaded
// while it ran): ask the service what became of it, with the session it ran
// in (a new session start is refused while an operation runs).
async function recoverPending(pending) {
  if (pending.sessionUuid) client.sessionUuid = pending.sessionUuid;
  setBusy(true);
  $('op-title').textContent = `${pending.title} (antes de a página ser recarregada)`;
  $('op-title').className = '';
  try {
    const outcome = await client.recoverOperation(pending.requestId);
    showResult(outcome);
    showRecovered(outcome.recovery);
    rememberOutcome(outcome);
    localStorage.removeItem(PENDING_KEY);
  } catch (e) {
    showError(e);
    if (!(e instanceof LumoraTefError && e.code === 'closed')) localStorage.removeItem(PENDING_KEY);
  } finally {
    if (recoveryNotice) onMessage('');
    recoveryNotice = false;
    $('op-title').className = 'muted';
    setBusy(false);
  }
}

document.querySelectorAll('button.pay').forEach((b) => b.addEventListener('click', () => pay(b.dataset.op)));
$('reprint-last').addEventListener('click', () => runOperation('Reimpressão do último comprovante', (requestId) => client.reprint({ operation: Operations.REPRINT_LAST, requestId })));
$('cancel').addEventListener('click', async () => {
  $('cancel').disabled = true;
  $('cancel-state').textContent = 'cancelamento pedido…';
  await client.cancel();
});
$('pinpad').addEventListener('click', () => maintenance('Status do PIN pad', async () => {
  const s = await withSession(() => client.pinpadStatus());
  return `PIN pad: ${s.message || '(sem resposta da biblioteca)'} [${s.status || '—'}]`;
}));
$('diagnosis').addEventListener('click', () => maintenance('Diagnóstico', async () => {
  const d = await withSession(() => client.diagnosis());
  const lines = d.checks.map((c) => `${c.ok ? '✔' : '✘'} ${c.name}: ${c.detail}`);
  return [d.ready ? 'Pronto para pagamentos.' : 'NÃO está pronto para pagamentos.', ...lines].join('\n');
}));
$('versions').addEventListener('click', () => maintenance('Versões', async () => {
  const svc = await client.version({ category: 'service_exe' });
  const dll = await client.version({ category: 'clisitef_dll' });
  return `Serviço: ${svc.version} · Biblioteca TEF: ${dll.version}`;
}));
$('print').addEventListener('click', () => maintenance('Impressão', async () => {
  const pdf = samplePdf(['Lumora TEF - documento de teste', `Impresso em ${new Date().toLocaleString('pt-BR')}`, 'Pagina de exemplo do PDV de demonstracao.']);
  await client.print(pdf);
  return 'Documento enviado para a fila de impressão.';
}));
$('reconnect').addEventListener('click', connect);
$('log-clear').addEventListener('click', () => $('log').replaceChildren());

renderPayments();
connect();
