import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { LumoraTefClient, LumoraTefError, Operations, buildAnswer, formatTransactionDate, parseAmount } from '../lumora-tef.js';
import { FakeService, WebSocket } from './fake-service.mjs';

const UUID = '0F8FAD5B-D9CB-469F-A165-70867728950E';
const FAST = { replyTimeoutMs: 400, operationStartTimeoutMs: 400, printQuietMs: 150, settleMs: 60, errorGraceMs: 150 };

let svc;
let client;

beforeEach(async () => {
  svc = await FakeService.start();
  client = new LumoraTefClient(svc.url, { WebSocket, ...FAST });
  await client.connect();
});

afterEach(async () => {
  client.close();
  await svc.close();
});

async function openSession() {
  const p = client.startSession('tok');
  await svc.next();
  svc.send({ type: 'session', status: 'created', message: 'Sessão criada com sucesso.', expiration: '2025-11-26T16:18:41.250Z', session_uuid: UUID, store_code: '00000000', terminal_number: 'SE000001' });
  await p;
}

test('session start skips notices, keeps the UUID and sends it with later requests', async () => {
  const notices = [];
  client.on('onMessage', (text) => notices.push(text));
  const p = client.startSession('a.b.c');
  assert.deepEqual(await svc.next(), { route: '/session/start', type: 'session', token: 'a.b.c' });
  svc.send({ type: 'message', message: 'Inicializando TEF...', options: [], can_cancel: false },
    { type: 'message', message: '', options: [], can_cancel: false },
    { type: 'session', status: 'created', message: 'Sessão criada com sucesso.', expiration: 'x', session_uuid: UUID, store_code: '1', terminal_number: 'T' });
  const reply = await p;
  assert.equal(reply.session_uuid, UUID);
  assert.deepEqual(notices, ['Inicializando TEF...', '']);

  const init = client.initialize();
  assert.deepEqual(await svc.next(), { route: '/initialize', session_uuid: UUID, type: 'initialize' });
  svc.send({ type: 'initialize', message: 'Inicializado com sucesso.' });
  assert.equal((await init).message, 'Inicializado com sucesso.');

  const fin = client.finishSession();
  assert.deepEqual(await svc.next(), { route: '/session/finish', session_uuid: UUID, type: 'session' });
  svc.send({ type: 'session', status: 'finished', message: 'Sessão finalizada com sucesso.' });
  await fin;
  assert.equal(client.sessionUuid, null);
});

test('requests that need a session are refused before anything is sent', async () => {
  for (const call of [() => client.initialize(), () => client.pinpadStatus(), () => client.pay({ operation: 2 }), () => client.reprint()]) {
    await assert.rejects(call(), (e) => e instanceof LumoraTefError && e.code === 'no-session');
  }
  assert.equal(await svc.silentFor(100), true);
});

test('an error reply rejects the request with its text', async () => {
  await openSession();
  const cases = [
    [() => client.initialize(), 'Erro ao conectar com servidor TEF: biblioteca ausente'],
    [() => client.pinpadStatus(), 'Sessão expirada.'],
    [() => client.version({ category: 'x' }), 'Categoria inválida. Valores permitidos [service_exe, clisitef_dll]'],
    [() => client.pay({ operation: Operations.DEBIT, value: 10 }), 'SiTef não inicializado.'],
  ];
  for (const [call, text] of cases) {
    const p = call();
    await svc.next();
    svc.send({ type: 'error', message: text });
    await assert.rejects(p, (e) => e.code === 'error' && e.message === text && e.reply.type === 'error');
  }
});

