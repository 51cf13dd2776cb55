import { readText } from './service-json';

/** How long the flight-conditions report waits for each of its requests. */
export const FETCH_TIMEOUT_MS = 9000;

export interface TimedAnswer {
  ok: boolean;
  status: number;
  /** The whole body. */
  text: string;
}

/**
 * The answer with its whole body. Throws on a network failure, when `init.signal`
 * aborts, or when `ms` pass first (the body included: a stalled body is a time-out too).
 */
export async function fetchWhole(url: string, ms: number, init: RequestInit = {}): Promise<TimedAnswer> {
  const controller = new AbortController();
  const outer = init.signal;
  const abort = () => controller.abort();
  if (outer?.aborted) abort();
  outer?.addEventListener('abort', abort);
  const timer = setTimeout(abort, ms);
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    return { ok: response.ok, status: response.status, text: await readText(response) };
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', abort);
  }
}

/** The answer with its whole body, or null when the request failed or did not finish within `ms`. */
export async function fetchTimeout(url: string, ms = FETCH_TIMEOUT_MS): Promise<TimedAnswer | null> {
  try {
    return await fetchWhole(url, ms);
  } catch {
    return null;
  }
}

/** The answer's body as JSON when it came with a success status; null otherwise or when it is not JSON. */
export function successJson(answer: TimedAnswer | null): { json: unknown } | null {
  if (!answer || !answer.ok) return null;
  try {
    return { json: JSON.parse(answer.text) };
  } catch {
    return null;
  }
}
