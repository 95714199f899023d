// The page is reloaded after the library approved a payment, while the sales
// API registration still runs: at load the page asks the service what became
// of the payment it kept in local storage, with the session it ran in (a new
// session cannot start while the payment runs), and shows it as recovered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, loggedMessages, dropServiceConnection, backOffice } from './harness.mjs';

test('a page reloaded in the middle of a payment shows the outcome at load', async () => {
  await withEnvironment('reload-mid-payment', async ({ page, screenshot }) => {
    assert.deepEqual(await backOffice(page, 'POST', '/control/next', { delay_ms: 4000 }), { queued: 1 });
    await startPayment(page, 'debit', { amount: '12,00' });
    await page.locator('#log li.in[data-type="can_cancel"]', { hasText: '"final":true' }).waitFor();
    const sent = (await loggedMessages(page)).find((m) => m.dir === 'out' && m.route === '/transaction');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lumora-demo-pos-pending'))),
      { requestId: sent.request_id, title: 'Pagamento no débito', sessionUuid: sent.session_uuid });

    await page.reload();
    assert.equal(await resultBadge(page), 'Aprovada');
    assert.equal(await page.locator('#result-recovered').textContent(),
      'Resultado recuperado após a queda da conexão (estado approved, etapa confirmed).');
    assert.equal(await page.locator('#payments-body tr').count(), 1);
    await page.locator('#connection.on').waitFor();
    await screenshot('reload-mid-payment.png');

    const log = await loggedMessages(page);
    assert.deepEqual(log[0], { dir: 'out', route: '/transaction/status', session_uuid: sent.session_uuid, type: 'status', request_id: sent.request_id });
    assert.equal(log.filter((m) => m.dir === 'out' && (m.route === '/session/start' || m.route === '/transaction')).length, 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('lumora-demo-pos-pending')), null);
    assert.equal((await backOffice(page, 'GET', '/control/registrations')).length, 1);
    assert.equal(await dropServiceConnection(page), 1);   // the page's one connection
  });
});
