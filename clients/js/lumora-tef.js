// Lumora TEF Server client: speaks the service's WebSocket protocol from a
// browser (or Node with a WebSocket implementation). No dependencies.
//
// Replies carry no request ids: the service answers one request at a time
// on a connection, and some requests get no answer at all. The client
// therefore runs one request at a time (later calls wait their turn), knows
// which answers end which request, and times out where the service may stay
// silent. Prompts of a running operation go to the handlers; what a handler
// returns (or resolves to) is sent back as the answer.
//
// Operations (payments, cancellations, reprints) do carry a request id: the
// service keeps their outcome under it. When the connection is lost while
// one runs, the client reconnects and asks "/transaction/status" with that
// id until the operation has ended, so the caller gets the outcome instead of
// a lost connection (see _recover).

const DEFAULTS = {
  replyTimeoutMs: 30000,            // one-answer requests (/version, /initialize, ...)
  sessionTimeoutMs: 120000,         // session start loads and configures the TEF library
  operationStartTimeoutMs: 60000,   // first message of an operation (silence: service busy)
  operationIdleTimeoutMs: 300000,   // silence between two messages of an operation
  printQuietMs: 1500,               // a print request is accepted when no error comes by then
  settleMs: 300,                    // a result may be followed at once by a second one
  errorGraceMs: 2000,               // an error reply mid-operation ends it unless more follows
  recoveryAttempts: 150,            // connections and status requests after a lost connection
  recoveryIntervalMs: 2000,         // pause between two of them
};

// What the service accepts as a request id.
const REQUEST_ID = /^[A-Za-z0-9._:-]{1,64}$/;

// The session check's refusals: the session named is gone (expired, finished,
// or the service restarted).
const SESSION_GONE = ['Sessão expirada.', 'Sessão inválida.'];

// The service reports a failed registration with the sales API as an error
// reply in the middle of the operation; the library's undo notice and the
// "canceled" result follow.
const REGISTRATION_ERROR = 'Erro ao registrar transação';

export const Operations = Object.freeze({
  PAYMENT: 0,           // the customer chooses debit, credit or PIX
  DEBIT: 2,
  CREDIT: 3,
  PIX: 300,
  CANCELLATION: 200,
  REPRINT_MENU: 112,
  REPRINT_LAST: 113,
  REPRINT_BY_NSU: 114,
});

export const CANCEL_QUESTION = 'Deseja realmente cancelar esta operação?';

export class LumoraTefError extends Error {
  // code: 'error' (the service's error reply, its text in message),
  // 'timeout' (no answer in time), 'closed' (connection lost), 'no-session'
  // (no session started), 'invalid' (a bad argument, refused before sending).
  // After a lost connection, the state the service reported for the
  // operation: 'failed' (ended by an error reply, without a result),
  // 'interrupted' (the service stopped while it ran), 'unknown' (the service
  // has no operation with that request id: it did not start), 'expired' (the
  // service dropped it early to keep its journal within bounds; it moved no
  // money, so it is safe to send again), or 'recovery'
  // (the outcome could not be learnt; err.state holds the last state seen).
  // Operation errors carry requestId; recovery errors also state and step.
  constructor(code, message, reply) {
    super(message);
    this.name = 'LumoraTefError';
    this.code = code;
    this.reply = reply;
  }
}

