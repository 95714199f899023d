// An approval that the sales API does not register: the service reports the
// failure, undoes the payment in the library and the page ends with the
// "canceled" result, not listing the payment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, loggedMessages } from './harness.mjs';

test('a payment the sales API drops is undone and shown as cancelled', async () => {
  await withEnvironment('registration-failure', async ({ page, screenshot }) => {
    // The back office drops the next registration without an answer.
    const queued = await page.evaluate(async () => {
      const r = await fetch('/control/next', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"close":true}' });
      return r.json();
    });
    assert.deepEqual(queued, { queued: 1 });

    await startPayment(page, 'debit', { amount: '18,00' });
    // The undo notice waits for its OK like every confirmation.
    const prompt = page.locator('#prompt[data-kind="confirmation"]');
    await prompt.waitFor();
    await screenshot('registration-failure-prompt.png');
    await prompt.getByRole('button', { name: 'OK' }).click();

    assert.equal(await resultBadge(page), 'Cancelada');
    assert.equal(await page.locator('#result-status .result-message').textContent(),
      'Ocorreu um erro durante o processo, a transação TEF não será confirmada.');
    assert.equal(await page.locator('#payments-body tr').count(), 0);

    const log = await loggedMessages(page);
    const error = log.find((m) => m.dir === 'in' && m.type === 'error');
    assert.match(error.message, /^Erro ao registrar transação: /);
    const result = log.filter((m) => m.dir === 'in' && m.type === 'result');
    assert.equal(result.length, 1);
    assert.deepEqual(Object.keys(result[0]).filter((k) => k !== 'dir'), ['type', 'transaction_data', 'status', 'message', 'reason']);
    assert.equal(result[0].reason.category, 'sales_api');
    await screenshot('registration-failure.png');
  });
});
