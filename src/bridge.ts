// The page's one way to the native side: commands, events and the shell's
// services (dialogs, opener, print). Components never touch window.webkit.
//
// Wire: each request is one JSON text posted to the "wayfarrow" script message
// handler, its "cmd" or "service" name first; the answer is the JSON text of
// {"ok": value} or {"err": "message"}, carried as the reply's message text. A long request goes in pieces,
// ["piece", text] (each answered at once) and then ["last", text], answered as
// the whole request: the native side converts a message on its main thread, so
// one huge text would freeze the window. A large answer comes as
// {"stream": address} instead, fetched from the shell's own origin. Events
// arrive through window.__wayfarrowEvent(name, payload).

import { AnswerAssembly } from './answer-slices';
import type { WorkerReply } from './large-answer.worker';
import LargeAnswerWorker from './large-answer.worker?worker&inline';

type Envelope = { ok?: unknown; err?: string; stream?: string };

interface Transport {
  postMessage(message: string | [string, string]): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Transport | undefined> };
    __wayfarrowEvent?: (event: string, payload: unknown) => void;
    __wayfarrowPending?: Array<[string, unknown]>;
    __wayfarrowInvoke?: typeof invoke;
  }
}

// The shell hands each answer back as the reply's message text (it needs no
// script context of the shell's), so the envelope arrives as the message of a
// rejection; a rejection of any other kind is a failure of the bridge itself.
const ENVELOPE = /^\{"(ok|err|stream)":/;

function answerOf(rejection: unknown): string {
  const text = rejection instanceof Error ? rejection.message : '';
  if (ENVELOPE.test(text)) return text;
  throw rejection;
}

function transport(): Transport {
  const handler = window.webkit?.messageHandlers?.wayfarrow;
  if (!handler) throw new Error('The native bridge is not available');
  return { postMessage: (message) => handler.postMessage(message).catch(answerOf) };
}

/** Requests longer than this many UTF-16 code units go in pieces of this length. */
export const PIECE_LENGTH = 1 << 20;

// The end of the piece that starts at `from`, never between the two halves of a surrogate pair.
function pieceEnd(text: string, from: number): number {
  const end = Math.min(text.length, from + PIECE_LENGTH);
  if (end < text.length) {
    const unit = text.charCodeAt(end - 1);
    if (unit >= 0xd800 && unit <= 0xdbff) return end - 1;
  }
  return end;
}

// A piece as a text of its own: a plain slice keeps the whole long text behind
// it, and posting it then costs as much as posting the whole.
function piece(text: string, from: number, end: number): string {
  return (' ' + text.slice(from, end)).slice(1);
}

// Pieces posted and not yet answered at most: enough to keep the native side
// busy while the page takes its turn, few enough that the window's thread
// never has more than this to convert at once.
const PIECES_IN_FLIGHT = 2;

// Resolves once the last piece has gone, with the promise of the request's
// answer. After a refused piece the rest is not sent; the last piece, empty,
// then brings the refusal as the answer.
async function postInPieces(text: string): Promise<{ answer: Promise<unknown> }> {
  const refused = (answer: unknown) => {
    const envelope = (typeof answer === 'string' ? JSON.parse(answer) : answer) as Envelope;
    return !!envelope && typeof envelope.err === 'string';
  };
  const inFlight: Promise<unknown>[] = [];
  let from = 0;
  let end = pieceEnd(text, from);
  while (end < text.length) {
    if (inFlight.length >= PIECES_IN_FLIGHT && refused(await inFlight.shift())) break;
    inFlight.push(transport().postMessage(['piece', piece(text, from, end)]));
    from = end;
    end = pieceEnd(text, from);
  }
  const answers = await Promise.all(inFlight);
  const last = answers.some(refused) || end < text.length ? '' : piece(text, from, end);
  return { answer: transport().postMessage(['last', last]) };
}

// Requests leave in the order made: while a long one goes out piece by piece,
// later ones wait until its last piece has gone.
let outgoing: Promise<void> | null = null;

function postInOrder(text: string): Promise<unknown> {
  if (outgoing === null && text.length <= PIECE_LENGTH) return transport().postMessage(text);
  const gone = (outgoing ?? Promise.resolve()).then(() =>
    text.length <= PIECE_LENGTH ? { answer: transport().postMessage(text) } : postInPieces(text),
  );
  const settled = gone.then(
    () => undefined,
    () => undefined,
  );
  outgoing = settled;
  void settled.then(() => {
    if (outgoing === settled) outgoing = null;
  });
  return gone.then((sent) => sent.answer);
}

// A large answer is fetched here as bytes and parsed by a worker, which hands
// it back in slices: decoded and parsed here, it would hold the page (timers,
// clicks, drawing) for as long as a hundred megabytes take.
async function readLarge(url: string): Promise<Envelope> {
  const response = await fetch(url);
  let worker: Worker;
  try {
    worker = new LargeAnswerWorker();
  } catch {
    // No workers here (tests without a browser): parse it on this thread.
    return (await response.json()) as Envelope;
  }
  const bytes = await response.arrayBuffer().catch((e) => {
    worker.terminate();
    throw e;
  });
  return new Promise((resolve, reject) => {
    const assembly = new AnswerAssembly();
    const end = () => worker.terminate();
    worker.onmessage = (e: MessageEvent<WorkerReply>) => {
      const m = e.data;
      if (m[0] === 'fail') {
        end();
        reject(new Error(m[1]));
        return;
      }
      const done = assembly.take(m);
      if (done) {
        end();
        resolve(done.value as Envelope);
      }
    };
    worker.onerror = (e) => {
      end();
      reject(new Error(e.message || 'the reader stopped'));
    };
    worker.postMessage(bytes, [bytes]);
  });
}

// Answers reach the page in the order the shell sent them; a large answer, which
// takes the longer way, must not let a later one overtake it.
let streaming: Promise<unknown> = Promise.resolve();

async function post(request: object): Promise<Envelope> {
  let answer: unknown;
  try {
    answer = await postInOrder(JSON.stringify(request));
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  const envelope = (typeof answer === 'string' ? JSON.parse(answer) : answer) as Envelope;
  if (!envelope || typeof envelope.stream !== 'string') {
    await streaming;
    return envelope;
  }
  const url = envelope.stream;
  const fetched = streaming.then(() => readLarge(url));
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
type Listener = { event: string; handler: Handler };
const listeners = new Set<Listener>();

// Events that came before any listener of their name (a menu key pressed while
// the page starts), kept for the page's first listener of that name.
const HELD_LIMIT = 256;
let held: Array<[string, unknown]> = [];

function deliver(event: string, payload: unknown): void {
  const now = Array.from(listeners).filter((l) => l.event === event);
  if (now.length === 0) {
    held.push([event, payload]);
    if (held.length > HELD_LIMIT) held.shift();
    return;
  }
  for (const entry of now) entry.handler(payload);
}

// Once the listeners that start together have registered (one task of effects),
// they all get the held events of their name, in order.
function releaseHeld(event: string): void {
  queueMicrotask(() => {
    const mine = held.filter(([e]) => e === event);
    if (mine.length === 0) return;
    held = held.filter(([e]) => e !== event);
    for (const [, payload] of mine) deliver(event, payload);
  });
}

// The document-start script queues events that come before this module loads.
if (typeof window !== 'undefined') {
  held = (window.__wayfarrowPending ?? []).slice(-HELD_LIMIT);
  window.__wayfarrowEvent = deliver;
  window.__wayfarrowPending = [];
  window.__wayfarrowInvoke = invoke;
}

/**
 * Subscribes to a native event at once; resolves, once the shell knows of it,
 * with the function that unsubscribes.
 */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const entry: Listener = { event, handler: handler as Handler };
  const first = !Array.from(listeners).some((l) => l.event === event);
  listeners.add(entry);
  if (first) releaseHeld(event);
  let id: number;
  try {
    id = await service<number>('event:listen', { event });
  } catch (e) {
    listeners.delete(entry);
    throw e;
  }
  return () => {
    if (!listeners.delete(entry)) return;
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
