// Request ids and the recovery of an operation whose connection is lost: the
// fake service drops the connection mid-operation and then answers the
// client's status requests.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { LumoraTefClient, LumoraTefError, newRequestId } from '../lumora-tef.js';
import { FakeService, WebSocket } from './fake-service.mjs';

const UUID = '0F8FAD5B-D9CB-469F-A165-70867728950E';
const NEW_UUID = 'A1B2C3D4-0000-4000-8000-000000000001';
const FAST = { replyTimeoutMs: 400, operationStartTimeoutMs: 400, settleMs: 60, errorGraceMs: 150, recoveryIntervalMs: 30, recoveryAttempts: 5 };
const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const APPROVED = { type: 'result', status: 'approved', message: 'Transação TEF concluída com sucesso.', transaction_data: [{ sale_id: 1, operation: 'debit', nsu_code: '400000001', transaction_value: 10, receipt: [], payment_id: 41, company_id: 1 }] };
const CANCELED = { type: 'result', status: 'canceled', message: 'Transação TEF não realizada.', reason: { category: 'canceled_by_front_end', text: '' } };
const UNAUTHORIZED = { type: 'result', status: 'unauthorized', message: 'Transação TEF não realizada.', reason: { category: 'library', code: -43, text: 'x' } };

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

function sessionCreated(uuid) {
  return { type: 'session', status: 'created', message: 'Sessão criada com sucesso.', expiration: '2026-12-13T10:00:00.000Z', session_uuid: uuid, store_code: '00000000', terminal_number: 'SE000001' };
}

async function openSession() {
  const p = client.startSession('tok');
  await svc.next();
  svc.send(sessionCreated(UUID));
  await p;
}

function status(requestId, state, step, result) {
  const reply = { type: 'transaction_status', request_id: requestId, state, step };
  if (result) reply.result = result;
  return reply;
}

// Starts a payment, waits until the service "holds" it at a menu and then
// drops the connection. Returns the payment's promise and its request id.
async function paymentLostAtMenu(requestId) {
  let signal;
  client.on('onMenu', (m, ctx) => {
    signal = ctx.signal;
    return new Promise(() => {});     // the cashier has not chosen yet
  });
  const p = client.pay({ operation: 2, value: 10, requestId });
  p.catch(() => {});                  // inspected by the caller
  const sent = await svc.next();
  svc.send({ type: 'menu', title: 'Selecione', options: ['1:Debito'], can_cancel: false, back_menu: false });
  await new Promise((r) => setTimeout(r, 30));
  svc.dropClient();
  return { p, requestId: sent.request_id, aborted: () => signal.aborted };
}

test('operations send a request id: the caller\'s, or a new UUID each time, as the last member', async () => {
  await openSession();
  const calls = [
    () => client.pay({ operation: 2, value: 1 }),
    () => client.pay({ operation: 2, value: 1 }),
    () => client.cancelPayment({ nsu: '1', date: '2026-12-12', value: 1 }),
    () => client.reprint(),
    () => client.pay({ operation: 2, value: 1, requestId: 'caixa-3:venda-90.1_a' }),
  ];
  const ids = [];
  for (const call of calls) {
    const p = call();
    const msg = await svc.next();
    assert.equal(Object.keys(msg).at(-1), 'request_id');
    ids.push(msg.request_id);
    svc.send(UNAUTHORIZED);
    assert.equal((await p).requestId, msg.request_id);
  }
  for (const id of ids.slice(0, 4)) assert.match(id, V4);
  assert.equal(new Set(ids).size, ids.length);
  assert.equal(ids[4], 'caixa-3:venda-90.1_a');
  assert.match(newRequestId(), V4);
});

test('a request id the service would refuse is refused before anything is sent', async () => {
  await openSession();
  const bad = ['', 'a'.repeat(65), 'com espaço', 'ação', 'a/b', 'x\n', '{"a":1}'];
  for (const requestId of bad) {
    await assert.rejects(client.pay({ operation: 2, value: 1, requestId }), (e) => e.code === 'invalid', JSON.stringify(requestId));
    await assert.rejects(client.transactionStatus(requestId), (e) => e.code === 'invalid');
  }
  await assert.rejects(client.transactionStatus(), (e) => e.code === 'invalid');
  assert.equal(await svc.silentFor(100), true);
  // 64 characters is still fine.
  const p = client.reprint({ requestId: 'a'.repeat(64) });
  assert.equal((await svc.next()).request_id, 'a'.repeat(64));
  svc.send(UNAUTHORIZED);
  await p;
});

