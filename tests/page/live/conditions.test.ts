import { describe, expect, vi } from 'vitest';
import { fetchConditions, readKIndex, readWeather, weatherUrl } from '../../../src/live/conditions';
import { fetchTimeout } from '../../../src/live/fetch-timeout';
import { conditionsContent } from '../../../src/live/popup-content';
import { FakeServices, it, TEST_SETTINGS, type Reply } from './fake-services';

const METEO = 'https://meteo.test/v1/forecast';
const KP = 'https://swpc.test/products/noaa-planetary-k-index.json';

const forecast = (current: Record<string, unknown>, hourly: Record<string, unknown> = {}) => ({
  current: { time: '2026-05-01T14:15', temperature_2m: 68.4, wind_speed_10m: 6.5, wind_gusts_10m: 11.49, precipitation: 0, cloud_cover: 35, ...current },
  hourly: { time: ['2026-05-01T13:00', '2026-05-01T14:00', '2026-05-01T15:00'], wind_speed_120m: [9, 14.5, 20], precipitation_probability: [5, 15, 40], ...hourly },
});
const kRows = (k: unknown) => [['time_tag', 'Kp', 'a_running', 'station_count'], ['2026-05-01 09:00:00.000', '1.67', '6', '8'], ['2026-05-01 12:00:00.000', k, '7', '8']];

function answer(services: FakeServices, meteo: Reply, kp: Reply = { json: kRows('2.00') }, faa: Reply = { json: { features: [] } }) {
  services.on('https://faa.test', faa).on(METEO, meteo).on(KP, kp);
}

const lines = (node: HTMLElement) => [...node.children].map((n) => n.textContent);

/** The report's popup lines, waiting out any time-out. */
async function report(lng = -105, lat = 39) {
  vi.useFakeTimers();
  const pending = fetchConditions(TEST_SETTINGS, lng, lat);
  await vi.advanceTimersByTimeAsync(20000);
  return lines(conditionsContent(lat, lng, await pending));
}

const FOOTNOTE =
  'Checks weather, LAANC ceilings, prohibited areas, defense & stadium TFRs. Live event/wildfire TFRs not included — verify NOTAMs before flight. No drones in National Parks or Wilderness.';
const CLASS_G = 'uncontrolled airspace (Class G) — standard 400 ft rules apply';

