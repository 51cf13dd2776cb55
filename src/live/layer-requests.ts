// The live layers' requests. The webview opens at most six connections to one
// host, and the layers share the FAA's host with the flight-conditions report:
// so each load's requests end once the load is out of date or the layer goes off,
// each has a time-out, and at most three run per host. The report's requests
// thus always find a connection. A load whose view the map has left sends
// nothing more: its answers in flight may still come before its end.

import { fetchWhole, type TimedAnswer } from './fetch-timeout';

/** Beyond the Overpass query's own server limit of 25 s. */
export const LAYER_FETCH_TIMEOUT_MS = 30000;
export const LAYER_REQUESTS_PER_HOST = 3;

interface Waiter {
  go(): void;
  held(): boolean;
}

/**
 * Lets at most `perHost` tasks per host run; the others wait their turn in
 * order. A task that is held (its load out of date, its end to come) waits
 * and lets those behind it go first.
 */
export class RequestGate {
  private readonly lanes = new Map<string, { active: number; waiting: Waiter[] }>();

  constructor(readonly perHost = LAYER_REQUESTS_PER_HOST) {}

  /** Runs `task` in its turn; an abort while it waits rejects without running it. */
  async run<T>(host: string, signal: AbortSignal, task: () => Promise<T>, held: () => boolean = () => false): Promise<T> {
    if (signal.aborted) throw new DOMException('The load was superseded.', 'AbortError');
    let lane = this.lanes.get(host);
    if (!lane) this.lanes.set(host, (lane = { active: 0, waiting: [] }));
    if (lane.active < this.perHost && !held()) lane.active++;
    else await turn(lane, signal, held, () => this.lanes.delete(host));
    try {
      return await task();
    } finally {
      // The slot passes to the first in line that is not held, or is given back.
      const next = lane.waiting.findIndex((w) => !w.held());
      if (next >= 0) lane.waiting.splice(next, 1)[0].go();
      else if (--lane.active === 0 && lane.waiting.length === 0) this.lanes.delete(host);
    }
  }
}

function turn(
  lane: { active: number; waiting: Waiter[] },
  signal: AbortSignal,
  held: () => boolean,
  empty: () => void,
): Promise<void> {
  return new Promise((resolve, reject) => {
    const waiter: Waiter = {
      go: () => {
        signal.removeEventListener('abort', leave);
        resolve();
      },
      held,
    };
    const leave = () => {
      lane.waiting.splice(lane.waiting.indexOf(waiter), 1);
      if (lane.active === 0 && lane.waiting.length === 0) empty();
      reject(new DOMException('The load was superseded.', 'AbortError'));
    };
    lane.waiting.push(waiter);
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

/** `held` tells when the load's requests that have not gone out yet are to wait for its end. */
export function layerLoad(gate: RequestGate, signal: AbortSignal, ms = LAYER_FETCH_TIMEOUT_MS, held?: () => boolean): Load {
  return {
    signal,
    fetch: (url, init = {}) =>
      gate.run(new URL(url).host, signal, () => fetchWhole(url, ms, { ...init, signal }), held),
  };
}