test('version and PIN-pad status carry their members', async () => {
  await openSession();
  const v = client.version({ category: 'clisitef_dll', version: '1.2.3.5', downloadUrl: 'https://x/y' });
  assert.deepEqual(await svc.next(), { route: '/version', type: 'version', category: 'clisitef_dll', version: '1.2.3.5', download_url: 'https://x/y' });
  svc.send({ type: 'version', category: 'clisitef_dll', version: '1.2.3.4', updating: true });
  assert.equal((await v).updating, true);

  const s = client.pinpadStatus();
  assert.deepEqual(await svc.next(), { route: '/pinpad/status', session_uuid: UUID, type: 'status' });
  svc.send({ type: 'status', status: 'connected', message: 'PinPad conectado' });
  assert.equal((await s).status, 'connected');

  const d = client.diagnosis();
  assert.deepEqual(await svc.next(), { route: '/diagnosis', session_uuid: UUID, type: 'diagnosis' });
  const checks = [{ name: 'tef_library', ok: true, detail: 'carregada' }, { name: 'pinpad', ok: false, detail: 'Nenhum PINPAD conectado...' }];
  svc.send({ type: 'diagnosis', ready: false, checks });
  assert.deepEqual(await d, { type: 'diagnosis', ready: false, checks });
});

test('a request the service ignores times out, and the next one still works', async () => {
  await openSession();
  const s = client.pinpadStatus();
  await svc.next();
  await assert.rejects(s, (e) => e.code === 'timeout');
  const v = client.version();
  assert.equal((await svc.next()).route, '/version');
  svc.send({ type: 'version', category: 'service_exe', version: '1.0.0.1', updating: false });
  assert.equal((await v).version, '1.0.0.1');
});

test('requests wait their turn: the second goes out after the first is answered', async () => {
  await openSession();
  const a = client.version();
  const b = client.version({ category: 'clisitef_dll' });
  assert.equal((await svc.next()).category, 'service_exe');
  assert.equal(await svc.silentFor(100), true);
  svc.send({ type: 'version', category: 'service_exe', version: '1', updating: false });
  assert.equal((await svc.next()).category, 'clisitef_dll');
  svc.send({ type: 'version', category: 'clisitef_dll', version: '2', updating: false });
  assert.deepEqual([(await a).version, (await b).version], ['1', '2']);
});

test('a payment relays every prompt to its handler and sends the answers back', async () => {
  await openSession();
  const seen = [];
  client.on('onMenu', (m) => { seen.push(['menu', m.title]); return 'Parcelado pelo Estabelecimento'; })
    .on('onCollect', (m) => { seen.push(['collect', m.maximum_size]); return Promise.resolve('3'); })
    .on('onQuestion', () => true)
    .on('onConfirmation', () => undefined)
    .on('onMessage', (t) => seen.push(['message', t]))
    .on('onQrCode', (d) => seen.push(['qrcode', d]))
    .on('onCanCancel', (c) => seen.push(['can_cancel', c]))
    .on('onReceipt', (n, lines) => seen.push(['receipt', n, lines.length]));

  const p = client.pay({ operation: Operations.CREDIT, payerName: 'Maria', value: '1.234,50', installments: '0', saleId: 7, requestId: 'pos-1:sale-7' });
  assert.deepEqual(await svc.next(), { route: '/transaction', session_uuid: UUID, type: 'transaction', operation: 3, payer_name: 'Maria', transaction_value: 1234.5, number_of_installments: 0, sale_id: 7, request_id: 'pos-1:sale-7' });

  svc.send({ type: 'message', message: 'Insira ou passe o cartao', options: [], can_cancel: false },
    { type: 'can_cancel', can_cancel: true },
    { type: 'menu', title: 'Tipo de parcelamento', options: ['1:Parcelado pelo Estabelecimento', '2:Parcelado pela Administradora'], can_cancel: false, back_menu: false });
  assert.deepEqual(await svc.next(), { route: '/transaction', session_uuid: UUID, type: 'menu', response: 'Parcelado pelo Estabelecimento', back_menu: false });

  svc.send({ type: 'collect', title: 'Digite o numero de parcelas', minimum_size: 1, maximum_size: 2, field_type: 505, field_operation: 'string', can_cancel: false, back_menu: false, typed: false });
  assert.deepEqual(await svc.next(), { route: '/transaction', session_uuid: UUID, type: 'collect', typed: true, response: '3', back_menu: false });

  svc.send({ type: 'question', message: 'Confirma?', options: ['Sim', 'Não'], can_cancel: false });
  assert.deepEqual(await svc.next(), { route: '/transaction', session_uuid: UUID, type: 'question', response: 'Sim' });

  svc.send({ type: 'confirmation', message: 'Aviso', options: ['Ok'], can_cancel: false });
  assert.deepEqual(await svc.next(), { route: '/transaction', session_uuid: UUID, type: 'confirmation' });

  svc.send({ type: 'qrcode', data: '000201' },
    { type: 'receipt', copy_number: 1, data: ['a', 'b'] },
    { type: 'result', status: 'approved', message: 'Transação TEF concluída com sucesso.', transaction_data: [{ sale_id: 7, operation: 'credit', number_of_installments: 3, receipt: [] }] });
  const result = await p;
  assert.equal(result.status, 'approved');
  assert.equal(result.transaction_data[0].number_of_installments, 3);
  assert.equal(result.requestId, 'pos-1:sale-7');
  assert.equal(result.recovery, undefined);
  assert.equal(client.busy, false);
  assert.equal(client.canCancel, false);
  assert.deepEqual(seen, [
    ['message', 'Insira ou passe o cartao'], ['can_cancel', true], ['menu', 'Tipo de parcelamento'],
    ['collect', 2], ['qrcode', '000201'], ['receipt', 1, 2],
  ]);
});

