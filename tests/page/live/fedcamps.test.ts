import { describe, expect, vi } from 'vitest';
import { facilityFeature, fedcampsLoader, stateOf } from '../../../src/live/fedcamps';
import { startViewportLoading } from '../../../src/live/viewport-loading';
import { asMap, FakeViewMap } from './fake-view-map';
import { it, settle, TEST_SETTINGS, type Reply, type Sent } from './fake-services';

const CENSUS = 'https://census.test/api/census/area';
const RIDB = 'https://ridb.test/api/v1/facilities';

const facility = (i: number, over: Record<string, unknown> = {}) => ({
  FacilityLatitude: 39 + i / 1000,
  FacilityLongitude: -105,
  FacilityName: `Camp ${i}`,
  FacilityID: String(230000 + i),
  Reservable: i % 2 === 0,
  FacilityPhone: '555-0100',
  ...over,
});

/** A state with `total` facilities, paged as RIDB pages them. */
function ridbState(total: number, prefix = '') {
  return (sent: Sent) => {
    const offset = Number(sent.query.get('offset'));
    const count = Math.max(0, Math.min(50, total - offset));
    return {
      json: {
        RECDATA: Array.from({ length: count }, (_, k) => facility(offset + k, { FacilityName: `${prefix}${offset + k}` })),
        METADATA: { RESULTS: { CURRENT_COUNT: count, TOTAL_COUNT: total } },
      },
    };
  };
}

const census = (state: unknown) => ({ json: { results: [{ state_code: state, state_name: 'x' }] } });

function start(map = new FakeViewMap(), settings = TEST_SETTINGS) {
  const stop = startViewportLoading(asMap(map), fedcampsLoader(settings));
  return { map, stop };
}

