import { describe, expect, vi } from 'vitest';
import {
  airspaceLoader,
  checkAirspace,
  envelopeParams,
  faaPointParams,
  nameOf,
  restrictLoader,
} from '../../../src/live/faa';
import { startViewportLoading } from '../../../src/live/viewport-loading';
import { asMap, FakeViewMap } from './fake-view-map';
import { it, settle, TEST_SETTINGS, type Reply } from './fake-services';

const SERVICES = 'https://faa.test/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services';
const UASFM = `${SERVICES}/FAA_UAS_FacilityMap_Data/FeatureServer/0/query`;
const PROHIBITED = `${SERVICES}/Prohibited_Areas/FeatureServer/0/query`;
const DEFENSE = `${SERVICES}/National_Defense_Airspace_TFR_Areas/FeatureServer/0/query`;
const STADIUM = `${SERVICES}/Stadiums/FeatureServer/0/query`;
const SUA = `${SERVICES}/Special_Use_Airspace/FeatureServer/0/query`;

const square = (x: number, y: number) => ({
  type: 'Polygon',
  coordinates: [[[x, y], [x + 0.1, y], [x + 0.1, y + 0.1], [x, y + 0.1], [x, y]]],
});
const collection = (features: unknown[]) => ({ json: { type: 'FeatureCollection', features } });
const cell = (ceiling: unknown) => ({ type: 'Feature', geometry: square(-105, 39), properties: { CEILING: ceiling } });

describe('nameOf', () => {
  it.each([
    [{ NAME: 'Area 51' }, 'Area 51'],
    [{ Id: 3, name: '   ', FacilityName: '  Coors Field  ' }, 'Coors Field'],
    [{ NAME: 42, Stadium_Name: 'Arena' }, 'Arena'],
    [{ type: 'R', city: 'x' }, ''],
    [{ NAME: null }, ''],
    [null, ''],
    [undefined, ''],
    ['text', ''],
  ])('%j gives %j', (attributes, name) => {
    expect(nameOf(attributes)).toBe(name);
  });
});

describe('queries', () => {
  it('asks for the view envelope, form-encoded', () => {
    expect(envelopeParams({ west: -105.5, south: 39.25, east: -104.5, north: 39.75 }, 'CEILING', 4000)).toBe(
      'where=1%3D1&geometry=-105.5%2C39.25%2C-104.5%2C39.75&geometryType=esriGeometryEnvelope&inSR=4326' +
        '&spatialRel=esriSpatialRelIntersects&outFields=CEILING&outSR=4326&resultRecordCount=4000&f=geojson',
    );
  });

  it('asks for a point at full precision, with the buffer when given', () => {
    expect(faaPointParams(-104.99414, 39.739235)).toBe(
      'where=1%3D1&geometry=-104.99414%2C39.739235&geometryType=esriGeometryPoint&inSR=4326' +
        '&spatialRel=esriSpatialRelIntersects&outFields=*&returnGeometry=false&f=json',
    );
    expect(faaPointParams(1, 2, 3)).toMatch(/&f=json&distance=3&units=esriSRUnit_NauticalMile$/);
  });
});

describe('airspace layer', () => {
  it('shows the cells as delivered; zooming below 8 empties it', async ({ services }) => {
    vi.useFakeTimers();
    services.on(UASFM, collection([cell(0), cell(100)]));
    const map = new FakeViewMap();
    map.zoom = 9;
    startViewportLoading(asMap(map), airspaceLoader(TEST_SETTINGS));
    await settle();
    expect(services.to(UASFM)[0].query.get('outFields')).toBe('CEILING');
    expect(map.features('wm-airspace').map((f) => f.properties.CEILING)).toEqual([0, 100]);
    map.jumpTo({ zoom: 7 });
    await vi.advanceTimersByTimeAsync(500);
    expect(services.to(UASFM)).toHaveLength(1);
    expect(map.features('wm-airspace')).toEqual([]);
  });

  it.for<[string, Reply]>([
    ['an error status', { ...collection([cell(1)]), status: 500 }],
    ['not a FeatureCollection', { json: { error: { code: 400, message: 'Invalid query' } } }],
    ['not JSON', { body: '<html>' }],
    ['a network failure', { fail: true }],
  ])('keeps the shown cells on %s', async ([_, reply], { services }) => {
    const map = new FakeViewMap();
    services.on(UASFM, collection([cell(50)]));
    const stop = startViewportLoading(asMap(map), airspaceLoader(TEST_SETTINGS));
    await settle();
    stop();
    services.on(UASFM, reply);
    startViewportLoading(asMap(map), airspaceLoader(TEST_SETTINGS));
    await settle();
    expect(map.features('wm-airspace')).toHaveLength(1);
  });

  it('keeps at most 4000 cells of an oversized answer', async ({ services }) => {
    services.on(UASFM, collection(Array.from({ length: 6000 }, () => cell(400))));
    const map = new FakeViewMap();
    startViewportLoading(asMap(map), airspaceLoader(TEST_SETTINGS));
    await settle();
    expect(map.features('wm-airspace')).toHaveLength(4000);
  });
});

