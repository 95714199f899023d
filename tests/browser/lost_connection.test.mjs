// The page loses its WebSocket after the library approved a payment, while
// the sales API registration still runs (the back office answers slowly):
// the client reconnects, asks the service what became of the payment with
// the same session and request id, and the page shows the approved result
// as recovered, registered once and listed once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, loggedMessages, field, dropServiceConnection, backOffice } from './harness.mjs';

test('the demo page loses its WebSocket in the middle of a payment and shows the recovered outcome', async () => {
  await withEnvironment('lost-connection', async ({ page, screenshot }) => {
    assert.deepEqual(await backOffice(page, 'POST', '/control/next', { delay_ms: 4000 }), { queued: 1 });

    await startPayment(page, 'debit', { amount: '10,00' });
    // The approval: from here on the payment runs to its end without the page.
    await page.locator('#log li.in[data-type="can_cancel"]', { hasText: '"final":true' }).waitFor();
    // The browser ends the connection (its close frame waits until the
    // service reads again, after the registration): the result sent meanwhile
    // never reaches the page.
    assert.equal(await dropServiceConnection(page), 1);

    assert.equal(await resultBadge(page), 'Aprovada');
    assert.equal(await page.locator('#result-recovered').textContent(),
      'Resultado recuperado após a queda da conexão (estado approved, etapa confirmed).');
    const paymentId = Number(await field(page, 'payment_id').textContent());
    assert.ok(paymentId > 0);
    assert.equal(await page.locator('#payments-body tr').count(), 1);
    await page.locator('#connection.on').waitFor();
    await screenshot('lost-connection-recovered.png');

    const log = await loggedMessages(page);
    const payment = log.find((m) => m.dir === 'out' && m.route === '/transaction' && m.type === 'transaction');
    assert.match(payment.request_id, /^[0-9a-f-]{36}$/);
    const asked = log.filter((m) => m.dir === 'out' && m.route === '/transaction/status');
    assert.ok(asked.length >= 1);
    for (const a of asked) {
      assert.deepEqual(a, { dir: 'out', route: '/transaction/status', session_uuid: payment.session_uuid, type: 'status', request_id: payment.request_id });
    }
    const answers = log.filter((m) => m.dir === 'in' && m.type === 'transaction_status');
    assert.equal(answers.at(-1).state, 'approved');
    assert.equal(answers.at(-1).result.transaction_data[0].payment_id, paymentId);
    // No second payment, no new session: the one it had was still valid.
    assert.equal(log.filter((m) => m.dir === 'out' && m.route === '/transaction' && m.type === 'transaction').length, 1);
    assert.equal(log.filter((m) => m.dir === 'out' && m.route === '/session/start').length, 1);
    assert.equal((await backOffice(page, 'GET', '/control/registrations')).length, 1);

    // The page goes on over its new connection; a result that was not lost
    // carries no note.
    await startPayment(page, 'debit', { amount: '11,00' });
    await page.locator('#result-recovered').waitFor({ state: 'detached' });
    assert.equal(await resultBadge(page), 'Aprovada');
    assert.equal(await page.locator('#result-recovered').count(), 0);
    assert.equal(await page.locator('#payments-body tr').count(), 2);
  });
});
