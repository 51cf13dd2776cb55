import { useEffect } from 'react';
import { useLatest } from '../bridge/subscribe';

/** Something Escape closes: whether it is open now, and how it closes. */
export type EscapeLayer = readonly [open: boolean, close: () => void];

/**
 * Escape closes the first open layer of `layers` (topmost first) and nothing
 * else. One listener for the whole window, there while any layer is open; a
 * key held down closes one thing, not one per repeat.
 */
export function useEscapeOrder(layers: readonly EscapeLayer[]): void {
  const latest = useLatest(layers);
  const anyOpen = layers.some(([open]) => open);
  useEffect(() => {
    if (!anyOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.repeat || e.isComposing) return;
      latest.current.find(([open]) => open)?.[1]();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [anyOpen, latest]);
}
