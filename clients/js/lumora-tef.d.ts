// Types of lumora-tef.js and of every message of the Lumora TEF Server's
// WebSocket protocol (docs/protocol.md). Members are listed in the order the
// service writes them.

// ---- requests (front end -> service) -------------------------------------------

export interface SessionStartRequest {
  route: '/session/start';
  type: 'session';
  token: string;
}

export interface SessionFinishRequest {
  route: '/session/finish';
  session_uuid: string;
  type: 'session';
}

export interface InitializeRequest {
  route: '/initialize';
  session_uuid: string;
  type: 'initialize';
}

/** A request id: 1 to 64 letters, digits, ".", "_", ":" and "-" (a UUID is the usual form). */
export type RequestId = string;

export interface PaymentRequest {
  route: '/transaction';
  session_uuid: string;
  type: 'transaction';
  operation: number;
  payer_name: string;
  transaction_value?: number;
  number_of_installments?: number;
  sale_id?: number;
  request_id?: RequestId;
}

export interface CancellationRequest {
  route: '/transaction';
  session_uuid: string;
  type: 'cancellation';
  operation: number;
  cancellation_nsu: string;
  transaction_date: string;
  transaction_value?: number;
  number_of_installments?: number;
  sale_id?: number;
  request_id?: RequestId;
}

export interface ReprintRequest {
  route: '/transaction';
  session_uuid: string;
  type: 'reprint';
  operation: number;
  request_id?: RequestId;
}

export interface TransactionStatusRequest {
  route: '/transaction/status';
  session_uuid: string;
  type: 'status';
  request_id: RequestId;
}

export interface MenuAnswer {
  route: '/transaction';
  session_uuid?: string;
  type: 'menu';
  response: string;
  back_menu: boolean;
}

export interface CollectAnswer {
  route: '/transaction';
  session_uuid?: string;
  type: 'collect';
  typed: boolean;
  response: string;
  back_menu: boolean;
}

export interface QuestionAnswer {
  route: '/transaction';
  session_uuid?: string;
  type: 'question';
  response: 'Sim' | 'Não' | 'Reimprimir' | string;
}

export interface ConfirmationAnswer {
  route: '/transaction';
  session_uuid?: string;
  type: 'confirmation';
}

export interface CancelRequest {
  route: '/transaction/cancel';
  session_uuid: string;
  type: 'cancellation';
}

export interface PrintRequest {
  route: '/print';
  type: 'print';
  data: string;
  file_type: 'pdf';
}

export interface VersionRequest {
  route: '/version';
  type: 'version';
  category: VersionCategory;
  version?: string;
  download_url?: string;
}

export interface PinpadStatusRequest {
  route: '/pinpad/status';
  session_uuid: string;
  type: 'status';
}

export interface DiagnosisRequest {
  route: '/diagnosis';
  session_uuid: string;
  type: 'diagnosis';
}

export type Request =
  | SessionStartRequest | SessionFinishRequest | InitializeRequest
  | PaymentRequest | CancellationRequest | ReprintRequest | TransactionStatusRequest
  | MenuAnswer | CollectAnswer | QuestionAnswer | ConfirmationAnswer | CancelRequest
  | PrintRequest | VersionRequest | PinpadStatusRequest | DiagnosisRequest;

// ---- service messages (service -> front end) -------------------------------------

export interface ErrorReply {
  type: 'error';
  message: string;
}

export interface SessionCreatedReply {
  type: 'session';
  status: 'created';
  message: string;
  /** UTC, YYYY-MM-DDTHH:MM:SS.mmmZ */
  expiration: string;
  session_uuid: string;
  store_code: string;
  terminal_number: string;
}

export interface SessionFinishedReply {
  type: 'session';
  status: 'finished';
  message: string;
}

export interface InitializeReply {
  type: 'initialize';
  message: string;
}

export interface NoticeMessage {
  type: 'message';
  /** "" clears the display. */
  message: string;
  options: string[];
  can_cancel: false;
}

export interface MenuMessage {
  type: 'menu';
  title: string;
  /** Option texts with their code, e.g. "1:Debito". */
  options: string[];
  can_cancel: false;
  back_menu: boolean;
}