describe('federal campgrounds', () => {
  it('asks the census for the centre, then RIDB in pages of 50 with the key in the query', async ({ services }) => {
    services.on(CENSUS, census('co')).on(RIDB, ridbState(120));
    const { map } = start();
    await settle();
    const c = services.to(CENSUS);
    expect(c.map((s) => [s.query.get('lat'), s.query.get('lon'), s.query.get('format')])).toEqual([['39.5', '-105', 'json']]);
    const pages = services.to(RIDB);
    expect(pages.map((s) => s.query.get('offset'))).toEqual(['0', '50', '100']);
    expect(pages[0].url).toBe(`${RIDB}?state=CO&activity=camping&limit=50&offset=0&full=false&apikey=k%26y%201`);
    expect(pages.every((s) => s.cache === 'no-store')).toBe(true);
    expect(map.features('wm-fedcamps')).toHaveLength(120);
  });

  it('stops after five pages with 250 of 400', async ({ services }) => {
    services.on(CENSUS, census('UT')).on(RIDB, ridbState(400));
    const { map } = start();
    await settle();
    expect(services.to(RIDB).map((s) => s.query.get('offset'))).toEqual(['0', '50', '100', '150', '200']);
    expect(map.features('wm-fedcamps')).toHaveLength(250);
  });

  it('asks the census on every settled move but RIDB only when the state changes', async ({ services }) => {
    vi.useFakeTimers();
    let state = 'CO';
    services.on(CENSUS, () => census(state)).on(RIDB, (s) => ridbState(3, s.query.get('state')!)(s));
    const { map } = start();
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 3; i++) {
      map.jumpTo({ center: { lng: -105 + i * 0.1, lat: 39.5 } });
      await vi.advanceTimersByTimeAsync(600);
    }
    expect(services.to(CENSUS)).toHaveLength(4);
    expect(services.to(RIDB)).toHaveLength(1);
    state = 'UT';
    map.jumpTo({ center: { lng: -111, lat: 39.5 } });
    await vi.advanceTimersByTimeAsync(600);
    expect(services.to(RIDB).map((s) => s.query.get('state'))).toEqual(['CO', 'UT']);
    expect(map.features('wm-fedcamps').map((f) => f.properties.name)).toEqual(['UT0', 'UT1', 'UT2']);
  });

  it('keeps a state’s slow pages coming while the view keeps moving within it', async ({ services }) => {
    vi.useFakeTimers();
    services.on(CENSUS, census('CO')).on(RIDB, (s) => ({ ...ridbState(250)(s), delayMs: 2000 }));
    const { map } = start();
    // A small pan every 3 s: each settles and asks the census long before the five pages are in.
    let moves = 0;
    while (map.features('wm-fedcamps').length === 0 && moves < 20) {
      map.jumpTo({ center: { lng: -105 + ++moves * 0.001, lat: 39.5 } });
      await vi.advanceTimersByTimeAsync(3000);
    }
    expect(map.features('wm-fedcamps')).toHaveLength(250);
    expect(moves).toBe(4);
    for (let i = 0; i < 3; i++) {
      map.jumpTo({ center: { lng: -104.9 - i * 0.001, lat: 39.5 } });
      await vi.advanceTimersByTimeAsync(3000);
    }
    expect(services.to(CENSUS)).toHaveLength(1 + moves + 3);
    expect(services.to(RIDB).map((s) => s.query.get('offset'))).toEqual(['0', '50', '100', '150', '200']);
    expect(services.aborted).toEqual([]);
  });

  it.for<[string, string, string[], string[]]>([
    ['into another state ends the pages of the one before', 'UT', ['UT0', 'UT1', 'UT2'], ['UT', 'UT']],
    ['back into the shown state ends the pages of the other', 'AZ', ['AZ0', 'AZ1'], []],
    ['out to sea leaves the pages coming', '', ['CO0', 'CO1', 'CO2'], []],
  ])('a move %s', async ([, next, shown, pagedAfter], { services }) => {
    vi.useFakeTimers();
    let state = 'AZ';
    services
      .on(CENSUS, () => census(state))
      .on(RIDB, (s) => ({ ...ridbState(s.query.get('state') === 'AZ' ? 2 : 60, s.query.get('state')!)(s), delayMs: 1000 }));
    const { map } = start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(map.features('wm-fedcamps')).toHaveLength(2);
    services.sent.length = 0;
    state = 'CO';
    map.jumpTo({ center: { lng: -106, lat: 39.5 } });
    await vi.advanceTimersByTimeAsync(1600);
    // CO's first page is in, its second on the way.
    expect(services.to(RIDB).map((s) => s.query.get('offset'))).toEqual(['0', '50']);
    state = next;
    map.jumpTo({ center: { lng: -111, lat: 39.5 } });
    await vi.advanceTimersByTimeAsync(5000);
    expect(services.aborted.map((s) => s.query.get('state'))).toEqual(next === '' ? [] : ['CO']);
    expect(services.to(RIDB).map((s) => s.query.get('state')).slice(2)).toEqual(pagedAfter);
    expect(map.features('wm-fedcamps').map((f) => f.properties.name).slice(0, 3)).toEqual(shown);
  });

  it.for<[string, Reply]>([
    ['at sea (no results)', { json: { results: [] } }],
    ['a network failure', { fail: true as const }],
    ['an answer that is not JSON', { body: 'Service Unavailable', status: 503 }],
  ])('changes nothing %s', async ([_, reply], { services }) => {
    services.on(CENSUS, census('CO')).on(RIDB, ridbState(2));
    const { map, stop } = start();
    await settle();
    stop();
    services.on(CENSUS, reply);
    start(map);
    await settle();
    expect(services.to(RIDB)).toHaveLength(1);
    expect(map.features('wm-fedcamps')).toHaveLength(2);
  });

  it('keeps the shown pins and retries on the next move when a page is not JSON', async ({ services }) => {
    vi.useFakeTimers();
    let broken = true;
    services.on(CENSUS, census('NM')).on(RIDB, (s) => (broken && s.query.get('offset') === '50' ? { body: '<html>' } : ridbState(80)(s)));
    const { map } = start();
    await vi.advanceTimersByTimeAsync(0);
    expect(map.setDataCalls).toEqual([]);
    broken = false;
    map.jumpTo({ zoom: 10 });
    await vi.advanceTimersByTimeAsync(600);
    expect(map.features('wm-fedcamps')).toHaveLength(80);
  });

  it('an answer without RECDATA (a refused key) ends the paging with what was collected', async ({ services }) => {
    services.on(CENSUS, census('AZ')).on(RIDB, { json: { error: 'Invalid API key' }, status: 401 });
    const { map } = start();
    await settle();
    expect(services.to(RIDB)).toHaveLength(1);
    expect(map.setDataCalls).toEqual(['wm-fedcamps']);
    expect(map.features('wm-fedcamps')).toEqual([]);
  });

  it('applies nothing when switched off between pages', async ({ services }) => {
    vi.useFakeTimers();
    services.on(CENSUS, census('CO')).on(RIDB, (s) => ({ ...ridbState(200)(s), delayMs: 100 }));
    const { map, stop } = start();
    await vi.advanceTimersByTimeAsync(150);
    stop();
    await vi.advanceTimersByTimeAsync(2000);
    expect(services.to(RIDB)).toHaveLength(2);
    expect(map.setDataCalls).toEqual([]);
  });

  it('sends nothing without a key', async ({ services }) => {
    services.on(CENSUS, census('CO')).on(RIDB, ridbState(2));
    start(new FakeViewMap(), { ...TEST_SETTINGS, ridbKey: '' });
    await settle();
    expect(services.sent).toEqual([]);
  });

  it.each([
    [{ results: [{ state_code: 'co' }] }, 'CO'],
    [{ results: [] }, ''],
    [{ results: [{}] }, ''],
    [{ results: 'x' }, ''],
    [null, ''],
    [{ results: [{ state_code: 7 }] }, '7'],
  ])('the state of %j is %j', (answer, state) => {
    expect(stateOf(answer)).toBe(state);
  });

  it.each([
    ['latitude 0', { FacilityLatitude: 0 }],
    ['longitude missing', { FacilityLongitude: undefined }],
    ['latitude empty text', { FacilityLatitude: '' }],
    ['latitude not a number', { FacilityLatitude: 'north' }],
    ['out of range', { FacilityLatitude: 123 }],
  ])('skips a facility with %s', (_, over) => {
    expect(facilityFeature(facility(1, over))).toBeNull();
  });

  it('makes a feature of texts: numbers as text become numbers, markup stays text', () => {
    const f = facilityFeature({ FacilityLatitude: '39.5', FacilityLongitude: '-105.25', FacilityID: 234, Reservable: 'true' })!;
    expect(f.geometry.coordinates).toEqual([-105.25, 39.5]);
    expect(f.properties).toEqual({ name: 'Campground', id: '234', reservable: '', phone: '' });
    const g = facilityFeature(facility(2, { FacilityName: '<b>Bold</b>', FacilityPhone: null }))!;
    expect(g.properties).toEqual({ name: '<b>Bold</b>', id: '230002', reservable: 'yes', phone: '' });
  });
});
