import { describe, expect, it } from 'vitest';
import {
  boundsOf,
  buildGeoJson,
  createGeoJsonBuilder,
  EARTH_R_M,
  featureCounts,
  haversineM,
  mergedBoundsOf,
  pathLengthMi,
  pointBounds,
  routeLengthMi,
  trackLengthMi,
  trackPointCount,
} from '../../src/geojson';
import type { Dataset, GpsData, Waypoint } from '../../src/types';

const wpt = (lat: number, lon: number, extra: Partial<Waypoint> = {}): Waypoint => ({
  name: null,
  lat,
  lon,
  ele: null,
  sym: null,
  desc: null,
  ...extra,
});

const data = (over: Partial<GpsData> = {}): GpsData => ({
  source: 'test.gpx',
  format: 'gpx',
  waypoints: [],
  tracks: [],
  routes: [],
  ...over,
});

const ds = (id: string, d: GpsData, visible = true, color = '#e6553a'): Dataset => ({ id, color, visible, data: d });

describe('buildGeoJson', () => {
  it('turns waypoints, track segments and routes into features in dataset order', () => {
    const a = data({
      waypoints: [wpt(1, 2, { id: 7, name: 'Camp', desc: 'by the creek', ele: 120 }), wpt(3, 4)],
      tracks: [
        {
          name: 'Morning',
          segments: [
            [
              { lat: 0, lon: 0 },
              { lat: 1, lon: 1 },
            ],
            [{ lat: 5, lon: 5 }],
            [
              { lat: 2, lon: 2 },
              { lat: 3, lon: 3 },
            ],
          ],
        },
      ],
      routes: [{ id: 4, name: 'Loop', points: [wpt(10, 20, { name: 'A' }), wpt(11, 21), wpt(12, 22)] }],
    });
    const b = data({ routes: [{ name: null, points: [wpt(50, 60)] }, { name: 'none', points: [] }] });
    const { points, lines } = buildGeoJson([ds('a', a), ds('hidden', a, false), ds('b', b, true, '#2e86de')]);

    expect(points.type).toBe('FeatureCollection');
    expect(points.features.map((f) => [f.properties.dataset, f.properties.kind])).toEqual([
      ['a', 'waypoint'],
      ['a', 'waypoint'],
      ['a', 'routepoint'],
      ['a', 'routepoint'],
      ['a', 'routepoint'],
      ['b', 'routepoint'],
    ]);
    expect(points.features[0]).toEqual({
      type: 'Feature',
      geometry: { type: 'Point', coordinates: [2, 1] },
      properties: { dataset: 'a', color: '#e6553a', name: 'Camp', desc: 'by the creek', ele: 120, kind: 'waypoint', wptId: 7 },
    });
    expect(points.features[1].properties).toMatchObject({ name: '', desc: '', ele: null, wptId: null });
    expect(points.features[2].properties).toEqual({
      dataset: 'a',
      color: '#e6553a',
      name: 'A',
      desc: '',
      ele: null,
      kind: 'routepoint',
    });
    expect(points.features[5].properties.color).toBe('#2e86de');

    // The one-point segment and the one-point and empty routes draw no line.
    expect(lines.features.map((f) => [f.properties.kind, f.properties.name, f.geometry.coordinates])).toEqual([
      ['track', 'Morning', [[0, 0], [1, 1]]],
      ['track', 'Morning', [[2, 2], [3, 3]]],
      ['route', 'Loop', [[20, 10], [21, 11], [22, 12]]],
    ]);
    expect(lines.features[2].properties).toEqual({ dataset: 'a', color: '#e6553a', name: 'Loop', kind: 'route', rteId: 4 });
    expect(lines.features[0].properties).not.toHaveProperty('rteId');
  });

  it('gives a route without id rteId null', () => {
    const { lines } = buildGeoJson([ds('x', data({ routes: [{ name: null, points: [wpt(0, 0), wpt(1, 1)] }] }))]);
    expect(lines.features[0].properties).toMatchObject({ name: '', rteId: null });
  });

  it('counts 5 points and 1 line for 2 waypoints and a route of 3 points', () => {
    const d = data({ waypoints: [wpt(0, 0), wpt(1, 1)], routes: [{ name: 'r', points: [wpt(0, 0), wpt(1, 1), wpt(2, 2)] }] });
    const { points, lines } = buildGeoJson([ds('x', d)]);
    expect([points.features.length, lines.features.length, featureCounts(d)]).toEqual([5, 1, '2 wpts · 1 rtes']);
  });
});

