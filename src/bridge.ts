// The page's one way to the native side: commands, events and the shell's
// services (dialogs, opener, print). Components never touch window.webkit.
//
// Wire: each request is one JSON text posted to the "wayfarrow" script message
// handler; the answer is the JSON text of {"ok": value} or {"err": "message"}.
// A large answer comes as {"stream": address} instead, fetched from the shell's
// own origin. Events arrive through window.__wayfarrowEvent(name, payload).

type Envelope = { ok?: unknown; err?: string; stream?: string };

interface Transport {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Transport | undefined> };
    __wayfarrowEvent?: (event: string, payload: unknown) => void;
    __wayfarrowPending?: Array<[string, unknown]>;
  }
}

function transport(): Transport {
  const handler = window.webkit?.messageHandlers?.wayfarrow;
  if (!handler) throw new Error('The native bridge is not available');
  return handler;
}

// Answers reach the page in the order the shell sent them; a large answer, which
// takes the longer way, must not let a later one overtake it.
let streaming: Promise<unknown> = Promise.resolve();

async function post(request: object): Promise<Envelope> {
  let answer: unknown;
  try {
    answer = await transport().postMessage(JSON.stringify(request));
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  const envelope = (typeof answer === 'string' ? JSON.parse(answer) : answer) as Envelope;
  if (!envelope || typeof envelope.stream !== 'string') {
    await streaming;
    return envelope;
  }
  const url = envelope.stream;
  const fetched = streaming.then(async () => (await (await fetch(url)).json()) as Envelope);
  streaming = fetched.catch(() => undefined);
  try {
    return await fetched;
  } catch (e) {
    throw `The answer could not be read: ${e instanceof Error ? e.message : String(e)}`;
  }
}

async function send<T>(request: object): Promise<T> {
  const envelope = await post(request);
  if (envelope && typeof envelope.err === 'string') throw envelope.err;
  return (envelope?.ok ?? null) as T;
}

/** Runs a named command; rejects with the command's message text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>({ cmd, args });
}

function service<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>({ service: name, args });
}

type Handler = (payload: unknown) => void;
const listeners = new Map<number, { event: string; handler: Handler }>();

function deliver(event: string, payload: unknown): void {
  for (const entry of Array.from(listeners.values())) {
    if (entry.event === event) entry.handler(payload);
  }
}

// The document-start script queues events that come before this module loads.
if (typeof window !== 'undefined') {
  const early = window.__wayfarrowPending ?? [];
  window.__wayfarrowEvent = deliver;
  window.__wayfarrowPending = [];
  for (const [event, payload] of early) deliver(event, payload);
}

/** Subscribes to a native event; resolves with the function that unsubscribes. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const id = await service<number>('event:listen', { event });
  listeners.set(id, { event, handler: handler as Handler });
  return () => {
    if (!listeners.delete(id)) return;
    service('event:unlisten', { event, id }).catch(() => undefined);
  };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native open dialog: null when cancelled, a list when `multiple`. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return service('dialog:open', { ...options });
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native save dialog: the chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return service('dialog:save', { ...options });
}

export interface AskOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

/** A native yes/no question: true for yes. */
export function ask(message: string, options: AskOptions = {}): Promise<boolean> {
  return service('dialog:message', { message, buttons: 'YesNo', ...options });
}

/** Opens an https address in the system's browser. */
export function openUrl(url: string): Promise<void> {
  return service('opener:open_url', { url });
}

/** Prints the page through the native print dialog. */
export function print(): void {
  window.print();
}
