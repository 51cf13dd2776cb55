// The page's one way to the native side: commands, events and the shell's
// services (dialogs, opener, print). Components never touch window.webkit.
//
// Wire: each request is one JSON text posted to the "wayfarrow" script message
// handler, its "cmd" or "service" name first; the answer is the JSON text of
// {"ok": value} or {"err": "message"}, carried as the reply's message text.
// Neither thread may hold a hundred megabytes at once (the native side
// converts a script message on its main thread, the page writes and parses on
// its only one), so:
// - a long request is written piece by piece and posted to the shell's scheme
//   (see upload);
// - a large answer comes as {"stream": id} instead, its parts then taken one
//   by one with ["part", id], each a list of messages (see answer-slices.ts);
// - a command asked with "keep" has its large answer held by the shell for
//   one later request, which names it in "kept" instead of sending it back
//   (see invokeKeeping).
// Events arrive through window.__wayfarrowEvent(name, payload, sentAt), sentAt
// being when the shell sent it (Date.now() time).

import { AnswerAssembly, type SliceMessage } from './answer-slices';
import { jsonPieces, jsonSizeAtMost, pieceEnd } from './json-pieces';

type Envelope = { ok?: unknown; err?: string; stream?: string };

interface Transport {
  postMessage(message: string | [string, string]): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, Transport | undefined> };
    __wayfarrowEvent?: (event: string, payload: unknown, sentAt?: number) => void;
    __wayfarrowPending?: Array<[string, unknown, number?]>;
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
  // A frame can reach the handler too, and the shell cannot tell its requests
  // from the main frame's: a copy of the page in a frame asks nothing.
  if (window.top !== window) throw new Error('The native bridge answers only the page of the main window');
  const handler = window.webkit?.messageHandlers?.wayfarrow;
  if (!handler) throw new Error('The native bridge is not available');
  return { postMessage: (message) => handler.postMessage(message).catch(answerOf) };
}

/** Requests longer than this many UTF-16 code units go in pieces of about this length. */
export const PIECE_LENGTH = 1 << 22;

// Pieces posted and not yet taken at most: the next one is written while the
// shell takes the one before.
const PIECES_IN_FLIGHT = 2;

// The pieces of a text already written, each a text of its own: a plain slice
// keeps the whole long text behind it, and posting it then costs as much as
// posting the whole.
function* textPieces(text: string): Generator<string> {
  for (let from = 0; from < text.length; ) {
    const end = pieceEnd(text, from, PIECE_LENGTH);
    yield (' ' + text.slice(from, end)).slice(1);
    from = end;
  }
}

function envelopeOf(answer: unknown): Envelope {
  return (typeof answer === 'string' ? JSON.parse(answer) : answer) as Envelope;
}

