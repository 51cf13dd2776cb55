// The live layers' requests. The webview opens at most six connections to one
// host, and the layers share the FAA's host with the flight-conditions report:
// so each load's requests end once the load is out of date or the layer goes off,
// each has a time-out, and at most three run per host. The report's requests
// thus always find a connection.

import { fetchWhole, type TimedAnswer } from './fetch-timeout';

/** Beyond the Overpass query's own server limit of 25 s. */
export const LAYER_FETCH_TIMEOUT_MS = 30000;
export const LAYER_REQUESTS_PER_HOST = 3;

/** Lets at most `perHost` tasks per host run; the others wait their turn in order. */
export class RequestGate {
  private readonly lanes = new Map<string, { active: number; waiting: Array<() => void> }>();

  constructor(readonly perHost = LAYER_REQUESTS_PER_HOST) {}

  /** Runs `task` in its turn; an abort while it waits rejects without running it. */
  async run<T>(host: string, signal: AbortSignal, task: () => Promise<T>): Promise<T> {
    if (signal.aborted) throw new DOMException('The load was superseded.', 'AbortError');
    let lane = this.lanes.get(host);
    if (!lane) this.lanes.set(host, (lane = { active: 0, waiting: [] }));
    if (lane.active < this.perHost) lane.active++;
    else await turn(lane.waiting, signal);
    try {
      return await task();
    } finally {
      // The slot passes to the next in line, or is given back.
      const next = lane.waiting.shift();
      if (next) next();
      else if (--lane.active === 0) this.lanes.delete(host);
    }
  }
}

function turn(waiting: Array<() => void>, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const go = () => {
      signal.removeEventListener('abort', leave);
      resolve();
    };
    const leave = () => {
      waiting.splice(waiting.indexOf(go), 1);
      reject(new DOMException('The load was superseded.', 'AbortError'));
    };
    waiting.push(go);
    signal.addEventListener('abort', leave, { once: true });
  });
}

export type LayerRequestInit = Pick<RequestInit, 'method' | 'body' | 'cache'>;

/** One run of a layer's load. */
export interface Load {
  /** Aborted once the load is out of date or the layer goes off. */
  readonly signal: AbortSignal;
  /** The whole answer, through the gate and the time-out; throws on failure, time-out or abort. */
  fetch(url: string, init?: LayerRequestInit): Promise<TimedAnswer>;
}

export function layerLoad(gate: RequestGate, signal: AbortSignal, ms = LAYER_FETCH_TIMEOUT_MS): Load {
  return {
    signal,
    fetch: (url, init = {}) => gate.run(new URL(url).host, signal, () => fetchWhole(url, ms, { ...init, signal })),
  };
}