export interface CollectMessage {
  type: 'collect';
  title: string;
  minimum_size: number;
  maximum_size: number;
  /** The library's field code: 505 instalments, 512 card number, 513 expiry, 514 security code, 516 NSU, ... */
  field_type: number;
  field_operation: 'string' | 'currency' | 'cmc7' | 'barcode' | 'segurança';
  can_cancel: false;
  back_menu: boolean;
  typed: boolean;
}

export interface QuestionMessage {
  type: 'question';
  message: string;
  options: string[];
  can_cancel: false;
}

export interface ConfirmationMessage {
  type: 'confirmation';
  message: string;
  /** ["Ok"] or []: the service waits for the answer either way. */
  options: string[];
  can_cancel: false;
}

export interface QrCodeMessage {
  type: 'qrcode';
  data: string;
}

export interface CanCancelMessage {
  type: 'can_cancel';
  can_cancel: boolean;
  /** On the false sent when the library approved: no cancellation can take effect any more. */
  final?: true;
}

/**
 * @deprecated The service does not send it: receipts come inside ResultMessage
 * (transaction_data[].receipt). Kept so that code written against it compiles.
 */
export interface ReceiptMessage {
  type: 'receipt';
  copy_number: number;
  data: string[];
}

export interface ReceiptCopy {
  /** 1 customer, 2 store. */
  copy_number: number;
  data: string[];
}

export type EntryOperation = 'debit' | 'credit' | 'pix' | 'cancellation' | 'reprint' | 'administrative';

/** One approved transaction of a result; reprint and administrative entries have only sale_id, operation and receipt (and a reprint payment_id, company_id). */
export interface TransactionEntry {
  sale_id: number;
  operation: EntryOperation;
  card_number?: string;
  operator?: string;
  canceled_nsu?: string;
  payer_name?: string;
  institution?: string;
  payment_method_code?: string;
  payment_method_description?: string;
  hash?: string;
  nsu_code?: string;
  authorization_code?: string;
  establishment_code?: string;
  number_of_installments?: number;
  /** Reais. */
  transaction_value?: number;
  /** UTC, YYYY-MM-DDTHH:MM:SSZ */
  transaction_date_time?: string;
  gateway?: string;
  receipt: ReceiptCopy[];
  payment_id?: number;
  company_id?: number;
}

export type ReasonCategory =
  | 'declined' | 'communication' | 'library' | 'canceled_by_operator' | 'canceled_by_front_end'
  | 'timeout' | 'sales_api' | 'confirmation' | 'journal' | 'service_restart';

export interface Reason {
  category: ReasonCategory | string;
  code?: number;
  text?: string;
}

/** Treat only status "approved" as paid. A "canceled" result may still carry the undone transaction_data. */
export interface ResultMessage {
  type: 'result';
  status: 'approved' | 'canceled' | 'unauthorized';
  message: string;
  transaction_data?: TransactionEntry[];
  reason?: Reason;
  /** Present (true) when the service sent a stored result again for a request id it had already run. */
  replayed?: true;
}

export type OperationState =
  | 'running' | 'approved' | 'canceled' | 'unauthorized' | 'failed' | 'interrupted' | 'expired' | 'unknown';
export type OperationStep = 'started' | 'approved' | 'registered' | 'registration_failed' | 'confirmed' | 'undone';

export interface TransactionStatusReply {
  type: 'transaction_status';
  request_id: RequestId;
  state: OperationState;
  /** The last money step the service's journal holds; null for "unknown" and "expired". */
  step: OperationStep | null;
  /** The final result, when the operation ended with one. */
  result?: ResultMessage;
}

export type VersionCategory = 'service_exe' | 'clisitef_dll';

export interface VersionReply {
  type: 'version';
  category: VersionCategory;
  version: string;
  updating: boolean;
}

export interface PinpadStatusReply {
  type: 'status';
  status: 'connected' | 'disconnected' | 'error' | '';
  message: string;
}

export type DiagnosisCheckName =
  | 'tef_library' | 'pinpad' | 'tef_gateway' | 'sales_api' | 'journal' | 'print' | 'certificate' | 'settings';

export interface DiagnosisCheck {
  name: DiagnosisCheckName;
  ok: boolean;
  /** For people (Portuguese); may change between versions. */
  detail: string;
}

export interface DiagnosisReply {
  type: 'diagnosis';
  /** tef_library, pinpad, tef_gateway, sales_api and journal are all ok. */
  ready: boolean;
  checks: DiagnosisCheck[];
}

