// Waypoints that the page kept in local storage before the library database
// existed. Whenever the key is there they are moved into the library; the key
// then keeps only the waypoints whose storing failed, so that none is lost and
// none that was stored comes back a second time.

import { invoke } from '../bridge/bridge';
import type { Waypoint } from '../types';

export const LEGACY_WAYPOINTS_KEY = 'wm-my-waypoints';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** The six waypoint fields of an old entry; null when it has no usable position. */
export function cleanLegacyWaypoint(entry: unknown): Waypoint | null {
  if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) return null;
  const e = entry as Record<string, unknown>;
  if (!finite(e.lat) || !finite(e.lon)) return null;
  return {
    name: textOrNull(e.name),
    lat: e.lat,
    lon: e.lon,
    ele: finite(e.ele) ? e.ele : null,
    sym: textOrNull(e.sym),
    desc: textOrNull(e.desc),
  };
}

function readLegacy(storage: Storage): Waypoint[] {
  const text = storage.getItem(LEGACY_WAYPOINTS_KEY);
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.map(cleanLegacyWaypoint).filter((w): w is Waypoint => w !== null);
  } catch {
    return [];
  }
}

/**
 * Stores the legacy waypoints one after the other; resolves with them, row ids
 * set where stored (an empty list when there was nothing to move).
 */
export async function moveLegacyWaypoints(storage: Storage = localStorage): Promise<Waypoint[]> {
  const legacy = readLegacy(storage);
  // Text that holds no usable waypoint is left as it is.
  if (legacy.length === 0) return [];
  const kept: Waypoint[] = [];
  const failed: Waypoint[] = [];
  for (const wpt of legacy) {
    try {
      const id = await invoke<number>('db_add_waypoint', { wpt });
      kept.push({ ...wpt, id });
    } catch {
      kept.push(wpt);
      failed.push(wpt);
    }
  }
  if (failed.length) storage.setItem(LEGACY_WAYPOINTS_KEY, JSON.stringify(failed));
  else storage.removeItem(LEGACY_WAYPOINTS_KEY);
  return kept;
}
