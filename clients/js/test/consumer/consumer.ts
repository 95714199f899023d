// An integrator's TypeScript, checked against the package's declarations.
import { LumoraTefClient, LumoraTefError, Operations, newRequestId } from 'lumora-tef-client';
import type { Outcome, ServiceMessage, TransactionStatusReply, OperationState } from 'lumora-tef-client';

const client = new LumoraTefClient('wss://localhost:8443', {
  getToken: async () => 'token',
  recoveryAttempts: 10,
  handlers: {
    onMenu: (m) => m.options[0],
    onCollect: (m, ctx) => (ctx.signal?.aborted ? null : String(m.maximum_size)),
    onQuestion: () => true,
    onRecovery: (p) => console.log(p.requestId, p.attempt, p.state),
  },
});

export async function sell(): Promise<number | undefined> {
  const requestId = newRequestId();
  try {
    const outcome: Outcome = await client.pay({ operation: Operations.CREDIT, value: '10,50', installments: 1, requestId });
    if (outcome.recovery) console.log('recovered', outcome.recovery.state, outcome.recovery.step);
    return outcome.status === 'approved' ? outcome.transaction_data?.[0].payment_id : undefined;
  } catch (e) {
    if (e instanceof LumoraTefError && (e.code === 'interrupted' || e.code === 'recovery')) {
      const again: Outcome = await client.recoverOperation(e.requestId ?? requestId);
      console.log(again.recovery?.attempts);
      const s: TransactionStatusReply = await client.transactionStatus(e.requestId ?? requestId);
      const state: OperationState = s.state;
      console.log(state, s.step, s.result?.status);
    }
    return undefined;
  }
}

export function kind(m: ServiceMessage): string {
  switch (m.type) {
    case 'transaction_status': return m.state;
    case 'result': return m.status;
    case 'collect': return m.field_operation;
    default: return m.type;
  }
}

// The declarations are in force: these are refused.
// @ts-expect-error a request id is text
client.pay({ requestId: 5 });
// @ts-expect-error no such state
const bad: OperationState = 'done';
