// The map library throws on a latitude beyond ±90 or a coordinate that is not
// a number, from deep inside a draw or a camera move, and the page would go
// blank. The library's JSON readers keep whatever they are sent, so every
// position is checked before it reaches the map: one that fails stays in the
// data (lists, exports) and is left off the map.

import type { Bounds } from '../types';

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

/**
 * A longitude on a repeated copy of the world (a click east of 180°, say)
 * brought into -180…180 as the map library's wrap does; one already in range
 * is kept exactly, without the wrap's rounding.
 */
export function wrapLongitude(lng: number): number {
  if (lng >= -180 && lng <= 180) return lng;
  const w = ((((lng + 180) % 360) + 360) % 360) - 180;
  return w === -180 ? 180 : w;
}

/** A clicked or dragged position with its longitude wrapped. */
export function wrapped(at: { lng: number; lat: number }): { lng: number; lat: number } {
  return { lng: wrapLongitude(at.lng), lat: at.lat };
}

/** `lon` on the copy of the world nearest `near`, so that a line from one to the other takes the short way. */
export function nearestCopy(lon: number, near: number): number {
  return lon + 360 * Math.round((near - lon) / 360);
}