// A new request id: a random UUID.
export function newRequestId() {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  if (!c || typeof c.getRandomValues !== 'function') throw new LumoraTefError('invalid', 'Sem gerador aleatório para o request_id: informe requestId.');
  // Pages served over plain http have getRandomValues but no randomUUID.
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function requestIdOf(requestId) {
  if (requestId === undefined || requestId === null) return newRequestId();
  const id = String(requestId);
  if (!REQUEST_ID.test(id)) throw new LumoraTefError('invalid', 'request_id inválido: de 1 a 64 letras, dígitos, ".", "_", ":" ou "-".');
  return id;
}

export class LumoraTefClient {
  constructor(url, options = {}) {
    this.url = url;
    this.options = { ...DEFAULTS, ...options };
    this.WebSocketImpl = options.WebSocket || globalThis.WebSocket;
    this.handlers = { ...(options.handlers || {}) };
    // async () => token: a new session's token, asked for only when the
    // session has expired while the client recovers a lost operation.
    this.getToken = options.getToken || null;
    this.ws = null;
    this._closedByCaller = null;   // the connection close() ended
    this.sessionUuid = null;
    this.session = null;
    this.canCancel = false;
    this._request = null;       // the request whose answers are awaited
    this._queue = Promise.resolve();
    this._cancelWish = null;    // cancel() while not allowed: sent once allowed
    this._cancelClosed = false; // the service said a cancellation can no longer take effect
  }

  get connected() {
    return !!this.ws && this.ws.readyState === 1;
  }

  // True while a payment, cancellation or reprint runs (or its outcome is
  // being recovered after a lost connection).
  get busy() {
    return !!this._request && this._request.kind === 'operation';
  }

  // The request id of the running operation, or null.
  get requestId() {
    return this.busy ? this._request.requestId : null;
  }

  // True while the outcome of an operation is being recovered.
  get recovering() {
    return this.busy && !!this._request.recovering;
  }

  on(name, fn) {
    this.handlers[name] = fn;
    return this;
  }

  connect() {
    if (this.connected) return Promise.resolve();
    if (!this.WebSocketImpl) return Promise.reject(new LumoraTefError('invalid', 'Nenhuma implementação de WebSocket disponível.'));
    return new Promise((resolve, reject) => {
      let opened = false;
      const ws = new this.WebSocketImpl(this.url);
      this.ws = ws;
      ws.onopen = () => {
        opened = true;
        resolve();
      };
      ws.onerror = () => {
        if (!opened) reject(new LumoraTefError('closed', `Não foi possível conectar a ${this.url}.`));
      };
      ws.onclose = (ev) => {
        if (this.ws === ws) this.ws = null;
        if (!opened) {
          reject(new LumoraTefError('closed', `Não foi possível conectar a ${this.url}.`));
          return;
        }
        this.canCancel = false;
        this._connectionLost(ws === this._closedByCaller);
        this._emit('onClose', ev && ev.code, ev && ev.reason);
      };
      ws.onmessage = (ev) => this._receive(ev.data);
    });
  }

  // Closes the connection; a running operation fails with 'closed' (no
  // recovery: the caller chose to go), and so does a recovery in progress.
  close() {
    const req = this._request;
    if (req && req.recovering && this._end(req)) {
      req.fail(this._recoveryError('closed', 'Conexão fechada pelo cliente antes de saber o resultado da operação.', req, req.lastStatus));
    }
    this._closedByCaller = this.ws;
    if (this.ws) this.ws.close(1000);  // a normal closure, not "no status" (1005)
  }

  // ---- requests -----------------------------------------------------------

  async startSession(token) {
    const reply = await this._enqueue(() => this._oneReply(
      { route: '/session/start', type: 'session', token },
      (m) => m.type === 'session' && m.status === 'created',
      this.options.sessionTimeoutMs));
    this.sessionUuid = reply.session_uuid;
    this.session = reply;
    return reply;
  }

  async finishSession() {
    const reply = await this._enqueue(() => this._oneReply(
      () => ({ route: '/session/finish', session_uuid: this._uuid(), type: 'session' }),
      (m) => m.type === 'session' && m.status === 'finished'));
    this.sessionUuid = null;
    this.session = null;
    return reply;
  }

  initialize() {
    return this._enqueue(() => this._oneReply(
      () => ({ route: '/initialize', session_uuid: this._uuid(), type: 'initialize' }),
      (m) => m.type === 'initialize'));
  }

  // While a TEF operation runs the service ignores this request (no answer):
  // it then ends with a 'timeout' error.
  pinpadStatus() {
    return this._enqueue(() => this._oneReply(
      () => ({ route: '/pinpad/status', session_uuid: this._uuid(), type: 'status' }),
      (m) => m.type === 'status'));
  }

  // Whether this lane can take a payment: { ready, checks: [{ name, ok,
  // detail }] }. The service answers within 5 s and moves no money.
  diagnosis() {
    return this._enqueue(() => this._oneReply(
      () => ({ route: '/diagnosis', session_uuid: this._uuid(), type: 'diagnosis' }),
      (m) => m.type === 'diagnosis'));
  }

  // category: 'service_exe' or 'clisitef_dll'; version and downloadUrl
  // announce a newer version (both or neither).
  version({ category = 'service_exe', version, downloadUrl } = {}) {
    const msg = { route: '/version', type: 'version', category };
    if (version !== undefined) msg.version = String(version);
    if (downloadUrl !== undefined) msg.download_url = String(downloadUrl);
    return this._enqueue(() => this._oneReply(msg, (m) => m.type === 'version'));
  }

  // pdf: Uint8Array, ArrayBuffer or Base64 text. An accepted document gets no
  // answer, so this resolves { accepted: true } after a quiet period and
  // rejects with the first error reply otherwise (a failed conversion sends
  // two; all are in err.reply.errors).
  print(pdf) {
    return this._enqueue(() => {
      if (typeof pdf !== 'string' && !(pdf instanceof Uint8Array) && !(pdf instanceof ArrayBuffer)) {
        throw new LumoraTefError('invalid', 'O documento deve ser Uint8Array, ArrayBuffer ou texto Base64.');
      }
      const data = typeof pdf === 'string' ? pdf : toBase64(pdf);
      return this._print({ route: '/print', type: 'print', data, file_type: 'pdf' });
    });
  }

  // A payment. operation: the TEF function code (Operations.DEBIT, CREDIT,
  // PIX, PAYMENT); value in reais (number); installments: count (1 = at
  // once; 0 or absent lets the library ask).
  // requestId: the operation's id (a new UUID when absent); keep it to ask
  // transactionStatus() later, and send the same again to retry safely.
  pay({ operation = Operations.PAYMENT, payerName = '', value, installments, saleId, requestId } = {}) {
    return this._enqueue(() => {
      const msg = { route: '/transaction', session_uuid: this._uuid(), type: 'transaction', operation: toInteger(operation, 'operation'), payer_name: String(payerName) };
      addSaleFields(msg, { value, installments, saleId });
      msg.request_id = requestIdOf(requestId);
      return this._operation(msg);
    });
  }

  // The cancellation of an earlier payment: its NSU, its date (Date or
  // 'YYYY-MM-DD' / 'YYYY-MM-DD HH:MM:SS' local time) and its amount.
  cancelPayment({ operation = Operations.CANCELLATION, nsu, date, value, installments, saleId, requestId } = {}) {
    return this._enqueue(() => {
      if (nsu === undefined || nsu === null || !String(nsu).trim()) throw new LumoraTefError('invalid', 'Informe o NSU da transação a cancelar.');
      const msg = { route: '/transaction', session_uuid: this._uuid(), type: 'cancellation', operation: toInteger(operation, 'operation'), cancellation_nsu: String(nsu), transaction_date: formatTransactionDate(date) };
      addSaleFields(msg, { value, installments, saleId });
      msg.request_id = requestIdOf(requestId);
      return this._operation(msg);
    });
  }

  reprint({ operation = Operations.REPRINT_LAST, requestId } = {}) {
    return this._enqueue(() => this._operation(
      { route: '/transaction', session_uuid: this._uuid(), type: 'reprint', operation: toInteger(operation, 'operation'), request_id: requestIdOf(requestId) }));
  }

  // What the service knows of the operation sent with requestId: the
  // "transaction_status" reply (state, step and, once it ended with one, the
  // result). Waits its turn like every request: never sent while an
  // operation of this client runs, where it would answer a prompt.
  transactionStatus(requestId) {
    return this._enqueue(() => {
      if (requestId === undefined || requestId === null) throw new LumoraTefError('invalid', 'Informe o request_id da operação.');
      const id = requestIdOf(requestId);
      return this._oneReply(
        () => ({ route: '/transaction/status', session_uuid: this._uuid(), type: 'status', request_id: id }),
        (m) => m.type === 'transaction_status' && m.request_id === id);
    });
  }

  // Learns the outcome of an operation this client did not see end (a page
  // reloaded while it ran) exactly as after a lost connection: status
  // requests with the current session (set sessionUuid to the one the
  // operation ran in, if kept), a new session through getToken only when
  // that one is gone, until the operation has ended. Resolves and rejects as
  // pay() does after a lost connection.
  recoverOperation(requestId) {
    return this._enqueue(() => {
      if (requestId === undefined || requestId === null) throw new LumoraTefError('invalid', 'Informe o request_id da operação.');
      const id = requestIdOf(requestId);
      return new Promise((resolve, reject) => {
        const req = this._begin('operation', resolve, reject);
        Object.assign(req, { requestId: id, sent: true, recovering: false, results: [], errors: [], seen: false, prompt: null });
        this._startRecovery(req);
      });
    });
  }

  // Asks the running operation to stop. The service never answers and drops
  // a cancellation that arrives while cancelling is not allowed, so while
  // "can_cancel" is false the wish is kept and sent as soon as it turns true.
  // Resolves { sent: true } once sent, { sent: false } when the operation
  // ended first (or none runs), and { sent: false, tooLate: true } once the
  // service has said that the operation is past the point where a
  // cancellation can take effect (the library approved it). A cancellation
  // already on its way when that happens is lost: the result tells.
  cancel() {
    if (!this.busy || this._request.recovering) return Promise.resolve({ sent: false });
    if (this._cancelClosed) return Promise.resolve({ sent: false, tooLate: true });
    if (this.canCancel) {
      this._sendCancellation();
      return Promise.resolve({ sent: true });
    }
    if (!this._cancelWish) {
      let resolve;
      const promise = new Promise((r) => { resolve = r; });
      this._cancelWish = { promise, resolve };
    }
    return this._cancelWish.promise;
  }

  // ---- internals ------------------------------------------------------------

  _uuid() {
    if (!this.sessionUuid) throw new LumoraTefError('no-session', 'Nenhuma sessão aberta.');
    return this.sessionUuid;
  }

  _enqueue(start) {
    const run = () => {
      try {
        return start();
      } catch (e) {
        return Promise.reject(e);
      }
    };
    const p = this._queue.then(run, run);
    this._queue = p.then(() => undefined, () => undefined);
    return p;
  }

  _send(obj) {
    if (!this.connected) throw new LumoraTefError('closed', 'Sem conexão com o serviço.');
    const text = JSON.stringify(obj);
    this._emit('onTraffic', 'out', text, obj);
    this.ws.send(text);
  }

  _begin(kind, settle, fail) {
    const req = { kind, settle, fail, timer: null };
    this._request = req;
    return req;
  }

  _end(req) {
    if (this._request !== req) return false;
    clearTimeout(req.timer);
    clearTimeout(req.settleTimer);
    this._request = null;
    if (req.waiter) {
      const w = req.waiter;
      req.waiter = null;
      clearTimeout(w.timer);
      w.reject(new LumoraTefError('closed', 'A operação terminou.'));
    }
    if (req.kind === 'operation') {
      this.canCancel = false;
      if (req.prompt) req.prompt.abort();
      if (this._cancelWish) {
        this._cancelWish.resolve({ sent: false });
        this._cancelWish = null;
      }
    }
    return true;
  }

  _arm(req, ms, message) {
    clearTimeout(req.timer);
    req.timer = setTimeout(() => {
      if (this._end(req)) req.fail(withRequestId(new LumoraTefError('timeout', message), req));
    }, ms);
  }

  _failRequest(err) {
    const req = this._request;
    if (req && this._end(req)) req.fail(err);
  }

  _oneReply(message, isReply, timeoutMs = this.options.replyTimeoutMs) {
    const msg = typeof message === 'function' ? message() : message;
    return new Promise((resolve, reject) => {
      const req = this._begin('reply', resolve, reject);
      req.isReply = isReply;
      try {
        this._send(msg);
      } catch (e) {
        this._end(req);
        reject(e);
        return;
      }
      this._arm(req, timeoutMs, `Sem resposta do serviço para ${msg.route}.`);
    });
  }

  _print(msg) {
    return new Promise((resolve, reject) => {
      const req = this._begin('print', resolve, reject);
      req.errors = [];
      try {
        this._send(msg);
      } catch (e) {
        this._end(req);
        reject(e);
        return;
      }
      const quiet = () => {
        clearTimeout(req.timer);
        req.timer = setTimeout(() => {
          if (!this._end(req)) return;
          if (req.errors.length === 0) resolve({ accepted: true });
          else reject(new LumoraTefError('error', req.errors[0].message, { errors: req.errors }));
        }, this.options.printQuietMs);
      };
      req.quiet = quiet;
      quiet();
    });
  }

  _operation(msg) {
    return new Promise((resolve, reject) => {
      const req = this._begin('operation', resolve, reject);
      req.requestId = msg.request_id;
      req.message = msg;
      req.sent = false;
      req.recovering = false;
      req.results = [];
      req.errors = [];
      req.seen = false;
      req.prompt = null;
      this.canCancel = false;
      this._cancelClosed = false;
      try {
        this._send(msg);
      } catch (e) {
        this._end(req);
        reject(e);
        return;
      }
      req.sent = true;
      this._arm(req, this.options.operationStartTimeoutMs,
        'O serviço não respondeu à operação (outra operação em andamento?).');
    });
  }

  _receive(data) {
    const text = typeof data === 'string' ? data : new TextDecoder().decode(data);
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      msg = null;
    }
    this._emit('onTraffic', 'in', text, msg);
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
    const req = this._request;
    if (req && req.kind === 'operation' && req.recovering) return this._recoveryMessage(req, msg);
    if (req && req.kind === 'operation') return this._operationMessage(req, msg);
    if (req && req.kind === 'print' && msg.type === 'error') {
      req.errors.push(msg);
      req.quiet();
      return;
    }
    if (req && req.kind === 'reply') {
      if (msg.type === 'error') {
        if (this._end(req)) req.fail(new LumoraTefError('error', msg.message, msg));
        return;
      }
      if (req.isReply(msg)) {
        if (this._end(req)) req.settle(msg);
        return;
      }
    }
    if (msg.type === 'message') {
      this._emit('onMessage', msg.message, msg);
      return;
    }
    this._emit('onStray', msg);
  }

  _operationMessage(req, msg) {
    const first = !req.seen;
    req.seen = true;
    if (!req.settleTimer && !req.prompt) this._arm(req, this.options.operationIdleTimeoutMs, 'O serviço parou de responder durante a operação.');
    switch (msg.type) {
      case 'menu':
      case 'collect':
      case 'question':
      case 'confirmation':
        this._prompt(req, msg);
        return;
      case 'message':
        this._emit('onMessage', msg.message, msg);
        return;
      case 'qrcode':
        this._emit('onQrCode', msg.data, msg);
        return;
      case 'can_cancel':
        this.canCancel = msg.can_cancel === true;
        if (msg.final === true) {
          this._cancelClosed = true;
          if (this._cancelWish) {
            this._cancelWish.resolve({ sent: false, tooLate: true });
            this._cancelWish = null;
          }
        }
        this._emit('onCanCancel', this.canCancel, msg);
        if (this.canCancel && this._cancelWish) {
          this._sendCancellation();
          this._cancelWish.resolve({ sent: true });
          this._cancelWish = null;
        }
        return;
      case 'receipt':
        this._emit('onReceipt', msg.copy_number, msg.data, msg);
        return;
      case 'result':
        this._result(req, msg);
        return;
      case 'error':
        this._operationError(req, msg, first);
        return;
      default:
        this._emit('onStray', msg);
    }
  }

  // An error reply as the first answer refuses the request. Later in the
  // operation it may be its end (the TEF component failed) or a notice with
  // more to come (a failed registration, then the undo and the result): the
  // operation ends with the error only when nothing follows it.
  _operationError(req, msg, first) {
    req.errors.push(msg);
    const fail = () => {
      if (this._end(req)) req.fail(withRequestId(new LumoraTefError('error', msg.message, msg), req));
    };
    if (first) {
      fail();
      return;
    }
    this._emit('onError', msg.message, msg);
    if (req.prompt || req.settleTimer) return;
    const ms = String(msg.message).startsWith(REGISTRATION_ERROR) ? this.options.operationIdleTimeoutMs : this.options.errorGraceMs;
    clearTimeout(req.timer);
    req.timer = setTimeout(fail, ms);
  }

  // A result ends the operation, but a second one may follow at once (an
  // approval refused because a cancellation was pending is reported twice);
  // collect what comes within settleMs. The outcome is the result that
  // carries transaction data when there is one (approved, or approved and
  // then undone), else the last; every result is in outcome.results.
  _result(req, msg) {
    req.results.push(msg);
    if (req.prompt) req.prompt.abort();
    req.prompt = null;
    this.canCancel = false;
    if (req.settleTimer) return;
    clearTimeout(req.timer);
    req.settleTimer = setTimeout(() => this._settleWithResults(req), this.options.settleMs);
  }

  _settleWithResults(req) {
    if (!this._end(req)) return;
    const approved = req.results.find((r) => Array.isArray(r.transaction_data));
    // Plain members, so Object.keys and JSON.stringify see them too.
    const outcome = { ...(approved || req.results[req.results.length - 1]) };
    outcome.results = req.results.slice();
    outcome.errors = req.errors.slice();
    outcome.requestId = req.requestId;
    req.settle(outcome);
  }

  // ---- recovery of an operation whose connection was lost -------------------

  _connectionLost(byCaller) {
    const req = this._request;
    const closed = new LumoraTefError('closed', 'Conexão com o serviço encerrada.');
    if (req && req.recovering) {
      // A connection of the recovery itself: the loop tries again.
      if (req.waiter) req.waiter.reject(closed);
      return;
    }
    if (req && req.kind === 'operation' && req.settleTimer) return;   // the result is in: it settles
    if (req && req.kind === 'operation' && req.sent && !byCaller && this.options.recoveryAttempts > 0) {
      this._startRecovery(req);
      return;
    }
    if (req && req.kind === 'operation') withRequestId(closed, req);
    this._failRequest(closed);
  }

  // The service keeps running the operation without its connection (a
  // prompt then counts as unanswered) and journals its outcome under the
  // request id: ask for it instead of failing.
  _startRecovery(req) {
    req.recovering = true;
    req.lastStatus = null;
    clearTimeout(req.timer);
    req.timer = null;
    if (req.prompt) req.prompt.abort();
    req.prompt = null;
    this.canCancel = false;
    if (this._cancelWish) {
      this._cancelWish.resolve({ sent: false });
      this._cancelWish = null;
    }
    this._recover(req).then(
      (outcome) => {
        if (this._end(req)) req.settle(outcome);
      },
      (err) => {
        if (this._end(req)) req.fail(err);
      });
  }

  // Reconnects and asks the status with the session the operation ran in
  // (sessions outlive connections; a new session start would be refused
  // while the operation runs). A new session, through getToken, only once
  // the service says that one is gone. Bounded by recoveryAttempts: every
  // connection and every status request counts. The service answers a
  // status at once, so two status requests in a row without an answer mean
  // a service that does not know the route: no point in asking on.
  async _recover(req) {
    const { recoveryAttempts, recoveryIntervalMs } = this.options;
    let silent = 0;
    for (let attempt = 1; attempt <= recoveryAttempts; attempt++) {
      if (attempt > 1) await sleep(recoveryIntervalMs);
      if (this._request !== req) return undefined;    // ended meanwhile (close())
      this._emit('onRecovery', { requestId: req.requestId, attempt, state: req.lastStatus ? req.lastStatus.state : null });
      let reply;
      try {
        if (!this.connected) await this.connect();
        if (this._request !== req) return undefined;
        reply = await this._askStatus(req);
      } catch (e) {
        if (e.final) throw e;
        silent = e.silentStatus ? silent + 1 : 0;
        if (silent >= 2) {
          throw this._recoveryError('recovery',
            'Conexão perdida durante a operação; o serviço não responde a /transaction/status (versão sem consulta de operações?).',
            req, req.lastStatus);
        }
        continue;     // no connection, no answer, or a refused session start: try again
      }
      silent = 0;
      req.lastStatus = reply;
      const outcome = this._statusOutcome(req, reply, attempt);
      if (outcome) return outcome;
    }
    const last = req.lastStatus;
    throw this._recoveryError('recovery',
      `Conexão perdida durante a operação; resultado não obtido após ${recoveryAttempts} tentativas (último estado: "${last ? last.state : 'sem resposta'}").`,
      req, last);
  }

  async _askStatus(req) {
    const ask = () => this._exchange(req,
      { route: '/transaction/status', session_uuid: this.sessionUuid || '', type: 'status', request_id: req.requestId },
      (m) => m.type === 'transaction_status' && m.request_id === req.requestId, this.options.replyTimeoutMs)
      .catch((e) => {
        if (e.code === 'timeout') e.silentStatus = true;
        throw e;
      });
    try {
      return await ask();
    } catch (e) {
      if (e.code !== 'error' || !SESSION_GONE.includes(e.message)) throw e;
      if (!this.getToken) {
        const err = this._recoveryError('recovery',
          `Conexão perdida durante a operação e a sessão não vale mais (${e.message}); sem getToken para abrir outra, o resultado não foi consultado.`,
          req, null);
        err.final = true;
        throw err;
      }
    }
    const token = await this.getToken();
    const session = await this._exchange(req, { route: '/session/start', type: 'session', token },
      (m) => m.type === 'session' && m.status === 'created', this.options.sessionTimeoutMs);
    this.sessionUuid = session.session_uuid;
    this.session = session;
    this._emit('onSession', session);
    return ask();
  }

  // The outcome for an ended operation (a rejected promise for one that
  // ended without a result), or null while it runs.
  _statusOutcome(req, reply, attempts) {
    const { state, step } = reply;
    if (state === 'running') return null;
    // The service settles an interrupted operation with the TEF library at
    // its next session start: ask again, until the attempts run out.
    if (state === 'interrupted' && attempts < this.options.recoveryAttempts) return null;
    const hasResult = reply.result && typeof reply.result === 'object' && !Array.isArray(reply.result);
    if (['approved', 'canceled', 'unauthorized'].includes(state) && hasResult) {
      const outcome = { ...reply.result };
      outcome.results = [reply.result];
      outcome.errors = req.errors.slice();
      outcome.requestId = req.requestId;
      outcome.recovery = { state, step, attempts };
      return outcome;
    }
    const texts = {
      failed: `A operação terminou com erro, sem resultado (estado "failed", etapa "${step}").`,
      interrupted: `O serviço parou durante a operação (estado "interrupted", última etapa "${step}"): confira com o parceiro se houve cobrança antes de repetir.`,
      unknown: 'O serviço não conhece a operação (estado "unknown"): ela não começou e pode ser enviada de novo com o mesmo request_id.',
      expired: 'O serviço não guarda mais a operação (estado "expired"): ela não movimentou dinheiro e pode ser enviada de novo com o mesmo request_id.',
    };
    const code = texts[state] ? state : 'recovery';
    const err = this._recoveryError(code, texts[state] || `A operação terminou sem resultado guardado (estado "${state}", etapa "${step}").`, req, reply);
    err.final = true;
    throw err;
  }

  _recoveryError(code, message, req, reply) {
    const err = withRequestId(new LumoraTefError(code, message, reply || undefined), req);
    err.state = reply ? reply.state : null;
    err.step = reply ? reply.step : null;
    return err;
  }

  // One request and its reply on the recovery's connection.
  _exchange(req, msg, isReply, timeoutMs) {
    return new Promise((resolve, reject) => {
      const waiter = { isReply, resolve, reject, timer: null };
      const done = (fn) => (v) => {
        if (req.waiter !== waiter) return;
        req.waiter = null;
        clearTimeout(waiter.timer);
        fn(v);
      };
      waiter.resolve = done(resolve);
      waiter.reject = done(reject);
      req.waiter = waiter;
      try {
        this._send(msg);
      } catch (e) {
        waiter.reject(e);
        return;
      }
      waiter.timer = setTimeout(() => waiter.reject(new LumoraTefError('timeout', `Sem resposta do serviço para ${msg.route}.`)), timeoutMs);
    });
  }

  // Only the recovery's own replies count; notices of a session start are
  // shown, anything else is stray.
  _recoveryMessage(req, msg) {
    const w = req.waiter;
    if (w && msg.type === 'error') {
      w.reject(new LumoraTefError('error', msg.message, msg));
      return;
    }
    if (w && w.isReply(msg)) {
      w.resolve(msg);
      return;
    }
    if (msg.type === 'message') {
      this._emit('onMessage', msg.message, msg);
      return;
    }
    this._emit('onStray', msg);
  }

  _prompt(req, msg) {
    if (req.prompt) req.prompt.abort();
    if (req.settleTimer) {
      // Not over after all: the service still asks something.
      clearTimeout(req.settleTimer);
      req.settleTimer = null;
    }
    const prompt = new PromptState();
    req.prompt = prompt;
    clearTimeout(req.timer);     // the person may take their time; the service has its own limit
    const handlerName = { menu: 'onMenu', collect: 'onCollect', question: 'onQuestion', confirmation: 'onConfirmation' }[msg.type];
    const handler = this.handlers[handlerName];
    const ctx = { signal: prompt.signal, message: msg };
    let answer;
    try {
      answer = handler ? handler(msg, ctx) : undefined;
    } catch (e) {
      answer = Promise.reject(e);
    }
    Promise.resolve(answer).then(
      (value) => this._answer(req, prompt, msg, value),
      (err) => {
        this._emit('onHandlerError', err, msg);
        this._answer(req, prompt, msg, null);
      });
  }

  _answer(req, prompt, msg, value) {
    // A prompt replaced by a newer one (the service timed it out and asked
    // again) or an operation that ended: the answer would be misread.
    if (prompt.aborted || this._request !== req || req.prompt !== prompt) return;
    req.prompt = null;
    let answer;
    try {
      answer = buildAnswer(msg, value);
    } catch (e) {
      this._emit('onHandlerError', e, msg);
      answer = buildAnswer(msg, null);
    }
    answer = { route: '/transaction', session_uuid: this.sessionUuid || '', ...answer };
    try {
      this._send(answer);
    } catch {
      return;   // the close handler fails the request
    }
    this._arm(req, this.options.operationIdleTimeoutMs, 'O serviço parou de responder durante a operação.');
  }

  _sendCancellation() {
    try {
      this._send({ route: '/transaction/cancel', session_uuid: this.sessionUuid || '', type: 'cancellation' });
    } catch {
      /* connection gone: the operation fails through the close handler */
    }
  }

  _emit(name, ...args) {
    const fn = this.handlers[name];
    if (!fn) return undefined;
    try {
      return fn(...args);
    } catch (e) {
      if (name !== 'onHandlerError') this._emit('onHandlerError', e);
      return undefined;
    }
  }
}

