// A large parsed answer handed from a worker to the page in small messages:
// taking in one message of a million objects would hold the page's thread for
// as long as it takes to copy them, taking in many small ones never does.
//
// The worker cuts every array that holds more than SLICE_WEIGHT objects below
// it into slices; the page builds each such array again from its slices and
// puts it where the worker left a marker.

/** Objects (arrays included) in one message at most, give or take one item. */
export const SLICE_WEIGHT = 16_384;

// Never a key of the native side's answers, whose keys are fixed names.
const MARK = '\u0000slices';

export type SliceMessage =
  /** Items appended to array `id`; none of them holds a marker. */
  | ['slice', number, unknown[]]
  /** One item appended to array `id`; it may hold markers. */
  | ['item', number, unknown]
  /** The whole answer, with markers for the arrays sent in slices. */
  | ['root', unknown];

type Marker = { [MARK]: number };

function isMarker(v: unknown): v is Marker {
  return typeof v === 'object' && v !== null && !Array.isArray(v) && MARK in v;
}

// The objects below and including `v`, counted up to just past `limit`.
function weightAtMost(v: unknown, limit: number): number {
  if (typeof v !== 'object' || v === null) return 0;
  let w = 1;
  if (Array.isArray(v)) {
    for (let i = 0; i < v.length && w <= limit; i++) w += weightAtMost(v[i], limit - w);
  } else {
    for (const k in v) {
      w += weightAtMost((v as Record<string, unknown>)[k], limit - w);
      if (w > limit) break;
    }
  }
  return w;
}

/** Posts `value` as slice messages, in an order that `AnswerAssembly` takes. */
export function sliceAnswer(value: unknown, post: (m: SliceMessage) => void): void {
  let nextId = 0;
  const detach = (v: unknown): unknown => {
    if (typeof v !== 'object' || v === null || weightAtMost(v, SLICE_WEIGHT) <= SLICE_WEIGHT) return v;
    if (!Array.isArray(v)) {
      const out: Record<string, unknown> = {};
      for (const k in v) out[k] = detach((v as Record<string, unknown>)[k]);
      return out;
    }
    const id = nextId++;
    let pending: unknown[] = [];
    let pendingWeight = 0;
    const flush = () => {
      if (pending.length) post(['slice', id, pending]);
      pending = [];
      pendingWeight = 0;
    };
    for (let i = 0; i < v.length; i++) {
      const item = v[i];
      const w = weightAtMost(item, SLICE_WEIGHT);
      if (w > SLICE_WEIGHT) {
        flush();
        post(['item', id, detach(item)]);
        continue;
      }
      if (pendingWeight + w > SLICE_WEIGHT) flush();
      pending.push(item);
      pendingWeight += w;
    }
    flush();
    const marker: Marker = { [MARK]: id };
    return marker;
  };
  post(['root', detach(value)]);
}

/** Builds the answer again from the messages of `sliceAnswer`, in their order. */
export class AnswerAssembly {
  private arrays = new Map<number, unknown[]>();

  private array(id: number): unknown[] {
    let a = this.arrays.get(id);
    if (!a) {
      a = [];
      this.arrays.set(id, a);
    }
    return a;
  }

  // Markers lie only in the skeletons of cut arrays' parents, never in slices.
  private resolve(v: unknown): unknown {
    if (typeof v !== 'object' || v === null) return v;
    if (isMarker(v)) return this.array(v[MARK]);
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) v[i] = this.resolve(v[i]);
    } else {
      const o = v as Record<string, unknown>;
      for (const k in o) o[k] = this.resolve(o[k]);
    }
    return v;
  }

  /** Takes one message; the whole answer once the root has come, else undefined. */
  take(m: SliceMessage): { value: unknown } | undefined {
    if (m[0] === 'slice') {
      const a = this.array(m[1]);
      const items = m[2];
      for (let i = 0; i < items.length; i++) a.push(items[i]);
      return undefined;
    }
    if (m[0] === 'item') {
      this.array(m[1]).push(this.resolve(m[2]));
      return undefined;
    }
    return { value: this.resolve(m[1]) };
  }
}