test('transactionStatus asks with the session and returns the service\'s answer', async () => {
  await openSession();
  const s = client.transactionStatus('abc-1');
  assert.deepEqual(await svc.next(), { route: '/transaction/status', session_uuid: UUID, type: 'status', request_id: 'abc-1' });
  svc.send(status('other', 'approved', 'confirmed', APPROVED));   // not this id's answer
  svc.send(status('abc-1', 'approved', 'confirmed', APPROVED));
  const reply = await s;
  assert.equal(reply.request_id, 'abc-1');
  assert.equal(reply.result.transaction_data[0].payment_id, 41);
});

test('a lost connection mid-operation: the client reconnects and settles with what the status says', async () => {
  // [status replies after the loss, expected outcome or error]
  const cases = [
    [[['running', 'started'], ['running', 'approved'], ['approved', 'confirmed', APPROVED]], { status: 'approved' }],
    [[['canceled', 'started', CANCELED]], { status: 'canceled' }],
    [[['canceled', 'undone', { ...CANCELED, transaction_data: APPROVED.transaction_data }]], { status: 'canceled' }],
    [[['unauthorized', 'started', UNAUTHORIZED]], { status: 'unauthorized' }],
    [[['running', 'started'], ['failed', 'started']], { code: 'failed', text: /"failed"/ }],
    // Interrupted is not final: the service settles it at its next session start.
    [[['interrupted', 'approved'], ['canceled', 'approved', CANCELED]], { status: 'canceled' }],
    [[['unknown', null]], { code: 'unknown', text: /"unknown".*mesmo request_id/ }],
    [[['expired', null]], { code: 'expired', text: /"expired".*mesmo request_id/ }],
  ];
  await openSession();
  for (const [replies, expected] of cases) {
    const label = JSON.stringify(replies.map((r) => r[0]));
    const before = svc.connections;
    const lost = await paymentLostAtMenu(undefined);
    for (const [state, step, result] of replies) {
      const ask = await svc.next();
      assert.deepEqual(ask, { route: '/transaction/status', session_uuid: UUID, type: 'status', request_id: lost.requestId }, label);
      svc.send(status(lost.requestId, state, step, result));
    }
    if (expected.status) {
      const outcome = await lost.p;
      assert.equal(outcome.status, expected.status, label);
      assert.deepEqual(outcome.recovery, { state: replies.at(-1)[0], step: replies.at(-1)[1], attempts: replies.length }, label);
      assert.equal(outcome.requestId, lost.requestId);
      assert.deepEqual(outcome.results, [replies.at(-1)[2]]);
    } else {
      await assert.rejects(lost.p, (e) => e instanceof LumoraTefError && e.code === expected.code && expected.text.test(e.message)
        && e.requestId === lost.requestId && e.state === replies.at(-1)[0] && e.step === replies.at(-1)[1], label);
    }
    assert.equal(lost.aborted(), true, label);          // the open prompt was withdrawn, not answered
    assert.equal(svc.connections, before + 1, label);  // one new connection, kept for what follows
    assert.equal(client.busy, false);
    assert.equal(client.connected, true);
  }
  assert.equal(await svc.silentFor(100), true);        // no session start, no stray answer
});

test('a session gone during the loss: a new one through getToken, then the status with it', async () => {
  const tokens = [];
  client.getToken = async () => {
    tokens.push('fresh');
    return 'fresh.token.jws';
  };
  const sessions = [];
  client.on('onSession', (s) => sessions.push(s.session_uuid));
  await openSession();
  const lost = await paymentLostAtMenu('sale-77');
  assert.equal((await svc.next()).session_uuid, UUID);
  svc.send({ type: 'error', message: 'Sessão expirada.' });
  assert.deepEqual(await svc.next(), { route: '/session/start', type: 'session', token: 'fresh.token.jws' });
  // The operation still runs: the service refuses the start; the client tries again.
  svc.send({ type: 'error', message: 'Operação TEF em andamento.' });
  assert.equal((await svc.next()).session_uuid, UUID);
  svc.send({ type: 'error', message: 'Sessão inválida.' });
  assert.equal((await svc.next()).route, '/session/start');
  svc.send({ type: 'message', message: 'Inicializando TEF...', options: [], can_cancel: false }, sessionCreated(NEW_UUID));
  assert.deepEqual(await svc.next(), { route: '/transaction/status', session_uuid: NEW_UUID, type: 'status', request_id: 'sale-77' });
  svc.send(status('sale-77', 'approved', 'confirmed', APPROVED));
  const outcome = await lost.p;
  assert.equal(outcome.transaction_data[0].payment_id, 41);
  assert.equal(outcome.recovery.attempts, 2);
  assert.deepEqual(tokens, ['fresh', 'fresh']);
  assert.deepEqual(sessions, [NEW_UUID]);
  assert.equal(client.sessionUuid, NEW_UUID);
});

