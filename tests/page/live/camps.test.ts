import { describe, expect, vi } from 'vitest';
import { campFeatures, campsLoader, overpassQuery } from '../../../src/live/camps';
import { startViewportLoading } from '../../../src/live/viewport-loading';
import { asMap, FakeViewMap } from './fake-view-map';
import { it, settle, TEST_SETTINGS, type Reply } from './fake-services';

const OVERPASS = 'https://overpass.test/api/interpreter';
const camp = (lat: number, lon: number, tags: Record<string, unknown> = {}) => ({ type: 'node', lat, lon, tags });

describe('the Overpass query', () => {
  it('is exactly the query text, south, west, north, east, in shortest decimals', () => {
    expect(overpassQuery({ west: -105.5, south: 39.25, east: -104.5, north: 39.75 })).toBe(
      '[out:json][timeout:25];(node["tourism"="camp_site"](39.25,-105.5,39.75,-104.5);way["tourism"="camp_site"](39.25,-105.5,39.75,-104.5););out center 500;',
    );
  });

  it('is POSTed for the view', async ({ services }) => {
    services.on(OVERPASS, { json: { elements: [] } });
    const map = new FakeViewMap();
    startViewportLoading(asMap(map), campsLoader(TEST_SETTINGS));
    await settle();
    expect(services.sent).toHaveLength(1);
    expect(services.sent[0]).toMatchObject({ method: 'POST', url: OVERPASS });
    expect(services.sent[0].body).toBe(overpassQuery({ west: -105.5, south: 39.25, east: -104.5, north: 39.75 }));
  });
});

describe('campground features', () => {
  it.each([
    ['a node', camp(39, -105, { name: 'Elk Flat' }), { name: 'Elk Flat', fee: '', power: '', water: '', boondocking: '' }, [-105, 39]],
    ['a way by its centre', { type: 'way', center: { lat: 40, lon: -106 }, tags: { fee: 'yes' } }, { fee: 'yes' }, [-106, 40]],
    ['all tags', camp(39, -105, { fee: 'no', power_supply: 'yes', drinking_water: 'no' }), { fee: 'no', power: 'yes', water: 'no' }, [-105, 39]],
    ['backcountry', camp(39, -105, { backcountry: 'yes' }), { boondocking: 'yes' }, [-105, 39]],
    ['informal', camp(39, -105, { informal: 'yes' }), { boondocking: 'yes' }, [-105, 39]],
    ['informal no', camp(39, -105, { informal: 'no' }), { boondocking: '' }, [-105, 39]],
    ['markup in a name stays text', camp(39, -105, { name: '<img src=x onerror=alert(1)>' }), { name: '<img src=x onerror=alert(1)>' }, [-105, 39]],
  ])('%s', (_, element, properties, coordinates) => {
    const [f] = campFeatures({ elements: [element] });
    expect(f.properties).toMatchObject(properties);
    expect(f.geometry.coordinates).toEqual(coordinates);
  });

  it.each([
    ['a way without centre', { type: 'way', tags: { name: 'x' } }],
    ['no longitude', { type: 'node', lat: 39 }],
    ['coordinates as text', { type: 'node', lat: '39', lon: '-105' }],
    ['out of range', { type: 'node', lat: 91, lon: -105 }],
    ['not an object', 'camp'],
    ['null', null],
  ])('skips %s', (_, element) => {
    expect(campFeatures({ elements: [element, camp(1, 2)] })).toHaveLength(1);
  });

  it.each([null, 'text', 42, { elements: 'no' }, { elements: { a: 1 } }, []])('reads nothing from %j', (answer) => {
    expect(campFeatures(answer)).toEqual([]);
  });

  it('keeps at most 500', () => {
    const elements = Array.from({ length: 2000 }, (_, i) => camp(30 + i / 1000, -100));
    expect(campFeatures({ elements })).toHaveLength(500);
  });
});

describe('loading campgrounds', () => {
  it('asks nothing below zoom 7 and keeps what is shown; loads 500 ms after a pan at 7', async ({ services }) => {
    vi.useFakeTimers();
    services.on(OVERPASS, { json: { elements: [camp(39, -105)] } });
    const map = new FakeViewMap();
    map.zoom = 6;
    startViewportLoading(asMap(map), campsLoader(TEST_SETTINGS));
    await settle();
    expect(services.sent).toHaveLength(0);
    map.jumpTo({ zoom: 7 });
    await vi.advanceTimersByTimeAsync(499);
    expect(services.sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(services.sent).toHaveLength(1);
    await settle();
    expect(map.features('wm-camps')).toHaveLength(1);
    map.jumpTo({ zoom: 6.5 });
    await vi.advanceTimersByTimeAsync(600);
    expect(services.sent).toHaveLength(1);
    expect(map.features('wm-camps')).toHaveLength(1);
  });

  const failures: Array<[string, Reply]> = [
    ['an error status', { json: { elements: [camp(1, 1)] }, status: 504 }],
    ['a body that is not JSON', { body: '<html>busy</html>' }],
    ['a network failure', { fail: true }],
  ];
  it.for(failures)('keeps the shown campgrounds on %s', async ([_, reply], { services }) => {
    const map = new FakeViewMap();
    services.on(OVERPASS, { json: { elements: [camp(39, -105), camp(39.1, -105)] } });
    const stop = startViewportLoading(asMap(map), campsLoader(TEST_SETTINGS));
    await settle();
    expect(map.features('wm-camps')).toHaveLength(2);
    stop();
    services.on(OVERPASS, reply);
    startViewportLoading(asMap(map), campsLoader(TEST_SETTINGS));
    await settle();
    expect(map.features('wm-camps')).toHaveLength(2);
  });

  it('shows none for a JSON answer without elements', async ({ services }) => {
    const map = new FakeViewMap();
    services.on(OVERPASS, { json: { remark: 'runtime error' } });
    startViewportLoading(asMap(map), campsLoader(TEST_SETTINGS));
    await settle();
    expect(map.setDataCalls).toEqual(['wm-camps']);
    expect(map.features('wm-camps')).toEqual([]);
  });

  it('drops an answer that arrives after switching off', async ({ services }) => {
    vi.useFakeTimers();
    services.on(OVERPASS, { json: { elements: [camp(39, -105)] }, delayMs: 3000 });
    const map = new FakeViewMap();
    const stop = startViewportLoading(asMap(map), campsLoader(TEST_SETTINGS));
    stop();
    await vi.advanceTimersByTimeAsync(4000);
    expect(services.sent).toHaveLength(1);
    expect(map.setDataCalls).toEqual([]);
  });

  it('a newer load supersedes a slower one: its request ends and its answer is never shown', async ({ services }) => {
    vi.useFakeTimers();
    let n = 0;
    services.on(OVERPASS, () => {
      n++;
      return n === 1
        ? { json: { elements: [camp(1, 1, { name: 'first' })] }, delayMs: 2000 }
        : { json: { elements: [camp(1, 1, { name: 'second' })] }, delayMs: 100 };
    });
    const map = new FakeViewMap();
    startViewportLoading(asMap(map), campsLoader(TEST_SETTINGS));
    map.jumpTo({ zoom: 10 });
    await vi.advanceTimersByTimeAsync(700);
    expect(map.features('wm-camps')[0].properties.name).toBe('second');
    await vi.advanceTimersByTimeAsync(2000);
    expect(map.features('wm-camps')[0].properties.name).toBe('second');
    expect(services.aborted.map((s) => s.url)).toEqual([OVERPASS]);
  });
});