export type ServiceMessage =
  | ErrorReply | SessionCreatedReply | SessionFinishedReply | InitializeReply
  | NoticeMessage | MenuMessage | CollectMessage | QuestionMessage | ConfirmationMessage
  | QrCodeMessage | CanCancelMessage | ReceiptMessage | ResultMessage
  | TransactionStatusReply | VersionReply | PinpadStatusReply | DiagnosisReply;

// ---- the client -------------------------------------------------------------------

export declare const Operations: Readonly<{
  PAYMENT: 0;
  DEBIT: 2;
  CREDIT: 3;
  PIX: 300;
  CANCELLATION: 200;
  REPRINT_MENU: 112;
  REPRINT_LAST: 113;
  REPRINT_BY_NSU: 114;
}>;

export declare const CANCEL_QUESTION: string;

export type LumoraTefErrorCode =
  | 'error' | 'timeout' | 'closed' | 'no-session' | 'invalid'
  | 'failed' | 'interrupted' | 'expired' | 'unknown' | 'recovery';

export declare class LumoraTefError extends Error {
  constructor(code: LumoraTefErrorCode, message: string, reply?: unknown);
  name: 'LumoraTefError';
  code: LumoraTefErrorCode;
  /** The error reply, the status reply, or for print { errors }. */
  reply?: any;
  /** The operation's request id (operation errors only). */
  requestId?: RequestId;
  /** After a lost connection: the state the service last reported (null when none). */
  state?: OperationState | null;
  step?: OperationStep | null;
}

/** How an outcome was learnt after the connection was lost. */
export interface RecoveryInfo {
  state: OperationState;
  step: OperationStep | null;
  /** Connections and status requests it took. */
  attempts: number;
}

/** The result that ends an operation, with everything that came during it. */
export interface Outcome extends ResultMessage {
  /** Every result the operation got (two when a cancellation met the approval). */
  results: ResultMessage[];
  /** The error replies sent during the operation (a failed registration). */
  errors: ErrorReply[];
  requestId: RequestId;
  /** Only when the connection was lost and the outcome came from "/transaction/status". */
  recovery?: RecoveryInfo;
}

export interface PromptContext<M> {
  /** Aborted when the prompt no longer waits (replaced, operation ended, connection lost). */
  signal: AbortSignal | undefined;
  message: M;
}

type Answer<T> = T | Promise<T>;

export interface RecoveryProgress {
  requestId: RequestId;
  /** 1 for the first try. */
  attempt: number;
  /** The state of the previous status answer, null before the first. */
  state: OperationState | null;
}

export interface Handlers {
  /** Option text, option index, null/undefined to give up, { back: true } to go back. */
  onMenu?: (msg: MenuMessage, ctx: PromptContext<MenuMessage>) => Answer<string | number | null | undefined | { back: true }>;
  /** The value, null/undefined to give up, { back: true } to go back. */
  onCollect?: (msg: CollectMessage, ctx: PromptContext<CollectMessage>) => Answer<string | number | null | undefined | { back: true }>;
  /** 'Sim' / 'Não' / 'Reimprimir' or true / false; null/undefined answers 'Não'. */
  onQuestion?: (msg: QuestionMessage, ctx: PromptContext<QuestionMessage>) => Answer<string | boolean | null | undefined>;
  onConfirmation?: (msg: ConfirmationMessage, ctx: PromptContext<ConfirmationMessage>) => Answer<unknown>;
  onMessage?: (text: string, msg: NoticeMessage) => void;
  onQrCode?: (data: string, msg: QrCodeMessage) => void;
  onCanCancel?: (allowed: boolean, msg: CanCancelMessage) => void;
  onReceipt?: (copyNumber: number, lines: string[], msg: ReceiptMessage) => void;
  /** An error reply in the middle of an operation that may go on. */
  onError?: (text: string, msg: ErrorReply) => void;
  onClose?: (code: number | undefined, reason: string | undefined) => void;
  onTraffic?: (direction: 'in' | 'out', text: string, msg: any) => void;
  onStray?: (msg: any) => void;
  onHandlerError?: (err: unknown, msg?: ServiceMessage) => void;
  /** Before each try to learn the outcome of an operation whose connection was lost. */
  onRecovery?: (progress: RecoveryProgress) => void;
  /** A session the client opened by itself (through getToken) while recovering. */
  onSession?: (reply: SessionCreatedReply) => void;
}

