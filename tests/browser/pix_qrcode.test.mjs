// A PIX payment on the demo page: the QR code the library hands over is drawn
// while the page waits for the payment, module for module, and the approved
// result follows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withEnvironment, startPayment, resultBadge, field, loggedMessages, qrcodeGenerator } from './harness.mjs';

test('PIX: the QR code is drawn while the payment is awaited, then approved', async () => {
  await withEnvironment('pix-qrcode', async ({ page, screenshot }) => {
    await startPayment(page, 'pix', { amount: '25,90' });

    // Shown while the library waits for the payment (a few seconds here).
    await page.locator('#qr:not([hidden]) #qr-canvas').waitFor();
    await screenshot('pix-qrcode.png');

    // What the page drew is the code of the payload the service sent (the
    // canvas keeps it after the payment, so nothing here races the wait).
    const canvas = page.locator('#qr-canvas');
    const payload = await canvas.getAttribute('data-payload');
    assert.match(payload, /^000201/);
    assert.match(payload, /br\.gov\.bcb\.pix/);
    assert.match(payload, /540525\.90/);                         // the amount, tag 54
    const drawn = await canvas.evaluate((c) => {
      const n = Number(c.dataset.modules);
      const cell = Number(c.dataset.cell);
      const margin = Number(c.dataset.margin);
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height);
      const rows = [];
      for (let r = 0; r < n; r++) {
        let row = '';
        for (let col = 0; col < n; col++) {
          const x = (col + margin) * cell + (cell >> 1);
          const y = (r + margin) * cell + (cell >> 1);
          row += px.data[(y * c.width + x) * 4] < 128 ? '#' : '.';
        }
        rows.push(row);
      }
      return rows;
    });
    const qr = qrcodeGenerator(0, 'M');
    qr.addData(payload);
    qr.make();
    const expected = [];
    for (let r = 0; r < qr.getModuleCount(); r++) {
      let row = '';
      for (let c = 0; c < qr.getModuleCount(); c++) row += qr.isDark(r, c) ? '#' : '.';
      expected.push(row);
    }
    assert.deepEqual(drawn, expected);

    assert.equal(await resultBadge(page), 'Aprovada');
    const log = await loggedMessages(page);
    assert.equal(log.find((m) => m.dir === 'in' && m.type === 'qrcode').data, payload);
    const qrAt = log.findIndex((m) => m.type === 'qrcode');
    assert.ok(log.slice(qrAt).some((m) => m.type === 'message' && m.message === 'Aguardando o pagamento do Pix'));
    assert.equal(await field(page, 'operation').textContent(), 'PIX');
    assert.match(await field(page, 'transaction_value').textContent(), /25,90/);
    assert.equal(await page.locator('#result-entries dd[data-field="card_number"]').count(), 0);
    assert.equal(await page.locator('#qr').isHidden(), true);       // gone once paid
    await screenshot('pix-approved.png');
  });
});
