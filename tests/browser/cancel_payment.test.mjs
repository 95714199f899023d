// Cancelling an earlier payment from the page's list: the cancellation is
// approved, names the cancelled NSU and the list marks the payment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, field, loggedMessages } from './harness.mjs';

test('a listed credit payment is cancelled', async () => {
  await withEnvironment('cancel-payment', async ({ page, screenshot }) => {
    await startPayment(page, 'credit', { amount: '47,30', installments: '1' });
    assert.equal(await resultBadge(page), 'Aprovada');
    const nsu = await field(page, 'nsu_code').textContent();
    const row = page.locator(`#payments-body tr[data-nsu="${nsu}"]`);

    await row.getByRole('button', { name: 'Cancelar' }).click();
    assert.equal(await resultBadge(page), 'Aprovada');
    assert.equal(await field(page, 'operation').textContent(), 'Cancelamento');
    assert.equal(await field(page, 'canceled_nsu').textContent(), nsu);
    assert.match(await page.locator('#result-entries pre.receipt').first().textContent(), /CANCELAMENTO/);
    assert.match(await row.textContent(), /Cancelado/);
    assert.equal(await row.getByRole('button', { name: 'Cancelar' }).count(), 0);

    const request = (await loggedMessages(page)).find((m) => m.dir === 'out' && m.type === 'cancellation' && m.route === '/transaction');
    assert.equal(request.cancellation_nsu, nsu);
    assert.equal(request.transaction_value, 47.3);
    assert.match(request.transaction_date, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    await screenshot('cancel-payment.png');
  });
});