describe('the report', () => {
  it('asks for the weather exactly so, at 4 decimals', () => {
    expect(weatherUrl(TEST_SETTINGS, -105.123456, 39.98765)).toBe(
      'https://meteo.test/v1/forecast?latitude=39.9877&longitude=-105.1235' +
        '&current=temperature_2m,precipitation,cloud_cover,wind_speed_10m,wind_gusts_10m' +
        '&hourly=wind_speed_120m,precipitation_probability&temperature_unit=fahrenheit&wind_speed_unit=mph' +
        '&precipitation_unit=inch&forecast_days=1&timezone=auto',
    );
  });

  it('asks weather and airspace together, then the K index, and fills every line', async ({ services }) => {
    answer(services, { json: forecast({}) });
    const c = await fetchConditions(TEST_SETTINGS, -105.5, 39.25);
    expect(services.sent.map((s) => s.host)).toEqual([
      'https://meteo.test',
      ...Array(5).fill('https://faa.test'),
      'https://swpc.test',
    ]);
    expect(c.kIndex).toBe(2);
    expect(lines(conditionsContent(39.25, -105.5, c))).toEqual([
      'Conditions 39.2500, -105.5000',
      '68°F · wind 7 mph (gusts 11) · 15 mph @ 400 ft',
      'Precip 0" · chance 15% · clouds 35% · Kp 2.0',
      'Drone: GO',
      'uncontrolled airspace (Class G) — standard 400 ft rules apply',
      'Checks weather, LAANC ceilings, prohibited areas, defense & stadium TFRs. Live event/wildfire TFRs not included — verify NOTAMs before flight. No drones in National Parks or Wilderness.',
    ]);
  });

  it('colours the verdict and joins the reasons', async ({ services }) => {
    answer(services, { json: forecast({ wind_gusts_10m: 24, wind_speed_10m: 19 }, { wind_speed_120m: [0, 10, 0] }) }, { json: kRows('5.00') }, {
      json: { features: [{ attributes: { CEILING: 100, NAME: '<i>x</i>' } }] },
    });
    const c = await fetchConditions(TEST_SETTINGS, -105, 39);
    const node = conditionsContent(39, -105, c);
    const verdict = node.children[3] as HTMLElement;
    expect([verdict.textContent, verdict.style.color, verdict.style.fontWeight]).toEqual(['Drone: NO-GO', 'rgb(230, 85, 58)', '600']);
    expect(lines(node).slice(1, 5)).toEqual([
      '68°F · wind 19 mph (gusts 24) · 10 mph @ 400 ft',
      'Precip 0" · chance 15% · clouds 35% · Kp 5.0',
      'Drone: NO-GO',
      'controlled airspace — LAANC authorization required, max 100 ft AGL; Prohibited Area: <i>x</i>; National Defense TFR: <i>x</i>; ' +
        'Stadium TFR (active during events): <i>x</i>; Special Use Airspace: <i>x</i>; gusty — 24 mph gusts, 10 mph at 400 ft; ' +
        'geomagnetic storm (Kp 5) — GPS degraded',
    ]);
    expect(node.querySelector('i')).toBeNull();
  });

  it('CAUTION in its colour', async ({ services }) => {
    answer(services, { json: forecast({ temperature_2m: 20 }) });
    const verdict = conditionsContent(39, -105, await fetchConditions(TEST_SETTINGS, -105, 39)).children[3] as HTMLElement;
    expect([verdict.textContent, verdict.style.color]).toEqual(['Drone: CAUTION', 'rgb(243, 156, 18)']);
    expect(verdict.nextElementSibling!.textContent).toBe('cold — reduced battery life');
  });

  it('shows "?" for the 120 m wind and the chance when the current time matches no hour, and is not GO', async ({ services }) => {
    answer(services, { json: forecast({ time: '2026-05-02T01:00' }) }, { json: [] });
    expect((await report()).slice(1, 5)).toEqual([
      '68°F · wind 7 mph (gusts 11) · ? mph @ 400 ft',
      'Precip 0" · chance ?% · clouds 35%',
      'Drone: CAUTION',
      'no reading for wind at 400 ft, precip chance — verify before flying',
    ]);
  });

  it.for<[string, Reply]>([
    ['an error status', { json: forecast({}), status: 500 }],
    ['a body that is not JSON', { body: '<html>Bad gateway</html>' }],
    ['an answer without current', { json: { error: true, reason: 'Latitude must be in range' } }],
    ['current that is not an object', { json: { current: '<b>hot</b>' } }],
    ['a network failure', { fail: true }],
  ])('without weather (%s): the unavailable line and CAUTION', async ([_, meteo], { services }) => {
    answer(services, meteo);
    const c = await fetchConditions(TEST_SETTINGS, -105, 39);
    expect(lines(conditionsContent(39, -105, c)).slice(1, 4)).toEqual([
      "Weather data unavailable — service didn't respond. Check wind & precipitation another way.",
      'Drone: CAUTION',
      'weather unavailable — verify wind & precipitation before flying',
    ]);
  });

  const LINE_1 = '68°F · wind 7 mph (gusts 11) · 15 mph @ 400 ft';
  const LINE_2 = 'Precip 0" · chance 15% · clouds 35% · Kp 2.0';
  const unknown = (name: string) => `no reading for ${name} — verify before flying`;
  it.for<[string, Record<string, unknown>, Record<string, unknown>, string, string, string, string | undefined]>([
    ['temperature null', { temperature_2m: null }, {}, '?°F · wind 7 mph (gusts 11) · 15 mph @ 400 ft', LINE_2, 'CAUTION', unknown('temperature')],
    ['temperature absent', { temperature_2m: undefined }, {}, '?°F · wind 7 mph (gusts 11) · 15 mph @ 400 ft', LINE_2, 'CAUTION', unknown('temperature')],
    ['temperature past any number', { temperature_2m: '1e999' }, {}, '?°F · wind 7 mph (gusts 11) · 15 mph @ 400 ft', LINE_2, 'CAUTION', unknown('temperature')],
    ['temperature as a decimal text', { temperature_2m: '71.5' }, {}, '72°F · wind 7 mph (gusts 11) · 15 mph @ 400 ft', LINE_2, 'GO', undefined],
    ['wind as markup', { wind_speed_10m: '<b>9</b>' }, {}, '68°F · wind ? mph (gusts 11) · 15 mph @ 400 ft', LINE_2, 'CAUTION', unknown('wind')],
    ['wind absent', { wind_speed_10m: undefined }, {}, '68°F · wind ? mph (gusts 11) · 15 mph @ 400 ft', LINE_2, 'CAUTION', unknown('wind')],
    ['gusts null', { wind_gusts_10m: null }, {}, '68°F · wind 7 mph (gusts ?) · 15 mph @ 400 ft', LINE_2, 'CAUTION', unknown('gusts')],
    ['gusts an empty text', { wind_gusts_10m: '' }, {}, '68°F · wind 7 mph (gusts ?) · 15 mph @ 400 ft', LINE_2, 'CAUTION', unknown('gusts')],
    ['gusts below 0', { wind_gusts_10m: -4 }, {}, '68°F · wind 7 mph (gusts ?) · 15 mph @ 400 ft', LINE_2, 'CAUTION', unknown('gusts')],
    ['precipitation a list', { precipitation: [] }, {}, LINE_1, 'Precip ?" · chance 15% · clouds 35% · Kp 2.0', 'CAUTION', unknown('precipitation')],
    ['precipitation true', { precipitation: true }, {}, LINE_1, 'Precip ?" · chance 15% · clouds 35% · Kp 2.0', 'CAUTION', unknown('precipitation')],
    ['cloud cover an object', { cloud_cover: {} }, {}, LINE_1, 'Precip 0" · chance 15% · clouds ?% · Kp 2.0', 'GO', undefined],
    ['120 m wind null', {}, { wind_speed_120m: [0, null, 0] }, '68°F · wind 7 mph (gusts 11) · ? mph @ 400 ft', LINE_2, 'CAUTION', unknown('wind at 400 ft')],
    ['120 m wind as markup', {}, { wind_speed_120m: [0, '<img src=x>', 0] }, '68°F · wind 7 mph (gusts 11) · ? mph @ 400 ft', LINE_2, 'CAUTION', unknown('wind at 400 ft')],
    ['precip chance absent', {}, { precipitation_probability: [5] }, LINE_1, 'Precip 0" · chance ?% · clouds 35% · Kp 2.0', 'CAUTION', unknown('precip chance')],
    ['precip chance past 100', {}, { precipitation_probability: [0, 150, 0] }, LINE_1, 'Precip 0" · chance ?% · clouds 35% · Kp 2.0', 'CAUTION', unknown('precip chance')],
  ])('weather with %s: "?" in its line and the verdict', async ([_, current, hours, line1, line2, verdict, reason], { services }) => {
    answer(services, { json: forecast(current, hours) });
    const shown = await report();
    expect(shown.slice(1, 4)).toEqual([line1, line2, `Drone: ${verdict}`]);
    expect(shown[4]).toBe(reason ?? CLASS_G);
    expect(shown.join('')).not.toContain('NaN');
  });

  it('values from the service never become markup', async ({ services }) => {
    answer(services, { json: forecast({ wind_speed_10m: '<b>9</b>' }, { wind_speed_120m: [0, '<img src=x>', 0] }) });
    const pending = fetchConditions(TEST_SETTINGS, -105, 39);
    expect(conditionsContent(39, -105, await pending).querySelector('b, img')).toBeNull();
  });

  const ALL_FIVE = 'LAANC ceilings, Prohibited Area, National Defense TFR, Stadium TFR (active during events), Special Use Airspace';
  it.for<[string, Reply]>([
    ['a network failure', { fail: true }],
    ['no answer within 9 s', { hang: true }],
    ['an error status', { json: { features: [] }, status: 503 }],
    ["the service's error form with status 200", { json: { error: { code: 400, message: 'Invalid or missing input parameters.', details: [] } } }],
    ['a body that is not JSON', { body: '<html>Bad gateway</html>' }],
    ['no features', { json: { objectIdFieldName: 'OBJECTID' } }],
    ['features that are not a list', { json: { features: 'none' } }],
    ['features that are not objects', { json: { features: [1, 'cell'] } }],
  ])('airspace services that give %s: not checked, CAUTION, no Class G line', async ([_, reply], { services }) => {
    answer(services, { json: forecast({}) }, undefined, reply);
    expect((await report()).slice(3)).toEqual(['Drone: CAUTION', `airspace could not be checked — no answer for ${ALL_FIVE}`, FOOTNOTE]);
    // One service alone is enough.
    services.on('https://faa.test', { json: { features: [] } }).on('https://faa.test/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services/Stadiums/', reply);
    expect((await report()).slice(3)).toEqual([
      'Drone: CAUTION',
      'airspace could not be checked — no answer for Stadium TFR (active during events)',
      FOOTNOTE,
    ]);
  });

  it('a flag found stands beside a service that did not answer', async ({ services }) => {
    answer(services, { json: forecast({}) }, undefined, { json: { features: [] } });
    services
      .on('https://faa.test/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services/Prohibited_Areas/', { json: { features: [{ attributes: { NAME: 'P-40' } }] } })
      .on('https://faa.test/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services/FAA_UAS_FacilityMap_Data/', { json: { error: { code: 500 } } });
    expect((await report()).slice(3)).toEqual([
      'Drone: NO-GO',
      'Prohibited Area: P-40; airspace could not be checked — no answer for LAANC ceilings',
      FOOTNOTE,
    ]);
  });

  it.each([
    [kRows('5.00'), 5],
    [kRows('4.33'), 4.33],
    [kRows(6), 6],
    [kRows(''), null],
    [kRows('high'), null],
    [kRows('5 <b>'), null],
    [[['x']], null],
    [[], null],
    [{ rows: 1 }, null],
    [[['a', 'Kp'], 'row'], null],
  ])('the K index of %j is %j', (rows, k) => {
    expect(readKIndex(rows)).toBe(k);
  });

  it('a short current time names no hour', () => {
    const weather = readWeather({ current: { time: '2026' }, hourly: { time: ['2026-05-01T00:00'], wind_speed_120m: [5] } })!;
    expect([weather.wind120, weather.precipChance]).toEqual([null, null]);
  });

  it('times out each request after 9 s: two time-outs in a row are the longest wait', async ({ services }) => {
    vi.useFakeTimers();
    answer(services, { hang: true }, { hang: true }, { hang: true });
    let done: Awaited<ReturnType<typeof fetchConditions>> | null = null;
    void fetchConditions(TEST_SETTINGS, -105, 39).then((c) => (done = c));
    await vi.advanceTimersByTimeAsync(8999);
    expect(services.to('https://swpc.test')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(services.to('https://swpc.test')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(8999);
    expect(done).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toMatchObject({ weather: null, airspace: { flags: [], unanswered: ALL_FIVE.split(', ') }, kIndex: null, verdict: { level: 1 } });
  });

  it('a body that stalls counts as a time-out', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          c.enqueue(new TextEncoder().encode('{"current":'));
          init.signal!.addEventListener('abort', () => c.error(new Error('aborted')));
        },
      });
      return Promise.resolve(new Response(body));
    });
    const pending = fetchTimeout('https://meteo.test/x');
    await vi.advanceTimersByTimeAsync(9000);
    expect(await pending).toBeNull();
  });
});
