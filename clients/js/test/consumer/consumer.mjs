// An integrator's program: imports the installed package by its name.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { LumoraTefClient, LumoraTefError, Operations, newRequestId } from 'lumora-tef-client';

const pkg = createRequire(import.meta.url)('lumora-tef-client/package.json');
assert.equal(pkg.name, 'lumora-tef-client');
assert.equal(Operations.DEBIT, 2);
assert.match(newRequestId(), /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
const client = new LumoraTefClient('wss://localhost:1', { WebSocket: class {} });
await assert.rejects(client.pay({ operation: Operations.DEBIT, value: 1 }), (e) => e instanceof LumoraTefError && e.code === 'no-session');
console.log(`consumer: ${pkg.name} ${pkg.version} imported`);