function nextTurn(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// A long request is posted to the shell's scheme piece by piece, written as it
// goes, under an id the shell gives out; ["posted", id] then brings the answer
// (or why a piece was refused). Resolves once the last piece has gone.
async function upload(pieces: Iterable<string>): Promise<{ answer: Promise<unknown> }> {
  const given = envelopeOf(await transport().postMessage(['upload', '']));
  if (!given || typeof given.ok !== 'string') throw new Error(given?.err ?? 'The request could not be sent');
  const id = given.ok;
  const inFlight: Promise<boolean>[] = [];
  let n = 0;
  for (const piece of pieces) {
    if (inFlight.length >= PIECES_IN_FLIGHT && !(await inFlight.shift())) break;
    inFlight.push(
      fetch(`/__request/${id}/${n++}`, { method: 'POST', body: piece }).then(
        (r) => r.ok,
        () => false,
      ),
    );
    // Writing a piece takes the page's thread for tens of milliseconds, and a
    // piece taken resumes this loop ahead of the page's timers and input:
    // they get their turn before the next piece is written.
    await nextTurn();
  }
  await Promise.all(inFlight);
  return { answer: transport().postMessage(['posted', id]) };
}

// Requests leave in the order made: while a long one goes out piece by piece,
// later ones wait until its last piece has gone.
let outgoing: Promise<void> | null = null;

function postInOrder(request: object): Promise<unknown> {
  // Written at once when small; a large one is written piece by piece as it is sent.
  const text = jsonSizeAtMost(request, PIECE_LENGTH) <= PIECE_LENGTH ? JSON.stringify(request) : null;
  const short = text !== null && text.length <= PIECE_LENGTH;
  if (outgoing === null && short) return transport().postMessage(text);
  const gone = (outgoing ?? Promise.resolve()).then(() => {
    if (short) return { answer: transport().postMessage(text) };
    return upload(text === null ? jsonPieces(request, PIECE_LENGTH) : textPieces(text));
  });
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

// Parts of a large answer asked for and not yet answered at most: the next
// one is on its way while the page parses the one at hand.
const PARTS_IN_FLIGHT = 2;

// A large answer is taken part by part, each parsed as it comes: in one piece
// it would hold the page (timers, clicks, drawing) for as long as a hundred
// megabytes take to convert and parse.
async function takeLarge(id: string): Promise<Envelope> {
  const assembly = new AnswerAssembly();
  const ask = () => {
    const part = transport().postMessage(['part', id]);
    // One failure ends the answer; the parts still asked for then end unheard.
    part.catch(() => undefined);
    return part;
  };
  const asked = Array.from({ length: PARTS_IN_FLIGHT }, ask);
  for (;;) {
    const answer = await asked.shift()!;
    const envelope = envelopeOf(answer);
    if (!envelope || typeof envelope.err === 'string') throw new Error(envelope?.err ?? 'no answer');
    for (const message of envelope.ok as SliceMessage[]) {
      const done = assembly.take(message);
      // Asked past the last part: refused, and nothing waits for it.
      if (done) return { ok: done.value };
    }
    asked.push(ask());
  }
}

// Answers reach the page in the order the shell sent them; a large answer, which
// takes the longer way, must not let a later one overtake it.
let streaming: Promise<unknown> = Promise.resolve();

async function post(request: object, onStream?: (id: string) => void): Promise<Envelope> {
  let answer: unknown;
  try {
    answer = await postInOrder(request);
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  const envelope = envelopeOf(answer);
  if (!envelope || typeof envelope.stream !== 'string') {
    await streaming;
    return envelope;
  }
  const id = envelope.stream;
  onStream?.(id);
  const fetched = streaming.then(() => takeLarge(id));
  streaming = fetched.catch(() => undefined);
  try {
    return await fetched;
  } catch (e) {
    throw `The answer could not be read: ${e instanceof Error ? e.message : String(e)}`;
  }
}

async function send<T>(request: object, onStream?: (id: string) => void): Promise<T> {
  const envelope = await post(request, onStream);
  if (envelope && typeof envelope.err === 'string') throw envelope.err;
  return (envelope?.ok ?? null) as T;
}

/**
 * A large answer that the native side still holds: given as a whole argument
 * of a later command, it goes back as this handle instead of as its value.
 * It can be given once.
 */
export class KeptAnswer {
  constructor(readonly id: string) {}
  toJSON(): never {
    throw new Error('A kept answer goes back only as a whole argument');
  }
}

// {cmd, keep, kept, args}, in this order: the shell reads the transport
// members right after the name, before the arguments.
function commandRequest(cmd: string, args: Record<string, unknown>, keep: boolean): object {
  const plain: Record<string, unknown> = {};
  const kept: Record<string, string> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value instanceof KeptAnswer) kept[key] = value.id;
    else plain[key] = value;
  }
  const request: Record<string, unknown> = { cmd };
  if (keep) request.keep = true;
  if (Object.keys(kept).length) request.kept = kept;
  request.args = plain;
  return request;
}

/** Runs a named command; rejects with the command's message text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>(commandRequest(cmd, args, false));
}

/**
 * Runs a named command whose answer, when large, the native side keeps for
 * one later command: `kept` resolves as soon as the answer is known to be
 * kept (before its value has arrived), and with null when it is not.
 */
export function invokeKeeping<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): { kept: Promise<KeptAnswer | null>; value: Promise<T> } {
  let settle!: (kept: KeptAnswer | null) => void;
  const kept = new Promise<KeptAnswer | null>((resolve) => (settle = resolve));
  const value = send<T>(commandRequest(cmd, args, true), (id) => settle(new KeptAnswer(id)));
  value.then(
    () => settle(null),
    () => settle(null),
  );
  return { kept, value };
}

function service<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>({ service: name, args });
}

/** `sentAt`: when the shell sent the event, if it said. */
type Handler = (payload: unknown, sentAt?: number) => void;
type Listener = { event: string; handler: Handler };
const listeners = new Set<Listener>();

// Events that came before any listener of their name (a menu key pressed while
// the page starts), kept for the page's first listener of that name.
const HELD_LIMIT = 256;
let held: Array<[string, unknown, number?]> = [];

function deliver(event: string, payload: unknown, sentAt?: number): void {
  const now = Array.from(listeners).filter((l) => l.event === event);
  const sent = typeof sentAt === 'number' && Number.isFinite(sentAt) ? sentAt : undefined;
  if (now.length === 0) {
    held.push([event, payload, sent]);
    if (held.length > HELD_LIMIT) held.shift();
    return;
  }
  for (const entry of now) entry.handler(payload, sent);
}

// Once the listeners that start together have registered (one task of effects),
// they all get the held events of their name, in order.
function releaseHeld(event: string): void {
  queueMicrotask(() => {
    const mine = held.filter(([e]) => e === event);
    if (mine.length === 0) return;
    held = held.filter(([e]) => e !== event);
    for (const [, payload, sentAt] of mine) deliver(event, payload, sentAt);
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
export async function listen<T>(event: string, handler: (payload: T, sentAt?: number) => void): Promise<() => void> {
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