describe('drawn geometry is checked', () => {
  const ring = (x: number, y: number) => [[x, y], [x + 0.1, y], [x + 0.1, y + 0.1], [x, y]];
  const bad: Array<[string, unknown]> = [
    ['an Infinity', { type: 'Polygon', coordinates: [[[-105, 39], [Infinity, 39], [-105, 39.1], [-105, 39]]] }],
    ['text coordinates', { type: 'Polygon', coordinates: [[['-105', '39'], ['-104.9', '39'], ['-104.9', '39.1'], ['-105', '39']]] }],
    ['a latitude past the pole', { type: 'Polygon', coordinates: [[[-105, 39], [-104.9, 95], [-105, 39.1], [-105, 39]]] }],
    ['a ring of three', { type: 'Polygon', coordinates: [[[-105, 39], [-104.9, 39], [-105, 39]]] }],
    ['no rings', { type: 'Polygon', coordinates: [] }],
    ['coordinates that are no list', { type: 'Polygon', coordinates: 'ring' }],
    ['a point of text', { type: 'Point', coordinates: ['x', 39] }],
    ['a point of one number', { type: 'Point', coordinates: [39] }],
    ['a collection', { type: 'GeometryCollection', geometries: [] }],
    ['no geometry', null],
  ];
  /** An answer's text as a service sends it: Infinity written as 1e999, which reads back as Infinity. */
  const body = (geometries: unknown[]) =>
    JSON.stringify(
      { type: 'FeatureCollection', features: geometries.map((geometry) => ({ type: 'Feature', geometry, properties: { CEILING: 100 } })) },
      (_, v) => (v === Infinity ? '__inf__' : v),
    ).replace(/"__inf__"/g, '1e999');

  it.for(bad)('a feature with %s is not drawn', async ([_, geometry], { services }) => {
    const text = body([geometry, square(-105, 39)]);
    services.on(UASFM, { body: text }).on(SERVICES, { body: text });
    const map = new FakeViewMap();
    startViewportLoading(asMap(map), airspaceLoader(TEST_SETTINGS));
    startViewportLoading(asMap(map), restrictLoader(TEST_SETTINGS));
    await settle();
    expect(map.features('wm-airspace').map((f) => f.geometry)).toEqual([square(-105, 39)]);
    expect(map.features('wm-restrict').map((f) => f.geometry)).toEqual(Array(4).fill(square(-105, 39)));
  });

  it('bad holes, polygons, lines and points are dropped, the good parts kept', async ({ services }) => {
    const geometries = [
      { type: 'Polygon', coordinates: [ring(-105, 39), [[-105, 39], [Infinity, 39], [-105, 39.1], [-105, 39]], ring(-104.5, 39)] },
      { type: 'MultiPolygon', coordinates: [[ring(-106, 39)], [[[0, 0], [0, 1], [0, 0]]], [ring(-107, 39)]] },
      { type: 'MultiPoint', coordinates: [[-105, 39], [-105, 'x'], [-106, 40]] },
      { type: 'LineString', coordinates: [[-105, 39], [-104, 39.5, 2000]] },
      { type: 'MultiLineString', coordinates: [[[-105, 39]], [[-105, 39], [-104, 39]]] },
    ];
    services.on(UASFM, { body: body(geometries) });
    const map = new FakeViewMap();
    startViewportLoading(asMap(map), airspaceLoader(TEST_SETTINGS));
    await settle();
    expect(map.features('wm-airspace').map((f) => f.geometry)).toEqual([
      { type: 'Polygon', coordinates: [ring(-105, 39), ring(-104.5, 39)] },
      { type: 'MultiPolygon', coordinates: [[ring(-106, 39)], [ring(-107, 39)]] },
      { type: 'MultiPoint', coordinates: [[-105, 39], [-106, 40]] },
      { type: 'LineString', coordinates: [[-105, 39], [-104, 39.5, 2000]] },
      { type: 'MultiLineString', coordinates: [[[-105, 39], [-104, 39]]] },
    ]);
    expect(map.features('wm-airspace').every((f) => f.properties.CEILING === 100)).toBe(true);
  });
});

