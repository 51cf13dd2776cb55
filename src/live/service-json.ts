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

/** The body as JSON; throws when the answer cannot be read or is not JSON. */
export async function readJson(response: Response): Promise<unknown> {
  return JSON.parse(await response.text());
}

/** A latitude and longitude that the map can draw. */
export function validCoordinate(lat: number, lon: number): boolean {
  return Number.isFinite(lat) && Number.isFinite(lon) && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;
}
