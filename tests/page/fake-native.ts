// A stand-in for the native side at the page's transport: it records every
// request in arrival order and answers like the shell, as JSON envelopes.

export interface Recorded {
  /** The command name, or the service name ("event:listen", "dialog:message", ...); "part" for a part of a large answer. */
  name: string;
  kind: 'cmd' | 'service' | 'part';
  args: Record<string, unknown>;
  /** Arguments sent back as kept answers: argument name → the answer's id. */
  kept?: Record<string, string>;
}

/** Returns the `ok` value; throwing (or rejecting) answers with `err`. */
export type Responder = (args: Record<string, unknown>) => unknown;

export const EMPTY_STATE = { datasets: [], my_waypoints: [], my_routes: [], prefs: {} };

export class FakeNative {
  readonly requests: Recorded[] = [];
  private readonly responders = new Map<string, Responder>();
  private nextListenId = 1;
  // Commands whose answers go as large answers, and those answers by id.
  private readonly largeNames = new Set<string>();
  private readonly largeAnswers = new Map<string, string>();
  private nextLarge = 1;
  /** Parts of large answers are answered once this resolves. */
  partsHeld: Promise<unknown> = Promise.resolve();

  constructor() {
    this.on('db_load_state', () => EMPTY_STATE);
    this.on('event:listen', () => this.nextListenId++);
  }

  on(name: string, responder: Responder): this {
    this.responders.set(name, responder);
    return this;
  }

  /** Answers the command as the shell answers a large one: an id, then its value as one part. */
  large(name: string): this {
    this.largeNames.add(name);
    return this;
  }

  install(): this {
    window.webkit = {
      messageHandlers: { wayfarrow: { postMessage: (message: string | [string, string]) => this.receive(message) } },
    };
    return this;
  }

  // The shell answers as the reply's message text: the page sees a rejection
  // whose message is the envelope.
  private async receive(message: string | [string, string]): Promise<never> {
    if (Array.isArray(message)) throw new Error(await this.part(message[1]));
    const request = JSON.parse(message) as {
      cmd?: string;
      service?: string;
      args?: Record<string, unknown>;
      kept?: Record<string, string>;
    };
    const name = request.cmd ?? request.service ?? '';
    const args = request.args ?? {};
    this.requests.push({ name, kind: request.cmd ? 'cmd' : 'service', args, ...(request.kept ? { kept: request.kept } : {}) });
    const responder = this.responders.get(name);
    let envelope: { ok: unknown } | { err: string } | { stream: string };
    try {
      const value = responder ? await responder(args) : null;
      if (this.largeNames.has(name)) {
        const id = `answer-${this.nextLarge++}`;
        this.largeAnswers.set(id, JSON.stringify([['root', value ?? null]]));
        envelope = { stream: id };
      } else {
        envelope = { ok: value ?? null };
      }
    } catch (e) {
      envelope = { err: e instanceof Error ? e.message : String(e) };
    }
    throw new Error(JSON.stringify(envelope));
  }

  private async part(id: string): Promise<string> {
    this.requests.push({ name: 'part', kind: 'part', args: { id } });
    await this.partsHeld;
    const message = this.largeAnswers.get(id);
    this.largeAnswers.delete(id);
    return message === undefined ? JSON.stringify({ err: 'No answer waits under that id' }) : `{"ok":${message}}`;
  }

  /** Delivers a native event the way the shell does; `sentAt` is when the shell sent it (Date.now() time). */
  emit(event: string, payload: unknown, sentAt?: number): void {
    window.__wayfarrowEvent!(event, payload, sentAt);
  }

  /** Requests as short lines, e.g. "event:listen menu", "set_menu_checked ov:sma false". */
  lines(from = 0): string[] {
    return this.requests.slice(from).map(describe);
  }

  named(name: string): Recorded[] {
    return this.requests.filter((r) => r.name === name);
  }

  clear(): void {
    this.requests.length = 0;
  }
}

function describe(r: Recorded): string {
  switch (r.name) {
    case 'event:listen':
    case 'event:unlisten':
      return `${r.name} ${r.args.event}`;
    case 'set_menu_checked':
      return `set_menu_checked ${r.args.id} ${r.args.checked}`;
    case 'db_set_pref':
      return `db_set_pref ${r.args.key}=${r.args.value}`;
    default:
      return r.name;
  }
}

/** A promise whose resolution the test controls, for answers that arrive late. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