describe('restrictions layer', () => {
  const feature = (properties: unknown, geometry: unknown = square(-105, 39)) => ({ type: 'Feature', geometry, properties });

  it('gathers the four services into one list of kind and name, in arrival order', async ({ services }) => {
    vi.useFakeTimers();
    services
      .on(PROHIBITED, { ...collection([feature({ NAME: 'P-40', other: 1 })]), delayMs: 300 })
      .on(DEFENSE, { ...collection([]), delayMs: 10 })
      .on(STADIUM, { ...collection([feature({ Name: 'Coors Field' }, { type: 'Point', coordinates: [-105, 39.75] })]), delayMs: 100 })
      .on(SUA, { ...collection([feature({ NAME: '<script>x</script>' }), feature(null)]), delayMs: 200 });
    const map = new FakeViewMap();
    map.zoom = 6;
    startViewportLoading(asMap(map), restrictLoader(TEST_SETTINGS));
    await vi.advanceTimersByTimeAsync(250);
    expect(map.setDataCalls).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(services.sent.map((s) => [s.path.split('/')[5], s.query.get('outFields'), s.query.get('resultRecordCount')])).toEqual([
      ['Prohibited_Areas', '*', '1000'],
      ['National_Defense_Airspace_TFR_Areas', '*', '1000'],
      ['Stadiums', '*', '1000'],
      ['Special_Use_Airspace', '*', '1000'],
    ]);
    expect(services.sent.some((s) => s.query.has('distance'))).toBe(false);
    expect(map.features('wm-restrict').map((f) => [f.properties, f.geometry.type])).toEqual([
      [{ __kind: 'Stadium TFR (active during events)', __name: 'Coors Field' }, 'Point'],
      [{ __kind: 'Special Use Airspace', __name: '<script>x</script>' }, 'Polygon'],
      [{ __kind: 'Special Use Airspace', __name: '' }, 'Polygon'],
      [{ __kind: 'Prohibited Area', __name: 'P-40' }, 'Polygon'],
    ]);
  });

  it('a failing service adds nothing; when all fail the layer is emptied', async ({ services }) => {
    services
      .on(PROHIBITED, { fail: true })
      .on(DEFENSE, { body: 'oops', status: 502 })
      .on(STADIUM, { body: '{"type":"FeatureCollection","features":[' })
      .on(SUA, collection([feature({ NAME: 'R-2601' })]));
    const map = new FakeViewMap();
    const stop = startViewportLoading(asMap(map), restrictLoader(TEST_SETTINGS));
    await settle();
    expect(map.features('wm-restrict').map((f) => f.properties.__name)).toEqual(['R-2601']);
    stop();
    services.on(SUA, { fail: true });
    startViewportLoading(asMap(map), restrictLoader(TEST_SETTINGS));
    await settle();
    expect(map.features('wm-restrict')).toEqual([]);
  });

  it('zooming from 7 to 5 empties the layer without asking', async ({ services }) => {
    vi.useFakeTimers();
    services.on(SERVICES, collection([feature({ NAME: 'x' })]));
    const map = new FakeViewMap();
    map.zoom = 7;
    startViewportLoading(asMap(map), restrictLoader(TEST_SETTINGS));
    await settle();
    expect(map.features('wm-restrict')).toHaveLength(4);
    map.jumpTo({ zoom: 5 });
    await vi.advanceTimersByTimeAsync(500);
    expect(services.sent).toHaveLength(4);
    expect(map.features('wm-restrict')).toEqual([]);
  });
});

