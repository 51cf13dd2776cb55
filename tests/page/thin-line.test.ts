// @vitest-environment node
// Thinned lines against the map library's own tiler, with the options it uses
// for a GeoJSON source of default settings: the tiles up to zoom 17 hold the
// same vertices, and every point left out lies within the tolerance.

import { GeoJSONVT } from '@maplibre/geojson-vt';
import { describe, expect, it } from 'vitest';
import { buildGeoJson, type Position } from '../../src/geojson';
import { finish, THIN_STEP, THIN_TOLERANCE, thinLine, thinning, thinningOf } from '../../src/map/thin-line';
import { recordedTrack } from './recorded-track';

const EXTENT = 8192;
const TILER = {
  extent: EXTENT,
  tolerance: 0.375 * (EXTENT / 512),
  buffer: 128 * (EXTENT / 512),
  maxZoom: 18,
  lineMetrics: false,
  generateId: false,
  cluster: false,
  updateable: true,
};

const positions = (pts: { lat: number; lon: number }[]): Position[] => pts.map((p) => [p.lon, p.lat]);

function along(n: number, from: Position, step: Position): Position[] {
  return Array.from({ length: n }, (_, i) => [from[0] + i * step[0], from[1] + i * step[1]] as Position);
}

const world = ([lon, lat]: Position): [number, number] => {
  const sin = Math.sin((lat * Math.PI) / 180);
  const y = 0.5 - (0.25 * Math.log((1 + sin) / (1 - sin))) / Math.PI;
  return [lon / 360 + 0.5, Math.min(1, Math.max(0, y))];
};

function distanceToSegment(p: [number, number], a: [number, number], b: [number, number]): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len = dx * dx + dy * dy;
  const t = len === 0 ? 0 : Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len));
  return Math.hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

const tilerOf = (line: Position[]) =>
  new GeoJSONVT(
    {
      type: 'FeatureCollection',
      features: [{ type: 'Feature', properties: { kind: 'track' }, geometry: { type: 'LineString', coordinates: line } }],
    },
    TILER,
  );

// The vertices of a tile that lie on the tile itself (not in its buffer), in order.
function verticesOn(tiler: GeoJSONVT, z: number, x: number, y: number): string[] {
  const out: string[] = [];
  for (const f of tiler.getTile(z, x, y)?.features ?? []) {
    for (const ring of f.geometry as [number, number][][]) {
      for (const [vx, vy] of ring) if (vx >= 0 && vx <= EXTENT && vy >= 0 && vy <= EXTENT) out.push(`${vx},${vy}`);
    }
  }
  return out;
}

const CASES: Array<[string, Position[]]> = [
  ['a recorded track with stops', positions(recordedTrack(8000))],
  ['a straight road', along(3000, [-84.5, 30.1], [4e-5, 0])],
  ['a road at a slant', along(3000, [-84.5, 30.1], [4e-5, 1e-5])],
  ['a walk out and back', [...along(500, [-84.2, 30.3], [1e-5, 2e-5]), ...along(500, [-84.195, 30.31], [-1e-5, -2e-5])]],
  ['a fix that stands still', [...along(50, [-84, 30], [0, 0]), ...along(50, [-84, 30], [3e-5, 0])]],
  ['across the 180th meridian', along(2000, [179.99, -17.5], [1e-5, 3e-6])],
  ['beyond the last latitude the map shows', along(2000, [20, 85.0], [2e-5, 1e-4])],
  ['three points', [[-84, 30], [-84.001, 30.002], [-84.002, 30]]],
];

