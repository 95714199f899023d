// Cancelling a running payment with the page's Cancel button: the button is
// enabled only while the service allows a cancellation, and pressing it ends
// the payment as cancelled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, loggedMessages } from './harness.mjs';

test('the Cancel button follows "can_cancel" and stops a slow payment', async () => {
  await withEnvironment('cancel-button', async ({ page, screenshot }) => {
    const cancel = page.locator('#cancel');
    assert.equal(await cancel.isDisabled(), true);

    // Cents ,55: the test authoriser takes its time, so the payment waits.
    await startPayment(page, 'debit', { amount: '12,55' });
    await page.locator('#cancel[data-can-cancel="true"]:enabled').waitFor();
    assert.equal(await page.locator('#cancel-state').textContent(), 'cancelamento permitido');
    await screenshot('cancel-allowed.png');
    await cancel.click();

    // The library stops and says why; the service waits for the OK.
    const prompt = page.locator('#prompt[data-kind="confirmation"]');
    await prompt.waitFor();
    assert.equal(await prompt.locator('h3').textContent(), 'Operação cancelada pelo usuário');
    await prompt.getByRole('button', { name: 'OK' }).click();

    assert.equal(await resultBadge(page), 'Cancelada');
    assert.equal(await page.locator('#result-status .result-message').textContent(), 'Transação TEF não realizada.');
    assert.equal(await cancel.isDisabled(), true);
    assert.equal(await page.locator('#payments-body tr').count(), 0);

    const log = await loggedMessages(page);
    const sent = log.filter((m) => m.dir === 'out' && m.route === '/transaction/cancel');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].type, 'cancellation');
    // The cancellation went out after the service had allowed it.
    const allowedAt = log.findIndex((m) => m.dir === 'in' && m.type === 'can_cancel' && m.can_cancel === true);
    assert.ok(allowedAt >= 0 && allowedAt < log.indexOf(sent[0]));
    assert.ok(!log.some((m) => m.dir === 'in' && m.type === 'result' && m.status === 'approved'));
    await screenshot('cancel-done.png');
  });
});
