// Reprints on the demo page: the last receipt, and the receipt of a listed
// payment, for which the page offers the payment's NSU when the library asks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, field } from './harness.mjs';

test('reprint of the last receipt and of a listed payment', async () => {
  await withEnvironment('reprint', async ({ page, screenshot }) => {
    await startPayment(page, 'debit', { amount: '31,00' });
    assert.equal(await resultBadge(page), 'Aprovada');
    const nsu = await field(page, 'nsu_code').textContent();
    const original = await page.locator('#result-entries pre.receipt').first().textContent();

    await page.click('#reprint-last');
    assert.equal(await resultBadge(page), 'Aprovada');
    assert.equal(await field(page, 'operation').textContent(), 'Reimpressão');
    assert.equal(await page.locator('#result-entries dd[data-field="nsu_code"]').count(), 0);
    const copies = page.locator('#result-entries pre.receipt');
    assert.ok(await copies.count() >= 1);
    const reprinted = await copies.first().textContent();
    assert.match(reprinted, /REIMPRESSAO/);
    assert.match(reprinted, /R\$ 31,00/);
    await screenshot('reprint-last.png');

    // By NSU from the payments list: the page fills the NSU field in.
    await page.locator(`#payments-body tr[data-nsu="${nsu}"]`).getByRole('button', { name: 'Reimprimir' }).click();
    const collect = page.locator('#prompt[data-kind="collect"]');
    await collect.waitFor();
    assert.equal(await collect.locator('#collect-input').inputValue(), nsu);
    await collect.getByRole('button', { name: 'Confirmar' }).click();
    assert.equal(await resultBadge(page), 'Aprovada');
    assert.equal(await field(page, 'operation').textContent(), 'Reimpressão');
    const byNsu = await page.locator('#result-entries pre.receipt').first().textContent();
    assert.match(byNsu, /REIMPRESSAO/);
    // The reprinted copy carries the original's lines.
    for (const line of original.split('\n').filter((l) => /NSU|AUTORIZACAO/.test(l))) assert.ok(byNsu.includes(line), line);
    await screenshot('reprint-nsu.png');
  });
});
