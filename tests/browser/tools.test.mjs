// The maintenance buttons: diagnosis, PIN-pad status, installed versions, and a print
// request refused because the service has no printer set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment } from './harness.mjs';

test('PIN-pad status, versions and printing report what the service answers', async () => {
  await withEnvironment('tools', async ({ page, screenshot, url }) => {
    const out = page.locator('#maintenance-out');

    await page.click('#pinpad');
    await page.locator('#maintenance-out', { hasText: 'PIN pad:' }).waitFor();
    assert.equal(await out.textContent(), 'PIN pad: PinPad conectado [connected]');

    await page.click('#diagnosis');
    await page.locator('#maintenance-out', { hasText: 'para pagamentos.' }).waitFor();
    const lines = (await out.textContent()).split('\n');
    assert.match(lines[0], /^(Pronto|NÃO está pronto) para pagamentos\.$/);
    assert.deepEqual(lines.slice(1).map((l) => l.replace(/^[✔✘] /, '').split(':')[0]),
      ['tef_library', 'pinpad', 'tef_gateway', 'sales_api', 'journal', 'print', 'certificate', 'settings']);
    assert.equal(lines[2], '✔ pinpad: PINPAD conectado com sucesso...');

    await page.click('#versions');
    await page.locator('#maintenance-out', { hasText: 'Serviço:' }).waitFor();
    assert.match(await out.textContent(), /^Serviço: \d+\.\d+\.\d+\.\d+ · Biblioteca TEF: \d+\.\d+\.\d+\.\d+$/);

    await page.click('#print');
    await page.locator('#maintenance-out.error').waitFor();
    assert.equal(await out.textContent(), 'Impressão: Impressora não definida.');
    await screenshot('tools.png');

    // No service at the address: the page says so and offers to reconnect.
    await page.goto(url.replace(/service=wss:\/\/localhost:\d+/, 'service=wss://localhost:9'));
    await page.locator('#connection.off').waitFor();
    assert.match(await page.locator('#connection').textContent(), /^Sem sessão: Não foi possível conectar a wss:\/\/localhost:9\..*CA de desenvolvimento/);
    assert.equal(await page.locator('#reconnect').isVisible(), true);
  });
});
