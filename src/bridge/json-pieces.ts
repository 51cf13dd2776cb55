// JSON.stringify's text of a large value, written a piece at a time, so that
// the page's thread can take its turn between pieces: plain arrays, plain
// objects and long strings are walked; everything else is JSON.stringify's.

/** Values smaller than this (as JSON, roughly) are written by one JSON.stringify. */
const WHOLE = 1 << 16;

/** A guess of the length of `v` as JSON, counted only up to just past `limit`. */
export function jsonSizeAtMost(v: unknown, limit: number): number {
  switch (typeof v) {
    case 'string':
      return v.length + 2;
    case 'number':
    case 'boolean':
    case 'bigint':
      return 8;
    case 'object':
      break;
    default:
      return 4;
  }
  if (v === null) return 4;
  let size = 2;
  if (Array.isArray(v)) {
    for (let i = 0; i < v.length && size <= limit; i++) size += 1 + jsonSizeAtMost(v[i], limit - size);
  } else {
    for (const k in v) {
      size += k.length + 4 + jsonSizeAtMost((v as Record<string, unknown>)[k], limit - size);
      if (size > limit) break;
    }
  }
  return size;
}

function isPlainArray(v: unknown): v is unknown[] {
  return Array.isArray(v) && Object.getPrototypeOf(v) === Array.prototype && !('toJSON' in v);
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return (proto === Object.prototype || proto === null) && typeof (v as { toJSON?: unknown }).toJSON !== 'function';
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

/** Where the piece of `text` that starts at `from` ends: never between the halves of a surrogate pair. */
export function pieceEnd(text: string, from: number, length: number): number {
  const end = Math.min(text.length, from + length);
  return end < text.length && isHighSurrogate(text.charCodeAt(end - 1)) ? end - 1 : end;
}

function* stringChunks(s: string): Generator<string> {
  yield '"';
  for (let from = 0; from < s.length; ) {
    const end = pieceEnd(s, from, WHOLE);
    yield JSON.stringify(s.slice(from, end)).slice(1, -1);
    from = end;
  }
  yield '"';
}

function* valueChunks(v: unknown, ancestors: unknown[]): Generator<string> {
  if (typeof v === 'string' && v.length > WHOLE) {
    yield* stringChunks(v);
    return;
  }
  const array = isPlainArray(v);
  if (!(array || isPlainObject(v)) || jsonSizeAtMost(v, WHOLE) <= WHOLE) {
    yield JSON.stringify(v) ?? 'null';
    return;
  }
  if (ancestors.includes(v)) throw new TypeError('Converting circular structure to JSON');
  ancestors.push(v);
  if (array) {
    yield '[';
    // Runs of small items go through one JSON.stringify, brackets taken off.
    let run: unknown[] = [];
    let runSize = 0;
    let first = true;
    const flush = function* () {
      if (!run.length) return;
      yield (first ? '' : ',') + JSON.stringify(run).slice(1, -1);
      first = false;
      run = [];
      runSize = 0;
    };
    for (let i = 0; i < v.length; i++) {
      const size = jsonSizeAtMost(v[i], WHOLE);
      if (size <= WHOLE) {
        run.push(v[i]);
        runSize += size;
        if (runSize > WHOLE) yield* flush();
        continue;
      }
      yield* flush();
      if (!first) yield ',';
      first = false;
      yield* valueChunks(v[i], ancestors);
    }
    yield* flush();
    yield ']';
  } else {
    yield '{';
    let first = true;
    for (const key of Object.keys(v)) {
      const item = (v as Record<string, unknown>)[key];
      const whole = jsonSizeAtMost(item, WHOLE) <= WHOLE && !(typeof item === 'string' && item.length > WHOLE);
      const text = whole ? JSON.stringify(item) : '';
      // What JSON.stringify leaves out of an object: undefined, functions, symbols.
      if (whole && text === undefined) continue;
      yield (first ? '' : ',') + JSON.stringify(key) + ':';
      first = false;
      if (whole) yield text;
      else yield* valueChunks(item, ancestors);
    }
    yield '}';
  }
  ancestors.pop();
}

/**
 * JSON.stringify(value) in pieces of about `length` UTF-16 units (a little
 * more at times; never cut between the halves of a surrogate pair).
 */
export function* jsonPieces(value: unknown, length: number): Generator<string> {
  let buffer: string[] = [];
  let size = 0;
  for (const chunk of valueChunks(value, [])) {
    buffer.push(chunk);
    size += chunk.length;
    if (size >= length) {
      yield buffer.join('');
      buffer = [];
      size = 0;
    }
  }
  if (size) yield buffer.join('');
}
