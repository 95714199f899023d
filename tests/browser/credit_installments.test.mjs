// A credit payment in instalments taken on the demo page: the library asks
// the instalment kind (menu) and the count (field), the page shows the
// approved result with both receipt copies and lists the payment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, field, loggedMessages } from './harness.mjs';

test('credit in instalments through the menu and the field, approved', async () => {
  await withEnvironment('credit-installments', async ({ page, screenshot }) => {
    // Blank instalments: the library asks for them.
    await startPayment(page, 'credit', { amount: '150,00', installments: '' });

    const prompt = page.locator('#prompt[data-kind="menu"]');
    await prompt.waitFor();
    assert.equal(await prompt.locator('h3').textContent(), 'Tipo de parcelamento');
    assert.deepEqual(await prompt.locator('button.option').evaluateAll((bs) => bs.map((b) => b.dataset.option)),
      ['1:Parcelado pelo Estabelecimento', '2:Parcelado pela Administradora']);
    await prompt.getByRole('button', { name: 'Parcelado pelo Estabelecimento' }).click();

    const collect = page.locator('#prompt[data-kind="collect"]');
    await collect.waitFor();
    assert.equal(await collect.locator('h3').textContent(), 'Digite o numero de parcelas');
    const input = collect.locator('#collect-input');
    assert.equal(await input.getAttribute('maxlength'), '2');
    assert.equal(await input.getAttribute('data-field-type'), '505');
    assert.match(await collect.locator('.field-info').textContent(), /de 1 a 2 caracteres/);
    // Too short for the field: the page refuses it without sending anything.
    await collect.getByRole('button', { name: 'Confirmar' }).click();
    assert.match(await collect.locator('.field-problem').textContent(), /Informe de 1 a 2 caracteres/);
    await input.fill('3');
    await screenshot('credit-installments-field.png');
    await collect.getByRole('button', { name: 'Confirmar' }).click();

    assert.equal(await resultBadge(page), 'Aprovada');
    assert.equal(await field(page, 'operation').textContent(), 'Crédito');
    assert.equal(await field(page, 'number_of_installments').textContent(), '3');
    assert.match(await field(page, 'transaction_value').textContent(), /150,00/);
    assert.equal(await field(page, 'payment_method_code').textContent(), '0202');   // instalments by the store
    assert.match(await field(page, 'card_number').textContent(), /1234$/);
    assert.match(await field(page, 'payment_id').textContent(), /^\d+$/);
    const receipts = page.locator('#result-entries pre.receipt');
    assert.equal(await receipts.count(), 2);
    assert.match(await receipts.first().textContent(), /CREDITO PARCELADO LOJA[\s\S]*3 PARCELAS DE\s+R\$ 50,00/);

    const nsu = await field(page, 'nsu_code').textContent();
    const row = page.locator(`#payments-body tr[data-nsu="${nsu}"]`);
    assert.equal(await row.count(), 1);
    assert.match(await row.textContent(), /Crédito/);

    // The log holds both directions: the request, the prompts and answers, the result.
    const log = await loggedMessages(page);
    const kinds = log.map((m) => `${m.dir}:${m.type}`);
    assert.ok(kinds.includes('out:transaction') && kinds.includes('in:menu') && kinds.includes('out:menu')
      && kinds.includes('in:collect') && kinds.includes('out:collect') && kinds.at(-1) === 'in:result', kinds.join(' '));
    const answer = log.find((m) => m.dir === 'out' && m.type === 'collect');
    assert.equal(answer.response, '3');
    assert.equal(answer.typed, true);

    await screenshot('credit-approved.png');
  });
});