describe('checkAirspace', () => {
  const attrs = (attributes: Record<string, unknown>) => ({ json: { features: [{ attributes }] } });
  const none = { json: { features: [] } };

  it.for<[string, Record<string, Reply>, Array<{ level: number; msg: string }>, string[]?]>([
    ['uncontrolled', {}, []],
    ['a ceiling of 0', { [UASFM]: attrs({ CEILING: 0 }) }, [{ level: 2, msg: 'controlled airspace — LAANC ceiling 0 ft, no authorization available' }]],
    [
      'cells of 100 and 200 ft',
      { [UASFM]: { json: { features: [{ attributes: { CEILING: 200 } }, { attributes: { CEILING: 100 } }] } } },
      [{ level: 1, msg: 'controlled airspace — LAANC authorization required, max 100 ft AGL' }],
    ],
    ['a cell without a ceiling', { [UASFM]: attrs({}) }, [{ level: 2, msg: 'controlled airspace — LAANC ceiling 0 ft, no authorization available' }]],
    ['a ceiling as text', { [UASFM]: attrs({ CEILING: '400' }) }, [{ level: 1, msg: 'controlled airspace — LAANC authorization required, max 400 ft AGL' }]],
    ['a stadium', { [STADIUM]: attrs({ OBJECTID: 1, NAME: ' Coors Field ' }) }, [{ level: 1, msg: 'Stadium TFR (active during events): Coors Field' }]],
    [
      'every kind, in table order',
      {
        [SUA]: attrs({ NAME: 'R-2601' }),
        [PROHIBITED]: attrs({ NAME: 'P-40' }),
        [DEFENSE]: attrs({ id: 7 }),
        [UASFM]: attrs({ CEILING: 50 }),
      },
      [
        { level: 1, msg: 'controlled airspace — LAANC authorization required, max 50 ft AGL' },
        { level: 2, msg: 'Prohibited Area: P-40' },
        { level: 2, msg: 'National Defense TFR' },
        { level: 1, msg: 'Special Use Airspace: R-2601' },
      ],
    ],
    [
      'services that fail are not known, and say nothing',
      {
        [UASFM]: { fail: true },
        [PROHIBITED]: { body: 'x' },
        [DEFENSE]: { ...attrs({ NAME: 'x' }), status: 500 },
        [STADIUM]: { json: { error: { code: 499, message: 'Token Required' } } },
        [SUA]: { json: { features: 'many' } },
      },
      [],
      ['LAANC ceilings', 'Prohibited Area', 'National Defense TFR', 'Stadium TFR (active during events)', 'Special Use Airspace'],
    ],
    [
      'an error form beside features',
      { [SUA]: { json: { error: { code: 400 }, features: [] } } },
      [],
      ['Special Use Airspace'],
    ],
  ])('%s', async ([_, replies, flags, unanswered = []], { services }) => {
    services.on(SERVICES, none);
    for (const [url, reply] of Object.entries(replies)) services.on(url, reply);
    expect(await checkAirspace(TEST_SETTINGS, -104.99414, 39.739235)).toEqual({ flags, unanswered });
    expect(services.sent).toHaveLength(5);
    const stadium = services.to(STADIUM)[0].query;
    expect([stadium.get('distance'), stadium.get('units')]).toEqual(['3', 'esriSRUnit_NauticalMile']);
    expect(services.to(UASFM)[0].query.get('geometry')).toBe('-104.99414,39.739235');
  });

  it('finds the lowest ceiling among more cells than a call takes arguments', async ({ services }) => {
    const features = Array.from({ length: 200_000 }, (_, i) => ({ attributes: { CEILING: i === 165_432 ? 50 : 400 } }));
    services.on(SERVICES, none).on(UASFM, { json: { features } });
    expect((await checkAirspace(TEST_SETTINGS, -105, 39)).flags).toEqual([
      { level: 1, msg: 'controlled airspace — LAANC authorization required, max 50 ft AGL' },
    ]);
  });
});
