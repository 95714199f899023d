// A declined payment: the library's decline text is shown as a prompt that
// needs an OK, then the payment ends without approval and is not listed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, loggedMessages } from './harness.mjs';

test('a declined debit shows the reason, waits for OK and ends not approved', async () => {
  await withEnvironment('decline', async ({ page, screenshot }) => {
    // Cents ,51: the test authoriser declines for lack of funds.
    await startPayment(page, 'debit', { amount: '20,51' });

    const prompt = page.locator('#prompt.error[data-kind="confirmation"]');
    await prompt.waitFor();
    // The library's decline text is on display; the prompt carries the
    // component's reading of the decline code.
    assert.equal(await page.locator('#display').textContent(), 'Transacao negada: SALDO INSUFICIENTE');
    assert.equal(await prompt.locator('h3').textContent(), 'Negada pelo autorizador (51)');
    await screenshot('decline-prompt.png');
    await prompt.getByRole('button', { name: 'OK' }).click();

    assert.equal(await resultBadge(page), 'Cancelada');
    assert.equal(await page.locator('#result-status .result-message').textContent(), 'Transação TEF não realizada.');
    // Why: the reason of the result, shown for the cashier.
    assert.equal(await page.locator('#result-reason').textContent(),
      'Negada pelo autorizador (51): Transacao negada: SALDO INSUFICIENTE');
    assert.equal(await page.locator('#payments-body tr').count(), 0);

    const log = await loggedMessages(page);
    const asked = log.findIndex((m) => m.dir === 'in' && m.type === 'confirmation');
    const answered = log.findIndex((m) => m.dir === 'out' && m.type === 'confirmation');
    assert.ok(asked >= 0 && answered > asked);
    assert.deepEqual(log[asked].options, []);
    await screenshot('decline-result.png');
  });
});