test('cancellation, reprint and the messages they send', async () => {
  await openSession();
  const c = client.cancelPayment({ nsu: '000123', date: '2025-11-26', value: 10, installments: 1, requestId: 'c-1' });
  assert.deepEqual(await svc.next(), { route: '/transaction', session_uuid: UUID, type: 'cancellation', operation: 200, cancellation_nsu: '000123', transaction_date: '2025-11-26', transaction_value: 10, number_of_installments: 1, request_id: 'c-1' });
  svc.send({ type: 'result', status: 'unauthorized', message: 'Transação TEF não realizada.' });
  assert.equal((await c).status, 'unauthorized');

  const r = client.reprint({ operation: Operations.REPRINT_BY_NSU, requestId: 'r-1' });
  assert.deepEqual(await svc.next(), { route: '/transaction', session_uuid: UUID, type: 'reprint', operation: 114, request_id: 'r-1' });
  svc.send({ type: 'result', status: 'approved', message: 'Transação TEF concluída com sucesso.', transaction_data: [{ sale_id: 1, operation: 'reprint', receipt: [] }] });
  assert.equal((await r).transaction_data[0].operation, 'reprint');
});

test('a second result right after the first: the approved one wins, otherwise the last', async () => {
  await openSession();
  const cases = [
    [['unauthorized', 'canceled'], 'canceled'],
    [['approved', 'canceled'], 'approved'],
    [['unauthorized'], 'unauthorized'],
  ];
  for (const [statuses, expected] of cases) {
    const p = client.pay({ operation: 2, value: 5 });
    await svc.next();
    for (const status of statuses) {
      const r = { type: 'result', status, message: 'x' };
      if (status === 'approved') r.transaction_data = [];
      svc.send(r);
    }
    const outcome = await p;
    assert.equal(outcome.status, expected);
    assert.equal(outcome.results.length, statuses.length);
    // Every member is a plain one: what Object.keys and JSON.stringify see.
    assert.ok(Object.keys(outcome).includes('results') && Object.keys(outcome).includes('errors'));
    assert.equal(JSON.parse(JSON.stringify(outcome)).results.length, statuses.length);
  }
});

test('an operation the service ignores (another one runs) times out', async () => {
  await openSession();
  const p = client.pay({ operation: 2, value: 5 });
  await svc.next();
  await assert.rejects(p, (e) => e.code === 'timeout');
  assert.equal(client.busy, false);
});

test('an error reply as the first answer refuses the operation at once', async () => {
  await openSession();
  const p = client.pay({ operation: 2, value: 5 });
  await svc.next();
  svc.send({ type: 'error', message: 'O campo type diferente de transaction' });
  await assert.rejects(p, (e) => e.code === 'error' && e.message === 'O campo type diferente de transaction');
});