class PromptState {
  constructor() {
    this.aborted = false;
    this.controller = typeof AbortController !== 'undefined' ? new AbortController() : null;
  }
  get signal() {
    return this.controller ? this.controller.signal : undefined;
  }
  abort() {
    if (this.aborted) return;
    this.aborted = true;
    if (this.controller) this.controller.abort();
  }
}

// Turns a handler's return value into the answer members of a prompt.
//   menu:         option text, option index (number), null/undefined to give
//                 up, { back: true } to go back
//   collect:      the value (string or number), null/undefined to give up,
//                 { back: true } to go back
//   question:     'Sim' / 'Não' / 'Reimprimir', or true / false;
//                 null/undefined answers 'Não'
//   confirmation: anything
export function buildAnswer(msg, value) {
  const back = value && typeof value === 'object' && value.back === true;
  switch (msg.type) {
    case 'menu': {
      if (back) return { type: 'menu', response: '', back_menu: true };
      if (value === null || value === undefined || value === '') return { type: 'menu', response: '', back_menu: false };
      let response = value;
      if (typeof value === 'number') {
        const options = Array.isArray(msg.options) ? msg.options : [];
        if (!Number.isInteger(value) || value < 0 || value >= options.length) throw new LumoraTefError('invalid', `Opção ${value} fora do menu.`);
        response = options[value];
      }
      return { type: 'menu', response: String(response), back_menu: false };
    }
    case 'collect':
      if (back) return { type: 'collect', typed: false, response: '', back_menu: true };
      if (value === null || value === undefined) return { type: 'collect', typed: false, response: '', back_menu: false };
      return { type: 'collect', typed: true, response: String(value), back_menu: false };
    case 'question': {
      let response = value;
      if (value === true) response = 'Sim';
      else if (value === false || value === null || value === undefined) response = 'Não';
      return { type: 'question', response: String(response) };
    }
    default:
      return { type: 'confirmation' };
  }
}

