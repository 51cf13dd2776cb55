// What the status line says once the library is restored, rows the native
// side could not read included.

import { plural } from '../common/text';
import type { StatusKind } from '../types';

/** Rows of the library that could not be read, by table, as the restore's answer counts them. */
export interface UnreadableRows {
  datasets: number;
  my_waypoints: number;
  my_routes: number;
}

const count = (v: unknown): number => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : 0);

/** The counts of the answer's "unreadable" entry; none when it has none or it is not an object. */
export function unreadableRows(entry: unknown): UnreadableRows {
  const e = typeof entry === 'object' && entry !== null ? (entry as Record<string, unknown>) : {};
  return { datasets: count(e.datasets), my_waypoints: count(e.my_waypoints), my_routes: count(e.my_routes) };
}

function listed(parts: string[]): string {
  return parts.length < 2 ? parts.join('') : `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

/** The restore's status, or null when there is nothing to say. */
export function restoreReport(restored: number, unreadable: UnreadableRows): [string, StatusKind] | null {
  const lost = (
    [
      [unreadable.datasets, 'dataset'],
      [unreadable.my_waypoints, 'saved waypoint'],
      [unreadable.my_routes, 'saved route'],
    ] as const
  )
    .filter(([n]) => n > 0)
    .map(([n, what]) => `${n} ${what}${plural(n)}`);
  const head = `Library restored: ${restored} dataset${plural(restored)}`;
  if (lost.length) return [`${head} — ${listed(lost)} could not be read`, 'error'];
  return restored ? [head, 'info'] : null;
}