describe('positions the map cannot show', () => {
  // The library keeps whatever it was sent; the map library throws on these.
  const bad: Array<[string, number, number]> = [
    ['latitude 95', 95, 10],
    ['latitude -90.5', -90.5, 10],
    ['longitude 181', 10, 181],
    ['latitude NaN', NaN, 10],
    ['longitude Infinity', 10, Infinity],
    ['latitude as text', '30' as unknown as number, 10],
  ];

  it.each(bad)('%s: no feature, no part of a line, no part of the bounds', (_label, lat, lon) => {
    const d = data({
      waypoints: [wpt(lat, lon), wpt(1, 2)],
      tracks: [{ name: 't', segments: [[wpt(1, 2), wpt(lat, lon), wpt(3, 4)], [wpt(lat, lon), wpt(5, 6)]] }],
      routes: [{ name: 'r', points: [wpt(lat, lon), wpt(7, 8)] }],
    });
    const { points, lines } = buildGeoJson([ds('x', d)]);
    expect(points.features.map((f) => f.geometry.coordinates)).toEqual([[2, 1], [8, 7]]);
    // A line left with fewer than two positions is no line.
    expect(lines.features.map((f) => f.geometry.coordinates)).toEqual([[[2, 1], [4, 3]]]);
    expect(boundsOf(d)).toEqual([[2, 1], [8, 7]]);
    expect(boundsOf(data({ waypoints: [wpt(lat, lon)] }))).toBeNull();
  });

  it('keeps the ends of the ranges', () => {
    const d = data({ waypoints: [wpt(-90, -180), wpt(90, 180)] });
    expect(buildGeoJson([ds('x', d)]).points.features).toHaveLength(2);
    expect(boundsOf(d)).toEqual([[-180, -90], [180, 90]]);
  });
});

describe('lines across 180°', () => {
  // Stored wrapped, as every position is: the line takes the short way, as the route or track does.
  it.each<[string, Array<[number, number]>, number[]]>([
    ['eastward', [[20, 175], [21, 178], [24, -170], [18, -165]], [175, 178, 190, 195]],
    ['westward', [[20, -175], [21, 179]], [-175, -181]],
    ['twice, out and back', [[20, 170], [21, -170], [22, 175]], [170, 190, 175]],
    ['not at all, a long hop kept', [[20, -100], [21, 70]], [-100, 70]],
    ['past an unshowable point', [[20, 175], [95, 0], [24, -170]], [175, 190]],
  ])('%s', (_label, latLons, lons) => {
    const pts = latLons.map(([lat, lon]) => wpt(lat, lon));
    const d = data({ tracks: [{ name: 't', segments: [pts] }], routes: [{ name: 'r', points: pts }] });
    const { points, lines } = buildGeoJson([ds('x', d)]);
    expect(lines.features.map((f) => f.geometry.coordinates.map((c) => c[0]))).toEqual([lons, lons]);
    // The points stay where they are stored; the map draws them on every copy.
    expect(points.features.map((f) => f.geometry.coordinates[0])).toEqual(latLons.filter(([lat]) => lat <= 90).map(([, lon]) => lon));
  });
});

describe('a GeoJSON builder', () => {
  it('gives what buildGeoJson gives, with the same position arrays for point lists it has seen', () => {
    const seg = [
      { lat: 0, lon: 0 },
      { lat: 1, lon: 1 },
    ];
    const route = { id: 3, name: 'R', points: [wpt(5, 6), wpt(7, 8)] };
    const a = ds('a', data({ waypoints: [wpt(1, 2)], tracks: [{ name: 'T', segments: [seg] }], routes: [route] }));
    const build = createGeoJsonBuilder();
    const first = build([a]);
    expect(first).toEqual(buildGeoJson([a]));
    const coords = () => build([b]).lines.features.map((f) => f.geometry.coordinates);
    // New dataset objects around the same lists, one list new.
    const seg2 = [
      { lat: 2, lon: 2 },
      { lat: 3, lon: 3 },
    ];
    const b = ds('a', data({ waypoints: [], tracks: [{ name: 'T', segments: [seg, seg2] }], routes: [route] }), true, '#000000');
    const [c0, c1, c2] = coords();
    expect(c0).toBe(first.lines.features[0].geometry.coordinates);
    expect(c2).toBe(first.lines.features[1].geometry.coordinates);
    expect(c1).toEqual([
      [2, 2],
      [3, 3],
    ]);
    expect(build([b])).toEqual(buildGeoJson([b]));
    // A list that grew in place is not taken for the old one.
    seg2.push({ lat: 4, lon: 4 });
    expect(coords()[1]).toEqual([
      [2, 2],
      [3, 3],
      [4, 4],
    ]);
  });
});