test('a session gone and no getToken: a clear error, no session start', async () => {
  await openSession();
  const lost = await paymentLostAtMenu('sale-78');
  await svc.next();
  svc.send({ type: 'error', message: 'Sessão expirada.' });
  await assert.rejects(lost.p, (e) => e.code === 'recovery' && /Sessão expirada\./.test(e.message) && /getToken/.test(e.message) && e.requestId === 'sale-78');
  assert.equal(await svc.silentFor(100), true);
});

test('recovery is bounded: it gives up after recoveryAttempts, or when the status gets no answer', async () => {
  // [label, how the service answers each status request, how many it gets, the error's text]
  const cases = [
    ['running', (ask) => svc.send(status(ask.request_id, 'running', 'registered')), 3, /3 tentativas.*"running"/],
    ['gone', null, 0, /3 tentativas.*sem resposta/],
    // A service without the status route stays silent (an unknown route gets no reply).
    ['silent', () => {}, 2, /não responde a \/transaction\/status/],
  ];
  for (const [label, answer, requests, text] of cases) {
    if (svc.closed) svc = await FakeService.start();
    if (!client.connected) {
      client = new LumoraTefClient(svc.url, { WebSocket, ...FAST });
      await client.connect();
    }
    client.options.recoveryAttempts = 3;
    client.options.replyTimeoutMs = 80;
    await openSession();
    const lost = await paymentLostAtMenu(undefined);
    if (answer === null) await svc.close();
    for (let i = 0; i < requests; i++) answer(await svc.next());
    await assert.rejects(lost.p, (e) => e.code === 'recovery' && text.test(e.message), label);
    if (answer) assert.equal(await svc.silentFor(150), true, label);   // nothing more was asked
    client.close();
  }
});

test('a result already in when the connection drops settles without asking', async () => {
  await openSession();
  const p = client.pay({ operation: 2, value: 10 });
  await svc.next();
  svc.send(APPROVED);
  svc.dropClient();
  const outcome = await p;
  assert.equal(outcome.status, 'approved');
  assert.equal(outcome.recovery, undefined);
  assert.equal(await svc.silentFor(100), true);
});

test('close() stops a recovery, and ends a running operation without one; cancel() has nothing to cancel during a recovery', async () => {
  await openSession();
  const lost = await paymentLostAtMenu('sale-79');
  assert.equal((await svc.next()).route, '/transaction/status');
  assert.equal(client.recovering, true);
  assert.equal(client.requestId, 'sale-79');
  assert.deepEqual(await client.cancel(), { sent: false });
  client.close();
  await assert.rejects(lost.p, (e) => e.code === 'closed' && e.requestId === 'sale-79');
  assert.equal(client.busy, false);
  assert.equal(await svc.silentFor(150), true);

  // close() while an operation runs: the caller chose to go, nothing reconnects.
  await client.connect();
  const connections = svc.connections;
  const p = client.pay({ operation: 2, value: 10, requestId: 'sale-80' });
  await svc.next();
  client.close();
  await assert.rejects(p, (e) => e.code === 'closed' && e.requestId === 'sale-80');
  assert.equal(await svc.silentFor(150), true);
  assert.equal(svc.connections, connections);
});

test('recoverOperation: a reloaded page learns the outcome with the session it kept', async () => {
  client.sessionUuid = UUID;        // kept by the page, not started by this client
  const recovering = [];
  client.on('onRecovery', (r) => recovering.push([r.attempt, r.state]));
  const p = client.recoverOperation('sale-90');
  for (const [state, step, result] of [['running', 'approved'], ['approved', 'confirmed', APPROVED]]) {
    assert.deepEqual(await svc.next(), { route: '/transaction/status', session_uuid: UUID, type: 'status', request_id: 'sale-90' });
    svc.send(status('sale-90', state, step, result));
  }
  const outcome = await p;
  assert.deepEqual(outcome.recovery, { state: 'approved', step: 'confirmed', attempts: 2 });
  assert.equal(outcome.requestId, 'sale-90');
  assert.deepEqual(recovering, [[1, null], [2, 'running']]);

  await assert.rejects(client.recoverOperation('bad id'), (e) => e.code === 'invalid');
  const unknown = client.recoverOperation('sale-91');
  await svc.next();
  svc.send(status('sale-91', 'unknown', null));
  await assert.rejects(unknown, (e) => e.code === 'unknown' && e.requestId === 'sale-91');
});
