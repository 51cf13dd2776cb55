// A value read from a service's answer: known, or unknown when the answer
// gave none that can be trusted. Unknown is never 0 and never NaN, so no rule
// can mistake it for a calm or a dry reading.

/** A finite number, or null when unknown. */
export type Reading = number | null;

const DECIMAL = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$/;

/**
 * A number, or a decimal text, that is finite and within `min`…`max`; unknown
 * otherwise (absent, null, empty, any other text or value, or out of range).
 */
export function readNumber(value: unknown, min = -Infinity, max = Infinity): Reading {
  const n = typeof value === 'number' ? value : typeof value === 'string' && DECIMAL.test(value) ? Number(value) : NaN;
  return Number.isFinite(n) && n >= min && n <= max ? n : null;
}

/** The reading as `show` writes it, or "?" when unknown. */
export function shown(reading: Reading, show: (n: number) => string | number): string {
  return reading === null ? '?' : String(show(reading));
}