test('a failed registration mid-operation is a notice: the undo prompt is answered and the result ends it', async () => {
  await openSession();
  const notices = [];
  client.on('onError', (text) => notices.push(text));
  const p = client.pay({ operation: 2, value: 5 });
  await svc.next();
  const registration = 'Erro ao registrar transação: Request Error Timeout was reached';
  svc.send({ type: 'message', message: 'Transacao aprovada', options: [], can_cancel: false }, { type: 'error', message: registration });
  await new Promise((r) => setTimeout(r, 300));     // longer than the error grace
  svc.send({ type: 'confirmation', message: 'Transação "TEF" não efetuada.', options: ['Ok'], can_cancel: false });
  assert.equal((await svc.next()).type, 'confirmation');
  svc.send({ type: 'result', transaction_data: [{ operation: 'debit' }], status: 'canceled', message: 'Ocorreu um erro durante o processo, a transação TEF não será confirmada.' });
  const outcome = await p;
  assert.equal(outcome.status, 'canceled');
  assert.deepEqual(outcome.errors.map((e) => e.message), [registration]);
  assert.deepEqual(notices, [registration]);
});

test('an error reply after the operation started ends it when nothing follows', async () => {
  await openSession();
  const p = client.pay({ operation: 2, value: 5 });
  await svc.next();
  svc.send({ type: 'message', message: 'Insira ou passe o cartao', options: [], can_cancel: false },
    { type: 'error', message: 'Erro inesperado do componente' });
  await assert.rejects(p, (e) => e.code === 'error' && e.message === 'Erro inesperado do componente');
});

test('a prompt after a first result is still answered, and the last result ends the operation', async () => {
  await openSession();
  // The person takes longer than the settling time to press OK.
  client.on('onConfirmation', () => new Promise((r) => setTimeout(r, 200)));
  const p = client.pay({ operation: 2, value: 5 });
  await svc.next();
  svc.send({ type: 'result', status: 'unauthorized', message: 'Transação TEF não realizada.' },
    { type: 'confirmation', message: 'Transação "TEF" não efetuada.', options: ['Ok'], can_cancel: false });
  assert.equal((await svc.next()).type, 'confirmation');
  svc.send({ type: 'result', status: 'canceled', message: 'Transação TEF não realizada.' });
  const outcome = await p;
  assert.equal(outcome.status, 'canceled');
  assert.equal(outcome.results.length, 2);
});

test('cancel is sent at once when allowed, held until allowed otherwise, dropped when the operation ends', async () => {
  await openSession();
  assert.deepEqual(await client.cancel(), { sent: false });      // nothing runs

  const p = client.pay({ operation: 2, value: 5 });
  await svc.next();
  const held = client.cancel();
  assert.equal(await svc.silentFor(100), true);
  svc.send({ type: 'can_cancel', can_cancel: true });
  assert.deepEqual(await held, { sent: true });
  const cancelMsg = { route: '/transaction/cancel', session_uuid: UUID, type: 'cancellation' };
  assert.deepEqual(await svc.next(), cancelMsg);
  assert.deepEqual(await client.cancel(), { sent: true });        // allowed now: straight out
  assert.deepEqual(await svc.next(), cancelMsg);
  const forbidden = new Promise((r) => client.on('onCanCancel', (c) => !c && r()));
  svc.send({ type: 'can_cancel', can_cancel: false });
  await forbidden;
  const tooLate = client.cancel();
  svc.send({ type: 'result', status: 'canceled', message: 'Transação TEF não realizada.' });
  assert.equal((await p).status, 'canceled');
  assert.deepEqual(await tooLate, { sent: false });
  assert.equal(await svc.silentFor(100), true);
});

