// Lines thinned before the map gets them. A recorded track holds many points
// that the map's tiler never draws: each GeoJSON source cuts tiles up to zoom
// 18 and simplifies every line (Douglas-Peucker) at 0.375 px of that zoom, and
// below its highest zoom a tile keeps only points farther than that from the
// simplified line. Running the same test over the same projection leaves out
// exactly those points, so every tile up to zoom 17 comes out the same; at
// zoom 18 and beyond, where the tiler keeps every point, each one left out
// lies within 0.375 px of zoom 18 (about 10 cm on the ground) of the line.

import { lineLongitude, type Position } from '../geojson';
import { isShowable } from './showable';

// The map library's defaults for a GeoJSON source, which the data sources keep.
const SOURCE_MAX_ZOOM = 18;
const TILE_SIZE_PX = 512;
const TOLERANCE_PX = 0.375;

/** The tolerance in the world square (0 to 1 across): 0.375 px of zoom 18. */
export const THIN_TOLERANCE = TOLERANCE_PX / (TILE_SIZE_PX * 2 ** SOURCE_MAX_ZOOM);

/** Points measured (projected or scanned) between two pauses of `thinning`. */
export const THIN_STEP = 16_384;

const projectX = (lon: number) => lon / 360 + 0.5;

function projectY(lat: number): number {
  const sin = Math.sin((lat * Math.PI) / 180);
  const y = 0.5 - (0.25 * Math.log((1 + sin) / (1 - sin))) / Math.PI;
  return y < 0 ? 0 : y > 1 ? 1 : y;
}

function sqSegDist(px: number, py: number, x: number, y: number, bx: number, by: number): number {
  let dx = bx - x;
  let dy = by - y;
  if (dx !== 0 || dy !== 0) {
    const t = ((px - x) * dx + (py - y) * dy) / (dx * dx + dy * dy);
    if (t > 1) {
      x = bx;
      y = by;
    } else if (t > 0) {
      x += dx * t;
      y += dy * t;
    }
  }
  dx = px - x;
  dy = py - y;
  return dx * dx + dy * dy;
}

/**
 * The positions of `line` the map draws below its highest zoom, in order (the
 * same arrays, not copies). Pauses (yields) after every THIN_STEP points of
 * work, so that a caller can spread a long line over several tasks.
 */
export function* thinning(line: readonly Position[]): Generator<void, Position[]> {
  const n = line.length;
  if (n < 3) return line.slice();
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    xs[i] = projectX(line[i][0]);
    ys[i] = projectY(line[i][1]);
    if (i % THIN_STEP === THIN_STEP - 1) yield;
  }
  const keep = yield* kept(xs, ys);
  const out: Position[] = [];
  for (let i = 0; i < n; i++) if (keep[i]) out.push(line[i]);
  return out;
}

/**
 * `thinning` of the positions the map is given for `points` (the showable
 * ones, as the conversion makes them), without making the positions it
 * leaves out: only the kept ones are made.
 */
export function* thinningOf(points: readonly { lat: number; lon: number }[]): Generator<void, Position[]> {
  const xs = new Float64Array(points.length);
  const ys = new Float64Array(points.length);
  const lons = new Float64Array(points.length);
  const from: number[] = [];
  let before = NaN;
  for (let i = 0; i < points.length; i++) {
    const { lat } = points[i];
    if (!isShowable(lat, points[i].lon)) continue;
    const lon = (before = lineLongitude(points[i].lon, before));
    lons[from.length] = lon;
    xs[from.length] = projectX(lon);
    ys[from.length] = projectY(lat);
    from.push(i);
    if (i % THIN_STEP === THIN_STEP - 1) yield;
  }
  const n = from.length;
  const keep = n < 3 ? new Uint8Array(n).fill(1) : yield* kept(xs.subarray(0, n), ys.subarray(0, n));
  const out: Position[] = [];
  for (let i = 0; i < n; i++) {
    if (!keep[i]) continue;
    out.push([lons[i], points[from[i]].lat]);
  }
  return out;
}

// Which of the n ≥ 3 projected points the tiler keeps.
function* kept(xs: Float64Array, ys: Float64Array): Generator<void, Uint8Array> {
  const n = xs.length;
  const sqTolerance = THIN_TOLERANCE * THIN_TOLERANCE;
  const keep = new Uint8Array(n);
  keep[0] = 1;
  keep[n - 1] = 1;
  // The tiler's own splitting, pivot choice included: it works on a flat array
  // of three numbers a point, so its middle is counted in those units.
  const stack = [0, n - 1];
  let scanned = 0;
  while (stack.length) {
    const last = stack.pop()!;
    const first = stack.pop()!;
    let maxSqDist = sqTolerance;
    const mid = 3 * first + ((3 * (last - first)) >> 1);
    let minPosToMid = 3 * (last - first);
    let index = -1;
    const ax = xs[first];
    const ay = ys[first];
    const bx = xs[last];
    const by = ys[last];
    for (let i = first + 1; i < last; i++) {
      const d = sqSegDist(xs[i], ys[i], ax, ay, bx, by);
      if (d > maxSqDist) {
        index = i;
        maxSqDist = d;
      } else if (d === maxSqDist) {
        const posToMid = Math.abs(3 * i - mid);
        if (posToMid < minPosToMid) {
          index = i;
          minPosToMid = posToMid;
        }
      }
    }
    if (maxSqDist > sqTolerance) {
      keep[index] = 1;
      if (index - first > 1) stack.push(first, index);
      if (last - index > 1) stack.push(index, last);
    }
    scanned += last - first;
    if (scanned >= THIN_STEP) {
      scanned = 0;
      yield;
    }
  }
  return keep;
}

/** A thinning run to its end at once. */
export function finish<T>(steps: Generator<void, T>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/** `thinning` run to its end at once. */
export const thinLine = (line: readonly Position[]): Position[] => finish(thinning(line));