describe('thinLine', () => {
  it.each(CASES)('%s: the tiles up to zoom 17 keep the same vertices', (_name, line) => {
    const thin = thinLine(line);
    const full = tilerOf(line);
    const thinned = tilerOf(thin);
    for (let z = 0; z <= 17; z++) {
      const tiles = new Set<string>();
      for (const p of line) {
        const [wx, wy] = world(p);
        const n = 2 ** z;
        tiles.add(`${Math.floor((((wx % 1) + 1) % 1) * n)}/${Math.min(n - 1, Math.floor(wy * n))}`);
      }
      for (const t of tiles) {
        const [x, y] = t.split('/').map(Number);
        expect(verticesOn(thinned, z, x, y), `zoom ${z} tile ${t}`).toEqual(verticesOn(full, z, x, y));
      }
    }
  });

  it.each(CASES)('%s: keeps the ends, in order, and every point left out lies within the tolerance', (_name, line) => {
    const thin = thinLine(line);
    expect(thin[0]).toBe(line[0]);
    expect(thin[thin.length - 1]).toBe(line[line.length - 1]);
    let k = 0;
    for (let i = 0; i < line.length && k < thin.length; i++) {
      if (line[i] === thin[k]) {
        k++;
        continue;
      }
      const d = distanceToSegment(world(line[i]), world(thin[k - 1]), world(thin[k]));
      expect(d).toBeLessThanOrEqual(THIN_TOLERANCE);
    }
    expect(k).toBe(thin.length);
  });

  it('leaves out most points of a recorded track and of a straight road', () => {
    const track = positions(recordedTrack(20000));
    expect(thinLine(track).length).toBeLessThan(track.length / 2);
    expect(thinLine(along(3000, [-84.5, 30.1], [4e-5, 0]))).toHaveLength(2);
  });

  it('pauses along a long line and gives the same result as at once', () => {
    const track = positions(recordedTrack(100_000));
    const steps = thinning(track);
    let pauses = 0;
    let r = steps.next();
    while (!r.done) {
      pauses++;
      r = steps.next();
    }
    expect(pauses).toBeGreaterThanOrEqual((2 * track.length) / THIN_STEP - 1);
    expect(r.value).toEqual(thinLine(track));
  });

  it('keeps lines of one and two points as they are', () => {
    const two: Position[] = [
      [-84, 30],
      [-84, 30],
    ];
    expect(thinLine(two)).toEqual(two);
    expect(thinLine([[-84, 30]])).toEqual([[-84, 30]]);
  });

  it('thins a track stored wrapped across 180° as the short-way line the tiler draws', () => {
    const line = along(2000, [179.99, -17.5], [1e-5, 3e-6]);
    // As the library keeps it: east of 180° at -180 and on.
    const stored = line.map(([lon, lat]) => ({ lat, lon: lon > 180 ? lon - 360 : lon }));
    const shortWay = stored.map((p): Position => [p.lon < 0 ? p.lon + 360 : p.lon, p.lat]);
    const thin = finish(thinningOf(stored));
    expect(thin).toEqual(thinLine(shortWay));
    expect(thin.length).toBeLessThan(10);
  });

  it('thins from the points the same line the conversion makes, points the map cannot show left off', () => {
    const points: Array<{ lat: number; lon: number }> = recordedTrack(50_000);
    const bad = [{ lat: 95, lon: -84 }, { lat: 30, lon: 200 }, { lat: Number.NaN, lon: -84 }, { lat: '30' as never, lon: -84 }];
    bad.forEach((p, i) => points.splice(1000 + i * 9000, 0, p));
    const shown = (ps: typeof points) => buildGeoJson([{ id: 'a', color: '#000', visible: true, data: { source: 'a', format: 'gpx', waypoints: [], routes: [], tracks: [{ name: 'a', segments: [ps as never] }] } }]);
    const [line] = shown(points).lines.features;
    const thin = finish(thinningOf(points));
    expect(thin).toEqual(thinLine(line.geometry.coordinates));
    expect(thin.length).toBeLessThan(points.length / 2);
    // Fewer than three showable points: all of them.
    expect(finish(thinningOf([{ lat: 30, lon: -84 }, bad[0], { lat: 30.1, lon: -84 }]))).toEqual([[-84, 30], [-84, 30.1]]);
    expect(finish(thinningOf([bad[0], bad[1]]))).toEqual([]);
  });
});
