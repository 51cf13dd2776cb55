// The map library throws on a latitude beyond ±90 or a coordinate that is not
// a number, from deep inside a draw or a camera move, and the page would go
// blank. The library's JSON readers keep whatever they are sent, so every
// position is checked before it reaches the map: one that fails stays in the
// data (lists, exports) and is left off the map.

import type { Bounds } from './types';

/** A position the map can show: numbers within the ranges of the valid-coordinate rule, ends included. */
export function isShowable(lat: unknown, lon: unknown): boolean {
  return (
    typeof lat === 'number' && typeof lon === 'number' && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180
  );
}

/** Both corners showable. */
export function isShowableBounds(b: Bounds | null | undefined): b is Bounds {
  return !!b && isShowable(b[0][1], b[0][0]) && isShowable(b[1][1], b[1][0]);
}