export interface ClientOptions {
  /** A WebSocket implementation (Node.js before 22: the ws package's). Default globalThis.WebSocket. */
  WebSocket?: any;
  handlers?: Handlers;
  /** A new session's access token; asked for only when the session expired while recovering an operation. */
  getToken?: () => Answer<string>;
  replyTimeoutMs?: number;
  sessionTimeoutMs?: number;
  operationStartTimeoutMs?: number;
  operationIdleTimeoutMs?: number;
  printQuietMs?: number;
  settleMs?: number;
  errorGraceMs?: number;
  /** Connections and status requests after a lost connection before giving up (0: no recovery). Default 150. */
  recoveryAttempts?: number;
  /** Pause between two of them. Default 2000. */
  recoveryIntervalMs?: number;
}

export interface PaymentArgs {
  operation?: number;
  payerName?: string;
  /** Reais: a number or text such as "1.234,56". */
  value?: number | string;
  installments?: number | string;
  saleId?: number | string;
  /** Default: a new UUID. Send the same id again to retry without paying twice. */
  requestId?: RequestId;
}

export interface CancellationArgs {
  operation?: number;
  nsu: string | number;
  /** Date, or 'YYYY-MM-DD' / 'YYYY-MM-DD HH:MM:SS' local time. */
  date: Date | string;
  value?: number | string;
  installments?: number | string;
  saleId?: number | string;
  requestId?: RequestId;
}

export interface ReprintArgs {
  operation?: number;
  requestId?: RequestId;
}

export interface VersionArgs {
  category?: VersionCategory;
  version?: string;
  downloadUrl?: string;
}

export interface CancelOutcome {
  sent: boolean;
  tooLate?: true;
}

export declare class LumoraTefClient {
  constructor(url: string, options?: ClientOptions);
  readonly url: string;
  options: Required<Omit<ClientOptions, 'WebSocket' | 'handlers' | 'getToken'>> & ClientOptions;
  handlers: Handlers;
  getToken: (() => Answer<string>) | null;
  sessionUuid: string | null;
  session: SessionCreatedReply | null;
  canCancel: boolean;
  readonly connected: boolean;
  /** A payment, cancellation or reprint runs (or its outcome is being recovered). */
  readonly busy: boolean;
  /** The running operation's request id, or null. */
  readonly requestId: RequestId | null;
  /** The outcome of an operation is being recovered after a lost connection. */
  readonly recovering: boolean;

  on<K extends keyof Handlers>(name: K, fn: NonNullable<Handlers[K]>): this;
  connect(): Promise<void>;
  close(): void;

  startSession(token: string): Promise<SessionCreatedReply>;
  finishSession(): Promise<SessionFinishedReply>;
  initialize(): Promise<InitializeReply>;
  pinpadStatus(): Promise<PinpadStatusReply>;
  /** Whether this lane can take a payment; answered within 5 s, moves no money. */
  diagnosis(): Promise<DiagnosisReply>;
  version(args?: VersionArgs): Promise<VersionReply>;
  print(pdf: Uint8Array | ArrayBuffer | string): Promise<{ accepted: true }>;

  pay(args?: PaymentArgs): Promise<Outcome>;
  cancelPayment(args: CancellationArgs): Promise<Outcome>;
  reprint(args?: ReprintArgs): Promise<Outcome>;
  transactionStatus(requestId: RequestId): Promise<TransactionStatusReply>;
  /** The outcome of an operation this client did not see end (a reloaded page), learnt as after a lost connection. */
  recoverOperation(requestId: RequestId): Promise<Outcome>;
  cancel(): Promise<CancelOutcome>;
}

export declare function newRequestId(): RequestId;
export declare function buildAnswer(msg: MenuMessage | CollectMessage | QuestionMessage | ConfirmationMessage, value: unknown): Omit<MenuAnswer | CollectAnswer | QuestionAnswer | ConfirmationAnswer, 'route' | 'session_uuid'>;
export declare function parseAmount(text: string | number): number;
export declare function formatTransactionDate(date: Date | string): string;
export declare function toBase64(bytes: Uint8Array | ArrayBuffer): string;
