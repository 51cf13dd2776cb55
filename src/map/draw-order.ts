// Feature ids that keep the datasets' drawing order while only the datasets
// that changed are handed to the map again. The map appends whatever it is
// handed, so the data layers draw by feature id instead: each dataset has a
// rank, and its features' ids are rank × INDEX_SPAN + their index within it.
// Ranks leave gaps, so that a dataset shown again or added keeps the others'.

/** Features of one dataset in one source, at most. */
export const INDEX_SPAN = 2 ** 31;
// Ranks below 2^21 keep every id below 2^52, exact in a double.
const RANKS = 2 ** 21;
const STEP = 2 ** 10;

export const featureId = (rank: number, index: number): number => rank * INDEX_SPAN + index;

// `count` ranks strictly between `low` and `high`, close to `low` (`from` 'low'),
// to `high`, or spread between them; null when they do not fit.
function place(low: number, high: number, count: number, from: 'low' | 'high' | 'between'): number[] | null {
  if (high - low <= count) return null;
  const step = from === 'between' ? (high - low) / (count + 1) : Math.min(STEP, Math.floor((high - low) / (count + 1)));
  return Array.from({ length: count }, (_, j) =>
    from === 'high' ? high - step * (count - j) : Math.floor(low + step * (j + 1)),
  );
}

/**
 * Ranks for `order` (the shown datasets' ids, bottom to top). Datasets that
 * `held` ranks keep theirs while their order is unchanged; the others go into
 * the gaps. When the order changed or a gap is full, all are ranked afresh.
 */
export function rankDatasets(order: readonly string[], held: ReadonlyMap<string, number>): Map<string, number> {
  const ranks = new Map<string, number>();
  let low = 0;
  let run: string[] = [];
  const settle = (high: number | null): boolean => {
    if (!run.length) return true;
    const from = high === null ? (low === 0 ? 'between' : 'low') : low === 0 ? 'high' : 'between';
    const placed = place(low, high ?? RANKS, run.length, from);
    if (!placed) return false;
    run.forEach((id, j) => ranks.set(id, placed[j]));
    run = [];
    return true;
  };
  for (const id of order) {
    const rank = held.get(id);
    if (rank === undefined) {
      run.push(id);
      continue;
    }
    if (rank <= low || !settle(rank)) return afresh(order);
    ranks.set(id, rank);
    low = rank;
  }
  return settle(null) ? ranks : afresh(order);
}

function afresh(order: readonly string[]): Map<string, number> {
  const step = Math.min(STEP, Math.floor(RANKS / (order.length + 1)));
  return new Map(order.map((id, i) => [id, step * (i + 1)]));
}
