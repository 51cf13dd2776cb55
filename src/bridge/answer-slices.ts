// A large answer arrives from the native side in messages that are each small
// enough to parse without holding the page's thread for long (the native side
// cuts them; see native/shell/sliced_answer.h):
//   ['slice', id, items]  items appended to array `id`
//   ['item', id, value]   one item appended to array `id`; it may hold markers
//   ['text', id, chunk]   a chunk appended to string `id`
//   ['root', value]       last: the whole answer, with markers
// A marker {'\u0000slices': id} stands for array `id`, {'\u0000text': id} for
// string `id`, whose chunks all come before the marker.

// Never keys of the native side's answers, whose keys are fixed names.
const ARRAY_MARK = '\u0000slices';
const TEXT_MARK = '\u0000text';

export type SliceMessage =
  | ['slice', number, unknown[]]
  | ['item', number, unknown]
  | ['text', number, string]
  | ['root', unknown];

function markOf(v: unknown, mark: string): number | undefined {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return undefined;
  const id = (v as Record<string, unknown>)[mark];
  return typeof id === 'number' ? id : undefined;
}

/** Builds the answer again from the native side's messages, in their order. */
export class AnswerAssembly {
  private arrays = new Map<number, unknown[]>();
  private texts = new Map<number, string[]>();

  private array(id: number): unknown[] {
    let a = this.arrays.get(id);
    if (!a) {
      a = [];
      this.arrays.set(id, a);
    }
    return a;
  }

  // Markers lie only in skeletons (items and the root), never in slices.
  private resolve(v: unknown): unknown {
    if (typeof v !== 'object' || v === null) return v;
    const array = markOf(v, ARRAY_MARK);
    if (array !== undefined) return this.array(array);
    const text = markOf(v, TEXT_MARK);
    if (text !== undefined) {
      const chunks = this.texts.get(text) ?? [];
      this.texts.delete(text);
      return chunks.join('');
    }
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
    switch (m[0]) {
      case 'slice': {
        const a = this.array(m[1]);
        const items = m[2];
        for (let i = 0; i < items.length; i++) a.push(items[i]);
        return undefined;
      }
      case 'item':
        this.array(m[1]).push(this.resolve(m[2]));
        return undefined;
      case 'text': {
        const chunks = this.texts.get(m[1]);
        if (chunks) chunks.push(m[2]);
        else this.texts.set(m[1], [m[2]]);
        return undefined;
      }
      default:
        return { value: this.resolve(m[1]) };
    }
  }
}
