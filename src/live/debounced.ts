/** How long the map must rest after a move before the live layers load. */
export const MOVE_FETCH_DEBOUNCE_MS = 500;

export interface Debounced {
  /** Restarts the timer; `fn` runs when it runs out. */
  handler: () => void;
  /** Clears a pending timer. */
  cancel: () => void;
}

export function debounced(fn: () => void, ms: number): Debounced {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const handler = () => {
    cancel();
    timer = setTimeout(() => {
      timer = null;
      fn();
    }, ms);
  };
  return { handler, cancel };
}
