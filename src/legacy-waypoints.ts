// Waypoints that the page kept in local storage before the library database
// existed. They are moved into the library once; the key is only removed when
// every one of them was stored, so that none is lost.

import { invoke } from './bridge';
import type { Waypoint } from './types';

export const LEGACY_WAYPOINTS_KEY = 'wm-my-waypoints';

function readLegacy(storage: Storage): Waypoint[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(LEGACY_WAYPOINTS_KEY) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    // Anything but an object cannot be a waypoint and would break the map.
    return parsed.filter((w): w is Waypoint => typeof w === 'object' && w !== null && !Array.isArray(w));
  } catch {
    return [];
  }
}

/** Stores the legacy waypoints one after the other; resolves with them, row ids set where stored. */
export async function moveLegacyWaypoints(storage: Storage = localStorage): Promise<Waypoint[]> {
  const legacy = readLegacy(storage);
  if (legacy.length === 0) return [];
  const kept: Waypoint[] = [];
  let allStored = true;
  for (const wpt of legacy) {
    try {
      const id = await invoke<number>('db_add_waypoint', { wpt });
      kept.push({ ...wpt, id });
    } catch {
      kept.push(wpt);
      allStored = false;
    }
  }
  if (allStored) storage.removeItem(LEGACY_WAYPOINTS_KEY);
  return kept;
}
