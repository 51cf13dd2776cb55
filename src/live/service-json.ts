// Reading service answers that may be anything: every accessor checks the
// shape it relies on and falls back, so no answer can throw or smuggle markup.

export type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function asObject(value: unknown): JsonObject {
  return isObject(value) ? value : {};
}

export function asArray(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** A text as shown: texts as they are, numbers and booleans in their text form, anything else `fallback`. */
export function textOf(value: unknown, fallback = ''): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return fallback;
}

/** Larger answers than any of the services gives for its capped queries are refused unread. */
export const MAX_ANSWER_BYTES = 64 * 1024 * 1024;

/** The body as text; throws when it cannot be read or runs past `limit` bytes (reading then stops). */
export async function readText(response: Response, limit = MAX_ANSWER_BYTES): Promise<string> {
  const reader = response.body?.getReader();
  if (!reader) return '';
  const decoder = new TextDecoder();
  let text = '';
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    size += value.byteLength;
    if (size > limit) {
      reader.cancel().catch(() => undefined);
      throw new Error('The answer is too large');
    }
    text += decoder.decode(value, { stream: true });
  }
}

/** A latitude and longitude that the map can draw. */
export function validCoordinate(lat: number, lon: number): boolean {
  return Number.isFinite(lat) && Number.isFinite(lon) && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;
}