test('after the final can_cancel false (the library approved) cancel() is too late and sends nothing', async () => {
  await openSession();
  const p = client.pay({ operation: 2, value: 5 });
  await svc.next();
  const states = [];
  const seen = (n) => new Promise((r) => { const t = setInterval(() => { if (states.length >= n) { clearInterval(t); r(); } }, 5); });
  client.on('onCanCancel', (c, msg) => states.push(msg));
  svc.send({ type: 'can_cancel', can_cancel: true });
  svc.send({ type: 'can_cancel', can_cancel: false });
  await seen(2);
  const held = client.cancel();                                   // a passing false: held
  const closed = seen(3);
  svc.send({ type: 'can_cancel', can_cancel: false, final: true });
  await closed;
  assert.deepEqual(await held, { sent: false, tooLate: true });
  assert.deepEqual(await client.cancel(), { sent: false, tooLate: true });
  svc.send({ type: 'result', status: 'approved', message: 'Transação TEF concluída com sucesso.', transaction_data: [] });
  assert.equal((await p).status, 'approved');
  assert.equal(await svc.silentFor(100), true);                   // no cancellation went out
  // The next operation may be cancelled again.
  const q = client.pay({ operation: 2, value: 5 });
  await svc.next();
  svc.send({ type: 'can_cancel', can_cancel: true });
  await seen(4);
  assert.deepEqual(await client.cancel(), { sent: true });
  svc.send({ type: 'result', status: 'canceled', message: 'Transação TEF não realizada.', reason: { category: 'canceled_by_front_end', text: '' } });
  const outcome = await q;
  assert.deepEqual(outcome.reason, { category: 'canceled_by_front_end', text: '' });
});

test('a prompt replaced by a newer one is not answered; its handler sees the abort', async () => {
  await openSession();
  let firstSignal;
  let releaseMenu;
  client.on('onMenu', (m, ctx) => {
    firstSignal = ctx.signal;
    return new Promise((r) => { releaseMenu = r; });
  }).on('onQuestion', (m) => (m.message === 'Deseja realmente cancelar esta operação?' ? 'Não' : 'Sim'));
  const p = client.pay({ operation: 0, value: 5 });
  await svc.next();
  svc.send({ type: 'menu', title: 'Selecione', options: ['1:Debito', '2:Credito'], can_cancel: false, back_menu: false });
  await new Promise((r) => setTimeout(r, 50));
  // The service gave up waiting and asks the cancellation question.
  svc.send({ type: 'question', message: 'Deseja realmente cancelar esta operação?', options: ['Sim', 'Não'], can_cancel: false });
  assert.deepEqual(await svc.next(), { route: '/transaction', session_uuid: UUID, type: 'question', response: 'Não' });
  assert.equal(firstSignal.aborted, true);
  releaseMenu(0);
  assert.equal(await svc.silentFor(100), true);
  svc.send({ type: 'result', status: 'canceled', message: 'Transação TEF não realizada.' });
  await p;
});

test('a handler that throws gives up the prompt', async () => {
  await openSession();
  const errors = [];
  client.on('onCollect', () => { throw new Error('boom'); }).on('onHandlerError', (e) => errors.push(e.message));
  const p = client.pay({ operation: 2, value: 5 });
  await svc.next();
  svc.send({ type: 'collect', title: 'x', minimum_size: 1, maximum_size: 4, field_type: 1, field_operation: 'string', can_cancel: false, back_menu: false, typed: false });
  assert.deepEqual(await svc.next(), { route: '/transaction', session_uuid: UUID, type: 'collect', typed: false, response: '', back_menu: false });
  assert.deepEqual(errors, ['boom']);
  svc.send({ type: 'result', status: 'canceled', message: 'Transação TEF não realizada.' });
  await p;
});

test('with recovery turned off, a lost connection fails the running operation', async () => {
  client.options.recoveryAttempts = 0;
  await openSession();
  const closed = new Promise((r) => client.on('onClose', r));
  const p = client.pay({ operation: 2, value: 5, requestId: 'lost-1' });
  await svc.next();
  svc.dropClient();
  await assert.rejects(p, (e) => e.code === 'closed' && e.requestId === 'lost-1');
  await closed;
  await assert.rejects(client.version(), (e) => e.code === 'closed');
});