function withRequestId(err, req) {
  if (req && req.requestId) err.requestId = req.requestId;
  return err;
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

function addSaleFields(msg, { value, installments, saleId }) {
  if (value !== undefined && value !== null && value !== '') {
    const n = typeof value === 'string' ? parseAmount(value) : Number(value);
    if (!Number.isFinite(n) || n < 0) throw new LumoraTefError('invalid', `Valor inválido: ${value}`);
    // A JSON number: the service reads it in its own locale. Whole cents,
    // so that no binary fraction reaches it.
    msg.transaction_value = Math.round(n * 100) / 100;
  }
  if (installments !== undefined && installments !== null && installments !== '') {
    msg.number_of_installments = toInteger(installments, 'installments');
  }
  if (saleId !== undefined && saleId !== null && saleId !== '') msg.sale_id = toInteger(saleId, 'saleId');
}

// "1.234,56", "1234,56", "1234.56" -> 1234.56
export function parseAmount(text) {
  let t = String(text).trim().replace(/^R\$\s*/, '');
  if (t.includes(',')) t = t.replace(/\./g, '').replace(',', '.');
  if (!/^\d+(\.\d+)?$/.test(t)) return NaN;
  return Number(t);
}

function toInteger(v, name) {
  const n = typeof v === 'string' ? Number(v.trim()) : v;
  if (!Number.isInteger(n)) throw new LumoraTefError('invalid', `${name} deve ser um número inteiro.`);
  return n;
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// The service wants year-month-day, optionally a blank and hh:mm:ss.
export function formatTransactionDate(date) {
  if (date instanceof Date) {
    if (Number.isNaN(date.getTime())) throw new LumoraTefError('invalid', 'Data da transação inválida.');
    return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
  }
  const text = String(date ?? '').trim();
  if (!/^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?$/.test(text)) throw new LumoraTefError('invalid', 'Data da transação deve ser AAAA-MM-DD ou AAAA-MM-DD hh:mm:ss.');
  return text;
}

export function toBase64(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = '';
  for (let i = 0; i < u8.length; i += 0x8000) binary += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
  return btoa(binary);
}
