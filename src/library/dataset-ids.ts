// Ids and colours of imported datasets.

export const COLORS = [
  '#e6553a',
  '#2e86de',
  '#27ae60',
  '#8e44ad',
  '#f39c12',
  '#16a085',
  '#c0392b',
  '#2c3e50',
] as const;

/** Milliseconds since 1970, a dash, and up to six base-36 digits of a random fraction. */
export function newDatasetId(now: number = Date.now(), random: number = Math.random()): string {
  return `${now}-${random.toString(36).slice(2, 8)}`;
}

/** Hands out COLORS in turn, starting with the first and wrapping after the eighth. */
export function colorCycle(): () => string {
  let next = 0;
  return () => {
    const c = COLORS[next];
    next = (next + 1) % COLORS.length;
    return c;
  };
}
