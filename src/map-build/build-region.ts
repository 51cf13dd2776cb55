// The build panel's measures of the selected rectangle.

import type { Bounds, BuildTools } from '../types';

/** The largest region the map build takes, in square degrees; exactly this much is allowed. */
export const MAX_REGION_AREA = 2.0;

/** (east − west) × (north − south) in square degrees; 0 without a region. */
export function regionArea(region: Bounds | null): number {
  if (!region) return 0;
  const [[west, south], [east, north]] = region;
  return (east - west) * (north - south);
}

export function regionTooLarge(region: Bounds | null): boolean {
  return regionArea(region) > MAX_REGION_AREA;
}

/** "south, west → north, east (area deg²)", latitude first in each pair. */
export function regionLine(region: Bounds): string {
  const [[west, south], [east, north]] = region;
  const tooLarge = regionTooLarge(region) ? ' — too large, max 2.0' : '';
  return `${south.toFixed(3)}, ${west.toFixed(3)} → ${north.toFixed(3)}, ${east.toFixed(3)} (${regionArea(region).toFixed(2)} deg²${tooLarge})`;
}

/** Both tools there, a region that is not too large, and no build running. */
export function buildReady(tools: BuildTools | null, region: Bounds | null, building: boolean): boolean {
  return !!tools?.java && !!tools.mkgmap && region !== null && !regionTooLarge(region) && !building;
}