describe('bounds', () => {
  const onePointSegments = data({
    tracks: [{ name: 't', segments: [[{ lat: 1, lon: -3 }], [{ lat: -2, lon: 4 }]] }],
  });

  it.each([
    ['no points', data(), null],
    ['a track without points', data({ tracks: [{ name: 't', segments: [[]] }] }), null],
    ['one-point segments', onePointSegments, [[-3, -2], [4, 1]]],
    [
      'waypoints, tracks and routes together',
      data({
        waypoints: [wpt(10, 10)],
        tracks: [{ name: null, segments: [[{ lat: -5, lon: 0 }, { lat: 0, lon: 30 }]] }],
        routes: [{ name: null, points: [wpt(40, -20)] }],
      }),
      [[-20, -5], [30, 40]],
    ],
    ['both sides of the 180th meridian', data({ waypoints: [wpt(0, 179), wpt(0, -179)] }), [[-179, 0], [179, 0]]],
    ['numbers that are not usable', data({ waypoints: [wpt(NaN, NaN)] }), null],
  ])('boundsOf %s', (_label, d, expected) => {
    expect(boundsOf(d)).toEqual(expected);
  });

  it('merges only visible datasets with an extent', () => {
    const a = data({ waypoints: [wpt(1, 1), wpt(2, 3)] });
    const b = data({ waypoints: [wpt(-4, 10)] });
    const hidden = data({ waypoints: [wpt(80, 80)] });
    expect(mergedBoundsOf([ds('e', data()), ds('a', a), ds('h', hidden, false), ds('b', b)])).toEqual([
      [1, -4],
      [10, 2],
    ]);
    expect(mergedBoundsOf([ds('h', hidden, false), ds('e', data())])).toBeNull();
    // boundsOf ignores visibility.
    expect(boundsOf(hidden)).toEqual([
      [80, 80],
      [80, 80],
    ]);
  });

  it('pointBounds puts the longitude first', () => {
    expect(pointBounds(-84.28, 30.44)).toEqual([
      [-84.28, 30.44],
      [-84.28, 30.44],
    ]);
  });
});

describe('lengths and counts', () => {
  it('uses the earth radius 6371000 m', () => {
    expect(EARTH_R_M).toBe(6371000);
  });

  it.each([
    ['equator to pole', 0, 0, 90, 0, 10_007_543.4, 6218.4],
    ['one degree of longitude on the equator', 0, 0, 0, 1, 111_194.9, 69.09],
    ['no distance', 45, 7, 45, 7, 0, 0],
    ['antipodes', 0, 0, 0, 180, 20_015_086.8, 12436.8],
  ])('%s', (_label, lat1, lon1, lat2, lon2, metres, miles) => {
    expect(haversineM(lat1, lon1, lat2, lon2)).toBeCloseTo(metres, 1);
    const decimals = String(miles).split('.')[1]?.length ?? 0;
    expect(Number(pathLengthMi([{ lat: lat1, lon: lon1 }, { lat: lat2, lon: lon2 }]).toFixed(decimals))).toBe(miles);
  });

  it('counts no distance between segments and nothing for short paths', () => {
    const track = {
      segments: [
        [{ lat: 0, lon: 0 }, { lat: 0, lon: 1 }],
        [{ lat: 10, lon: 10 }],
        [{ lat: 0, lon: 2 }, { lat: 0, lon: 3 }],
      ],
    };
    expect(trackLengthMi(track)).toBeCloseTo(2 * 69.0934, 3);
    expect(trackPointCount(track)).toBe(5);
    expect(trackLengthMi({ segments: [[{ lat: 1, lon: 1 }], [{ lat: 2, lon: 2 }]] })).toBe(0);
    expect(trackPointCount({ segments: [] })).toBe(0);
    expect(pathLengthMi([])).toBe(0);
    expect(routeLengthMi({ points: [wpt(0, 0)] })).toBe(0);
    expect(routeLengthMi({ points: [wpt(0, 0), wpt(0, 1), wpt(0, 0)] })).toBeCloseTo(2 * 69.0934, 3);
  });

  it.each([
    [data(), 'empty'],
    [data({ tracks: [{ name: 't', segments: [] }] }), '1 trks'],
    [data({ waypoints: [wpt(0, 0)], tracks: [{ name: 't', segments: [[], []] }] }), '1 wpts · 1 trks'],
    [
      data({ waypoints: [wpt(0, 0), wpt(1, 1)], tracks: [{ name: 'a', segments: [] }], routes: [{ name: null, points: [] }] }),
      '2 wpts · 1 trks · 1 rtes',
    ],
  ])('featureCounts %#', (d, text) => {
    expect(featureCounts(d)).toBe(text);
  });
});
