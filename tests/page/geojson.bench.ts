// @vitest-environment node
// Conversion and measures over a library of 1,000,000 track points.
// Points per second = the reported hz × 1,000,000.

import { bench, describe } from 'vitest';
import { boundsOf, buildGeoJson, createGeoJsonBuilder, mergedBoundsOf, trackLengthMi, trackPointCount } from '../../src/geojson';
import type { Dataset, TrackPoint } from '../../src/types';

const DATASETS = 10;
const SEGMENTS = 10;
const POINTS_PER_SEGMENT = 10_000; // 10 × 10 × 10,000 = 1,000,000 points

function segment(seed: number): TrackPoint[] {
  const pts: TrackPoint[] = new Array(POINTS_PER_SEGMENT);
  for (let i = 0; i < POINTS_PER_SEGMENT; i++) {
    pts[i] = { lat: 30 + seed * 0.1 + i * 1e-5, lon: -84 - i * 1e-5, ele: 10 + (i % 50), time: '2024-05-01T08:00:00.000000000Z' };
  }
  return pts;
}

const library: Dataset[] = Array.from({ length: DATASETS }, (_, d) => ({
  id: `ds-${d}`,
  color: '#2e86de',
  visible: true,
  data: {
    source: `track-${d}.gpx`,
    format: 'gpx',
    waypoints: [],
    tracks: [{ name: `Track ${d}`, segments: Array.from({ length: SEGMENTS }, (_, s) => segment(d * SEGMENTS + s)) }],
    routes: [],
  },
}));

// The change after a pin is dropped: one waypoint more in a new first dataset.
const build = createGeoJsonBuilder();
build(library);
let pins = 0;
const withPin = (): Dataset[] => [
  {
    id: 'my-waypoints',
    color: '#e6553a',
    visible: true,
    data: { source: 'My Waypoints', format: 'user', waypoints: [{ name: `Pin ${++pins}`, lat: 30, lon: -84, ele: null, sym: null, desc: null }], tracks: [], routes: [] },
  },
  ...library,
];

describe('1,000,000 track points', () => {
  bench('buildGeoJson', () => {
    buildGeoJson(library);
  });

  bench('a builder after a dropped pin', () => {
    build(withPin());
  });

  bench('boundsOf every dataset', () => {
    for (const ds of library) boundsOf(ds.data);
  });

  bench('mergedBoundsOf', () => {
    mergedBoundsOf(library);
  });

  bench('trackLengthMi', () => {
    for (const ds of library) for (const t of ds.data.tracks) trackLengthMi(t);
  });

  bench('trackPointCount', () => {
    for (const ds of library) for (const t of ds.data.tracks) trackPointCount(t);
  });
});
