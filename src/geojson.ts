// GPS data to map features, plus the bounds and lengths the page shows.
// Every function is pure and makes one pass over its input.

import { isShowable, nearestCopy } from './map/showable';
import type { Bounds, Dataset, GpsData } from './types';

export type Position = [number, number];

export type PointProperties = {
  dataset: string;
  color: string;
  name: string;
  desc: string;
  ele: number | null | undefined;
  kind: 'waypoint' | 'routepoint';
  wptId?: number | null;
};

export type LineProperties = {
  dataset: string;
  color: string;
  name: string;
  kind: 'track' | 'route';
  rteId?: number | null;
};

export type PointFeature = {
  type: 'Feature';
  geometry: { type: 'Point'; coordinates: Position };
  properties: PointProperties;
};

export type LineFeature = {
  type: 'Feature';
  geometry: { type: 'LineString'; coordinates: Position[] };
  properties: LineProperties;
};

export type FeatureCollection<F> = { type: 'FeatureCollection'; features: F[] };

export interface MapFeatures {
  points: FeatureCollection<PointFeature>;
  lines: FeatureCollection<LineFeature>;
}

type LatLon = { lat: number; lon: number };

export const EARTH_R_M = 6371000;
const METRES_PER_MILE = 1609.344;
const RAD = Math.PI / 180;

/**
 * A longitude of a line on the copy of the world nearest the one before it
 * (NaN for the first), so the line takes the short way across ±180° as the
 * route or track does, not once around the world.
 */
export function lineLongitude(lon: number, before: number): number {
  return !(Math.abs(lon - before) > 180) ? lon : nearestCopy(lon, before);
}

/** The positions of the points the map can show, in order, the short way across ±180°. */
function coordinatesOf(points: readonly LatLon[]): Position[] {
  const n = points.length;
  const out: Position[] = new Array(n);
  let k = 0;
  let before = NaN;
  for (let i = 0; i < n; i++) {
    const p = points[i];
    if (!isShowable(p.lat, p.lon)) continue;
    const lon = lineLongitude(p.lon, before);
    out[k++] = [lon, p.lat];
    before = lon;
  }
  out.length = k;
  return out;
}

type Coordinates = (points: readonly LatLon[]) => Position[];

/** The points and lines collections of every visible dataset, in dataset order. */
export function buildGeoJson(datasets: readonly Dataset[]): MapFeatures {
  return featuresOf(datasets, coordinatesOf);
}

/** buildGeoJson with each line's positions made by `lineOf` from its points, the showable ones only. */
export function buildGeoJsonWith(datasets: readonly Dataset[], lineOf: Coordinates): MapFeatures {
  return featuresOf(datasets, lineOf);
}

/**
 * buildGeoJson that keeps the positions it made for each point list (the page
 * never changes its data in place), so a rebuild after a small change makes
 * positions only for the lists that are new, and hands back the same arrays
 * for the others.
 */
export function createGeoJsonBuilder(): (datasets: readonly Dataset[]) => MapFeatures {
  const made = new WeakMap<readonly LatLon[], Position[]>();
  const coordinates: Coordinates = (points) => {
    let out = made.get(points);
    if (!out || out.length !== points.length) {
      out = coordinatesOf(points);
      made.set(points, out);
    }
    return out;
  };
  return (datasets) => featuresOf(datasets, coordinates);
}

function featuresOf(datasets: readonly Dataset[], coordinates: Coordinates): MapFeatures {
  const points: PointFeature[] = [];
  const lines: LineFeature[] = [];
  for (let d = 0; d < datasets.length; d++) {
    const ds = datasets[d];
    if (!ds.visible) continue;
    const { id: dataset, color } = ds;
    const { waypoints, tracks, routes } = ds.data;
    for (let i = 0; i < waypoints.length; i++) {
      const w = waypoints[i];
      if (!isShowable(w.lat, w.lon)) continue;
      points.push({
        type: 'Feature',
        geometry: { type: 'Point', coordinates: [w.lon, w.lat] },
        properties: {
          dataset,
          color,
          name: w.name ?? '',
          desc: w.desc ?? '',
          ele: w.ele,
          kind: 'waypoint',
          wptId: w.id ?? null,
        },
      });
    }
    for (let t = 0; t < tracks.length; t++) {
      const track = tracks[t];
      const name = track.name ?? '';
      const segments = track.segments;
      for (let s = 0; s < segments.length; s++) {
        const seg = segments[s];
        if (seg.length < 2) continue;
        const line = coordinates(seg);
        if (line.length < 2) continue;
        lines.push({
          type: 'Feature',
          geometry: { type: 'LineString', coordinates: line },
          properties: { dataset, color, name, kind: 'track' },
        });
      }
    }
    for (let r = 0; r < routes.length; r++) {
      const route = routes[r];
      const rpts = route.points;
      const line = rpts.length >= 2 ? coordinates(rpts) : [];
      if (line.length >= 2) {
        lines.push({
          type: 'Feature',
          geometry: { type: 'LineString', coordinates: line },
          properties: { dataset, color, name: route.name ?? '', kind: 'route', rteId: route.id ?? null },
        });
      }
      for (let i = 0; i < rpts.length; i++) {
        const p = rpts[i];
        if (!isShowable(p.lat, p.lon)) continue;
        points.push({
          type: 'Feature',
          geometry: { type: 'Point', coordinates: [p.lon, p.lat] },
          properties: {
            dataset,
            color,
            name: p.name ?? '',
            desc: p.desc ?? '',
            ele: p.ele,
            kind: 'routepoint',
          },
        });
      }
    }
  }
  return {
    points: { type: 'FeatureCollection', features: points },
    lines: { type: 'FeatureCollection', features: lines },
  };
}