test('print: accepted when no error comes, rejected with every error reply otherwise', async () => {
  const pdf = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x2d, 0xff, 0x00, 0x0a]);
  const ok = client.print(pdf);
  const msg = await svc.next();
  assert.deepEqual(Object.keys(msg), ['route', 'type', 'data', 'file_type']);
  assert.deepEqual(Buffer.from(msg.data, 'base64'), Buffer.from(pdf));
  assert.deepEqual(await ok, { accepted: true });

  const bad = client.print('@@@');
  await svc.next();
  svc.send({ type: 'error', message: 'Erro na conversão do arquivo: x' }, { type: 'error', message: 'Arquivo convertido não localizado.' });
  await assert.rejects(bad, (e) => e.code === 'error' && e.message === 'Erro na conversão do arquivo: x' && e.reply.errors.length === 2);
});

test('late answers and unknown messages outside a request go to onStray', async () => {
  const stray = [];
  client.on('onStray', (m) => stray.push(m.type));
  svc.send({ type: 'result', status: 'canceled', message: 'x' }, 'not json', { type: 'status', status: '', message: '' });
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(stray, ['result', 'status']);
});

test('answers built from handler values', () => {
  const menu = { type: 'menu', options: ['1:Debito', '2:Credito'] };
  const collect = { type: 'collect' };
  const question = { type: 'question' };
  const cases = [
    [menu, '2:Credito', { type: 'menu', response: '2:Credito', back_menu: false }],
    [menu, 1, { type: 'menu', response: '2:Credito', back_menu: false }],
    [menu, null, { type: 'menu', response: '', back_menu: false }],
    [menu, { back: true }, { type: 'menu', response: '', back_menu: true }],
    [collect, 1234, { type: 'collect', typed: true, response: '1234', back_menu: false }],
    [collect, '', { type: 'collect', typed: true, response: '', back_menu: false }],
    [collect, undefined, { type: 'collect', typed: false, response: '', back_menu: false }],
    [collect, { back: true }, { type: 'collect', typed: false, response: '', back_menu: true }],
    [question, true, { type: 'question', response: 'Sim' }],
    [question, false, { type: 'question', response: 'Não' }],
    [question, null, { type: 'question', response: 'Não' }],
    [question, 'Reimprimir', { type: 'question', response: 'Reimprimir' }],
    [{ type: 'confirmation' }, 'whatever', { type: 'confirmation' }],
  ];
  for (const [msg, value, expected] of cases) assert.deepEqual(buildAnswer(msg, value), expected, JSON.stringify(value));
  assert.throws(() => buildAnswer(menu, 2), LumoraTefError);
});

test('amounts, dates and arguments are checked before sending', async () => {
  assert.equal(parseAmount('1.234,56'), 1234.56);
  assert.equal(parseAmount('R$ 10,5'), 10.5);
  assert.equal(parseAmount('12.30'), 12.3);
  assert.ok(Number.isNaN(parseAmount('12,3x')));
  assert.equal(formatTransactionDate(new Date(2025, 10, 26, 15, 4, 5)), '2025-11-26 15:04:05');
  assert.equal(formatTransactionDate('2025-11-26'), '2025-11-26');
  assert.throws(() => formatTransactionDate('26/11/2025'), LumoraTefError);

  await openSession();
  const invalid = [
    () => client.cancelPayment({ nsu: ' ', date: '2025-11-26', value: 1 }),
    () => client.cancelPayment({ nsu: '1', date: '2025-11-26 15:48', value: 1 }),
    () => client.pay({ operation: 2, value: 'dez' }),
    () => client.pay({ operation: 2, value: 1, installments: 1.5 }),
    () => client.pay({ operation: '2x' }),
    () => client.print(null),
  ];
  for (const call of invalid) await assert.rejects(call(), (e) => e.code === 'invalid');
  assert.equal(await svc.silentFor(100), true);

  const p = client.pay({ operation: 2, value: 0.1 + 0.2 });
  assert.equal((await svc.next()).transaction_value, 0.3);
  svc.send({ type: 'result', status: 'unauthorized', message: 'x' });
  await p;
});
