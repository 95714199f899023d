// A payment where the customer chooses everything: the payment kind, the
// typed card with its number, expiry and masked security code, and payment at
// once. Each field is shown with its size and kind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, field } from './harness.mjs';

async function chooseOption(page, title, option) {
  const menu = page.locator('#prompt[data-kind="menu"]');
  await menu.locator('h3', { hasText: title }).waitFor();
  await menu.locator(`button[data-option="${option}"]`).click();
}

async function typeField(page, title, value) {
  const collect = page.locator('#prompt[data-kind="collect"]');
  await collect.locator('h3', { hasText: title }).waitFor();
  const input = collect.locator('#collect-input');
  const attrs = await input.evaluate((i) => ({ type: i.type, min: i.minLength, max: i.maxLength, field: i.dataset.fieldType }));
  await input.fill(value);
  await collect.getByRole('button', { name: 'Confirmar' }).click();
  return attrs;
}

test('the customer chooses credit with a typed card and pays at once', async () => {
  await withEnvironment('typed-card', async ({ page, screenshot }) => {
    await startPayment(page, 'choose', { amount: '64,00', installments: '' });
    await chooseOption(page, 'Selecione a forma de pagamento', '2:Credito');
    await chooseOption(page, 'Selecione a forma de captura do cartao', '2:Digitado');

    const year = String((new Date().getFullYear() + 2) % 100).padStart(2, '0');
    assert.deepEqual(await typeField(page, 'Digite o numero do cartao', '4111111111111111'),
      { type: 'text', min: 13, max: 19, field: '512' });
    assert.deepEqual(await typeField(page, 'Digite a data de vencimento', `12${year}`),
      { type: 'text', min: 4, max: 4, field: '513' });
    const collect = page.locator('#prompt[data-kind="collect"]');
    await collect.locator('h3', { hasText: 'codigo de seguranca' }).waitFor();
    assert.match(await collect.locator('.field-info').textContent(), /código de segurança/);
    await screenshot('typed-card-security-code.png');
    assert.deepEqual(await typeField(page, 'codigo de seguranca', '123'),
      { type: 'password', min: 3, max: 4, field: '514' });
    await chooseOption(page, 'Forma de pagamento', '1:A Vista');

    assert.equal(await resultBadge(page), 'Aprovada');
    assert.equal(await field(page, 'operation').textContent(), 'Crédito');
    assert.match(await field(page, 'card_number').textContent(), /^411111\*+1111$/);
    assert.equal(await field(page, 'operator').textContent(), 'VISA');
    assert.equal(await field(page, 'payment_method_code').textContent(), '0200');
    // The log keeps the answers but not the card number or the security code.
    const answers = await page.locator('#log li.out code').allTextContents();
    assert.ok(answers.some((t) => t.includes('"response":"************1111"')), answers.join('\n'));
    assert.ok(answers.some((t) => t.includes('"response":"***"')));
    assert.ok(!answers.some((t) => t.includes('4111111111111111') || t.includes('"123"')));
    await screenshot('typed-card-approved.png');
  });
});
