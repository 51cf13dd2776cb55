// A stand-in for the public services at the page's `fetch`: routes answer by
// host and path, every request is recorded, and an answer can be JSON, any
// body, an error status, a network failure, a delay or no answer at all
// (until the request is aborted).

import { test, vi } from 'vitest';
import type { ServiceSettings } from '../../../src/common/settings';

export const TEST_SETTINGS: ServiceSettings = {
  overpass: 'https://overpass.test',
  census: 'https://census.test',
  ridb: 'https://ridb.test',
  ridbKey: 'k&y 1',
  rainviewerApi: 'https://rainviewer.test',
  rainviewerTiles: 'https://tiles.test',
  faa: 'https://faa.test',
  openMeteo: 'https://meteo.test',
  swpc: 'https://swpc.test',
};

export interface Sent {
  url: string;
  host: string;
  path: string;
  query: URLSearchParams;
  method: string;
  body: string | null;
  cache?: string;
}

export type Reply =
  | { json: unknown; status?: number; delayMs?: number }
  | { body: string; status?: number; delayMs?: number }
  | { fail: true; delayMs?: number }
  | { hang: true };

export type Route = (sent: Sent) => Reply;

export class FakeServices {
  readonly sent: Sent[] = [];
  /** Requests aborted before their answer came. */
  readonly aborted: Sent[] = [];
  private readonly routes: Array<[string, Route]> = [];

  /** Answers requests whose host + path starts with `prefix` (the latest matching route wins). */
  on(prefix: string, route: Route | Reply): this {
    this.routes.unshift([prefix, typeof route === 'function' ? route : () => route]);
    return this;
  }

  install(): this {
    vi.stubGlobal('fetch', (input: string, init: RequestInit = {}) => this.fetch(input, init));
    return this;
  }

  /** Requests whose host + path starts with `prefix`. */
  to(prefix: string): Sent[] {
    return this.sent.filter((s) => (s.host + s.path).startsWith(prefix));
  }

  private fetch(input: string, init: RequestInit): Promise<Response> {
    const url = new URL(input);
    const sent: Sent = {
      url: input,
      host: url.origin,
      path: url.pathname,
      query: url.searchParams,
      method: init.method ?? 'GET',
      body: typeof init.body === 'string' ? init.body : null,
      cache: init.cache,
    };
    this.sent.push(sent);
    const route = this.routes.find(([prefix]) => (sent.host + sent.path).startsWith(prefix));
    const reply: Reply = route ? route[1](sent) : { body: 'not found', status: 404 };
    return new Promise<Response>((resolve, reject) => {
      const signal = init.signal;
      let answered = false;
      const abort = () => {
        if (answered) return;
        this.aborted.push(sent);
        reject(new DOMException('The operation was aborted.', 'AbortError'));
      };
      if (signal?.aborted) return abort();
      signal?.addEventListener('abort', abort);
      if ('hang' in reply) return;
      const answer = () => {
        if (signal?.aborted) return;
        answered = true;
        if ('fail' in reply) return reject(new TypeError('Load failed'));
        const body = 'json' in reply ? JSON.stringify(reply.json) : reply.body;
        resolve(new Response(body, { status: reply.status ?? 200 }));
      };
      if (reply.delayMs) setTimeout(answer, reply.delayMs);
      else answer();
    });
  }
}

/** Fresh stand-in services for one test (a fixture), and real timers and globals after it. */
// eslint-disable-next-line no-empty-pattern
export async function freshServices({}: object, use: (services: FakeServices) => Promise<void>) {
  await use(new FakeServices().install());
  vi.unstubAllGlobals();
  vi.useRealTimers();
}

/** Tests of the live layers: each gets stand-in services of its own, the `services` of its context. */
export const it = test.extend<{ services: FakeServices }>({ services: [freshServices, { auto: true }] });

/** Lets every answer that is due arrive and be applied. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
    else await new Promise((r) => setTimeout(r, 0));
  }
}