/** The box around every showable point of the data (visibility is not looked at); null without one. */
export function boundsOf(data: GpsData): Bounds | null {
  let west = Infinity;
  let south = Infinity;
  let east = -Infinity;
  let north = -Infinity;
  const widen = (pts: readonly LatLon[]) => {
    for (let i = 0; i < pts.length; i++) {
      const { lon, lat } = pts[i];
      if (!isShowable(lat, lon)) continue;
      if (lon < west) west = lon;
      if (lon > east) east = lon;
      if (lat < south) south = lat;
      if (lat > north) north = lat;
    }
  };
  widen(data.waypoints);
  for (const track of data.tracks) for (const seg of track.segments) widen(seg);
  for (const route of data.routes) widen(route.points);
  if (!Number.isFinite(west) || !Number.isFinite(south)) return null;
  return [
    [west, south],
    [east, north],
  ];
}

/** The box covering every visible dataset that has an extent; null when none has. */
export function mergedBoundsOf(datasets: readonly Dataset[]): Bounds | null {
  let merged: Bounds | null = null;
  for (const ds of datasets) {
    if (!ds.visible) continue;
    const b = boundsOf(ds.data);
    if (!b) continue;
    if (!merged) {
      merged = b;
      continue;
    }
    merged = [
      [Math.min(merged[0][0], b[0][0]), Math.min(merged[0][1], b[0][1])],
      [Math.max(merged[1][0], b[1][0]), Math.max(merged[1][1], b[1][1])],
    ];
  }
  return merged;
}

/** Great-circle distance in metres between two points given in degrees. */
export function haversineM(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const dLat = (lat2 - lat1) * RAD;
  const dLon = (lon2 - lon1) * RAD;
  const sLat = Math.sin(dLat / 2);
  const sLon = Math.sin(dLon / 2);
  const a = sLat * sLat + Math.cos(lat1 * RAD) * Math.cos(lat2 * RAD) * sLon * sLon;
  // Rounding can push a past 1 for antipodal points; asin would give NaN.
  return 2 * EARTH_R_M * Math.asin(Math.sqrt(Math.min(1, a)));
}

/** Length of a path in statute miles; 0 for fewer than two points. */
export function pathLengthMi(points: readonly LatLon[]): number {
  let m = 0;
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    m += haversineM(a.lat, a.lon, b.lat, b.lon);
  }
  return m / METRES_PER_MILE;
}

/** Sum of the segments' lengths in miles; the gaps between segments count nothing. */
export function trackLengthMi(track: { segments: readonly (readonly LatLon[])[] }): number {
  let mi = 0;
  for (const seg of track.segments) mi += pathLengthMi(seg);
  return mi;
}

export function routeLengthMi(route: { points: readonly LatLon[] }): number {
  return pathLengthMi(route.points);
}

export function trackPointCount(track: { segments: readonly (readonly unknown[])[] }): number {
  let n = 0;
  for (const seg of track.segments) n += seg.length;
  return n;
}

/** The zero-size box of one point, longitude first. */
export function pointBounds(lon: number, lat: number): Bounds {
  return [
    [lon, lat],
    [lon, lat],
  ];
}

/** Short text such as "2 wpts · 1 rtes", or "empty". */
export function featureCounts(data: GpsData): string {
  const parts: string[] = [];
  if (data.waypoints.length) parts.push(`${data.waypoints.length} wpts`);
  if (data.tracks.length) parts.push(`${data.tracks.length} trks`);
  if (data.routes.length) parts.push(`${data.routes.length} rtes`);
  return parts.length ? parts.join(' · ') : 'empty';
}
