// The rows of the sidebar's three tables, worked out once per datasets list.

import { isShowable } from '../map/showable';
import type { Bounds, Dataset, Route, Track, Waypoint } from '../types';

export interface WaypointRow {
  color: string;
  dataset: string;
  wpt: Waypoint;
}

export interface RouteRow {
  color: string;
  dataset: string;
  route: Route;
}

export interface TrackRow {
  color: string;
  track: Track;
}

export interface SidebarRows {
  waypoints: WaypointRow[];
  routes: RouteRow[];
  tracks: TrackRow[];
}

const collator = new Intl.Collator();

/** Rows of the visible datasets; waypoints sorted by name in the locale's order, stably. */
export function buildRows(datasets: readonly Dataset[]): SidebarRows {
  const waypoints: WaypointRow[] = [];
  const routes: RouteRow[] = [];
  const tracks: TrackRow[] = [];
  for (const ds of datasets) {
    if (!ds.visible) continue;
    const { id, color } = ds;
    for (const wpt of ds.data.waypoints) waypoints.push({ color, dataset: id, wpt });
    for (const route of ds.data.routes) routes.push({ color, dataset: id, route });
    for (const track of ds.data.tracks) tracks.push({ color, track });
  }
  waypoints.sort((a, b) => collator.compare(a.wpt.name ?? '', b.wpt.name ?? ''));
  return { waypoints, routes, tracks };
}

/** The box around the points the map can show; null without one. */
export function boundsOfPoints(points: Iterable<{ lat: number; lon: number }>): Bounds | null {
  let west = Infinity;
  let south = Infinity;
  let east = -Infinity;
  let north = -Infinity;
  for (const p of points) {
    if (!isShowable(p.lat, p.lon)) continue;
    if (p.lon < west) west = p.lon;
    if (p.lon > east) east = p.lon;
    if (p.lat < south) south = p.lat;
    if (p.lat > north) north = p.lat;
  }
  if (!Number.isFinite(west) || !Number.isFinite(south)) return null;
  return [
    [west, south],
    [east, north],
  ];
}

export function* trackPoints(track: Track): Generator<{ lat: number; lon: number }> {
  for (const segment of track.segments) yield* segment;
}
