// Service geometry checked before it is drawn, as the campground points are:
// a position is two finite numbers within range (an Infinity or a text would
// draw a wedge across the map). A bad ring, line or point is dropped, and a
// shape left with nothing is dropped whole.

import { isObject, validCoordinate } from './service-json';

type Position = number[];

export interface Geometry {
  type: string;
  coordinates: unknown;
}

function position(value: unknown): Position | null {
  if (!Array.isArray(value) || value.length < 2) return null;
  if (!value.every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  return validCoordinate(value[1], value[0]) ? value : null;
}

/** A line or ring of `least` positions or more, all good; null otherwise. */
function path(value: unknown, least: number): Position[] | null {
  if (!Array.isArray(value) || value.length < least) return null;
  const positions: Position[] = [];
  for (const item of value) {
    const p = position(item);
    if (!p) return null;
    positions.push(p);
  }
  return positions;
}

const ring = (value: unknown) => path(value, 4);
const line = (value: unknown) => path(value, 2);

/** The outer ring and the good holes; null when the outer ring is bad. */
function polygon(value: unknown): Position[][] | null {
  if (!Array.isArray(value)) return null;
  const outer = ring(value[0]);
  if (!outer) return null;
  return [outer, ...value.slice(1).map(ring).filter((r) => r !== null)];
}

/** The good parts; null when none is good. */
function parts<T>(value: unknown, part: (v: unknown) => T | null): T[] | null {
  if (!Array.isArray(value)) return null;
  const good = value.map(part).filter((p): p is T => p !== null);
  return good.length > 0 ? good : null;
}

const CHECKS = new Map<string, (coordinates: unknown) => unknown>([
  ['Point', position],
  ['MultiPoint', (c) => parts(c, position)],
  ['LineString', line],
  ['MultiLineString', (c) => parts(c, line)],
  ['Polygon', polygon],
  ['MultiPolygon', (c) => parts(c, polygon)],
]);

/** The geometry with its bad parts dropped; null when nothing drawable is left or it is no geometry. */
export function checkedGeometry(geometry: unknown): Geometry | null {
  if (!isObject(geometry) || typeof geometry.type !== 'string') return null;
  const type = geometry.type;
  const check = CHECKS.get(type);
  const coordinates = check ? check(geometry.coordinates) : null;
  return coordinates === null ? null : { type, coordinates };
}
