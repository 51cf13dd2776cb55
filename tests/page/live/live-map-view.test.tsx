// The live layers inside the map view: switches (menu and overlay menu) start
// and end their loading, the radar comes and goes below the user's lines, and
// the popups, cursors and the right-click report hang off the loaded map.

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import MapView, { type MapViewProps } from '../../../src/components/MapView';
import { FakeNative } from '../fake-native';
import { FakeMap, FakePopup } from '../fake-maplibre';
import { FakeServices, freshServices, settle, TEST_SETTINGS, type Reply } from './fake-services';

vi.mock('maplibre-gl', async () => (await import('../fake-maplibre')).maplibreModule);
vi.mock('../../../src/common/settings', async (original) => ({
  ...(await original<typeof import('../../../src/common/settings')>()),
  serviceSettings: () => TEST_SETTINGS,
}));

// Each test gets a fake native side and stand-in services of its own, and ends unmounted.
const it = test.extend<{ native: FakeNative; services: FakeServices }>({
  native: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      FakePopup.instances = [];
      window.matchMedia = ((query: string) => ({ matches: false, media: query })) as unknown as typeof window.matchMedia;
      await use(new FakeNative().install());
      cleanup();
    },
    { auto: true },
  ],
  services: [freshServices, { auto: true }],
});

const props: MapViewProps = {
  datasets: [],
  fitTo: null,
  basemap: 'usgs',
  onBasemapChange: () => undefined,
  pinMode: false,
  onTogglePinMode: () => undefined,
  onPinDrop: () => undefined,
  editMarker: null,
  onEditMarkerMove: () => undefined,
  routeEditPoints: null,
  onNewRoute: () => undefined,
  onRouteAppend: () => undefined,
  onRouteVertexMove: () => undefined,
  selectMode: false,
  region: null,
  onRegionSelected: () => undefined,
  onEditWaypoint: () => undefined,
  onEditRoute: () => undefined,
};

async function loadedMap() {
  const view = render(<MapView {...props} />);
  const map = FakeMap.last();
  act(() => map.fire('style.load'));
  await settle();
  return { map, view };
}

function menu(native: FakeNative, id: string) {
  act(() => native.emit('menu', id));
}

const RADAR_INDEX = 'https://rainviewer.test/public/weather-maps.json';
const radarIndex = { json: { radar: { past: [{ time: 1, path: '/v2/radar/old' }, { time: 2, path: '/v2/radar/new' }] } } };

describe('switches', () => {
  it('flips each live layer from its View-menu item and its check box', async ({ native, services }) => {
    const { map } = await loadedMap();
    services.on('https://overpass.test', { json: { elements: [{ lat: 30.4, lon: -84.3, tags: { name: 'Camp A' } }] } });
    menu(native, 'ov:camps');
    await settle();
    expect(services.to('https://overpass.test')).toHaveLength(1);
    expect(map.features('wm-camps').map((f) => f.properties.name)).toEqual(['Camp A']);
    expect(native.lines().filter((l) => l.startsWith('set_menu_checked ov:camps')).pop()).toBe('set_menu_checked ov:camps true');
    fireEvent.click(screen.getByTitle('Toggle trail & public-land overlays'));
    fireEvent.click(screen.getByLabelText('Campgrounds (OSM · green = boondocking)'));
    expect(map.features('wm-camps')).toEqual([]);
    expect(map.listenerCount('moveend')).toBe(0);
    expect(screen.getByTitle('Toggle trail & public-land overlays').textContent).toBe('Overlays ');
  });

  it('switching on at zoom 6 asks nothing; each settled pan at 7 loads once per layer', async ({ native, services }) => {
    vi.useFakeTimers();
    const { map } = await loadedMap();
    map.zoom = 6;
    services.on('https://', { json: { type: 'FeatureCollection', features: [] } });
    for (const id of ['ov:camps', 'ov:fedcamps', 'ov:airspace', 'ov:restrict']) menu(native, id);
    await settle();
    // Restrictions load from zoom 6 (four services); the federal campgrounds ask the census.
    const count = () => ({
      camps: services.to('https://overpass.test').length,
      census: services.to('https://census.test').length,
      airspace: services.to('https://faa.test/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services/FAA_UAS').length,
      restrict: services.sent.filter((s) => s.host === 'https://faa.test' && !s.path.includes('FAA_UAS')).length,
    });
    expect(count()).toEqual({ camps: 0, census: 1, airspace: 0, restrict: 4 });
    for (let i = 0; i < 20; i++) act(() => map.jumpTo({ zoom: 8, center: [-84 + i * 0.01, 30.4] }));
    await vi.advanceTimersByTimeAsync(499);
    expect(count()).toEqual({ camps: 0, census: 1, airspace: 0, restrict: 4 });
    await vi.advanceTimersByTimeAsync(1);
    expect(count()).toEqual({ camps: 1, census: 2, airspace: 1, restrict: 8 });
  });

  it('the layers of one map share the hosts: at most three FAA requests at once, none left when off', async ({ native, services }) => {
    const { map } = await loadedMap();
    map.zoom = 9;
    services.on('https://faa.test', { hang: true });
    menu(native, 'ov:airspace');
    menu(native, 'ov:restrict');
    await settle();
    const open = () => services.sent.filter((s) => !services.aborted.includes(s));
    expect(open()).toHaveLength(3);
    expect(open().filter((s) => s.path.includes('FAA_UAS'))).toHaveLength(1);
    menu(native, 'ov:airspace');
    menu(native, 'ov:restrict');
    await settle();
    expect(open()).toHaveLength(0);
  });

  it('a settled move ends every layer’s load before any asks again: nothing is sent for the view before', async ({ native, services }) => {
    vi.useFakeTimers();
    const { map } = await loadedMap();
    map.zoom = 9;
    // No answer ever comes: only the end of a load frees a connection.
    services.on('https://', { hang: true });
    for (const id of ['ov:camps', 'ov:airspace', 'ov:restrict']) menu(native, id);
    await settle();
    const view = (s: (typeof services.sent)[number]) => s.query.get('geometry') ?? s.body?.match(/\]\(([^)]*)\)/)?.[1];
    for (let i = 1; i <= 4; i++) {
      const lng = -84 + i / 10;
      const from = services.sent.length;
      act(() => map.jumpTo({ center: [lng, 30.4] }));
      await vi.advanceTimersByTimeAsync(500);
      await settle();
      const sent = services.sent.slice(from);
      expect(sent.length).toBeGreaterThan(0);
      // FAA envelopes are west,south,east,north; the Overpass box south,west,north,east.
      const now = [`${lng - 1},29.9,${lng + 1},30.9`, `29.9,${lng - 1},30.9,${lng + 1}`];
      expect(sent.map(view).filter((v) => !now.includes(v!))).toEqual([]);
    }
  });

  it('the radar: newest frame below the casing of the user lines, removed when off', async ({ native, services }) => {
    const { map } = await loadedMap();
    services.on(RADAR_INDEX, radarIndex);
    menu(native, 'ov:radar');
    await settle();
    const ids = map.layerIds();
    expect(ids.indexOf('wm-radar')).toBe(ids.indexOf('wm-lines-casing') - 1);
    expect(map.sources.get('wm-radar')!.spec).toEqual({
      type: 'raster',
      tiles: ['https://tiles.test/v2/radar/new/256/{z}/{x}/{y}/2/1_1.png'],
      tileSize: 256,
      attribution: 'RainViewer',
      maxzoom: 7,
    });
    expect(map.getLayer('wm-radar')!.paint).toEqual({ 'raster-opacity': 0.7 });
    menu(native, 'ov:radar');
    expect(map.getLayer('wm-radar')).toBeUndefined();
    expect(map.sources.has('wm-radar')).toBe(false);
    // On again: the index is asked again.
    menu(native, 'ov:radar');
    await settle();
    expect(services.to(RADAR_INDEX)).toHaveLength(2);
    expect(map.getLayer('wm-radar')).toBeDefined();
  });

  it.for<[string, Reply, boolean]>([
    ['switched off while the index is asked', { ...radarIndex, delayMs: 50 }, true],
    ['no frames', { json: { radar: { past: [] } } }, false],
    ['a frame path pointing elsewhere', { json: { radar: { past: [{ path: '.evil.test/x' }] } } }, false],
    ['not JSON', { body: '<html>' }, false],
  ])('adds no radar when %s', async ([_, reply, switchOff], { native, services }) => {
    const { map } = await loadedMap();
    services.on(RADAR_INDEX, reply);
    menu(native, 'ov:radar');
    if (switchOff) menu(native, 'ov:radar');
    await new Promise((r) => setTimeout(r, 80));
    await settle();
    expect(map.getLayer('wm-radar')).toBeUndefined();
  });

  it('with the facilities key empty, the switch checks the item but asks nothing', async ({ native, services }) => {
    const settings = await import('../../../src/common/settings');
    vi.spyOn(settings, 'serviceSettings').mockReturnValue({ ...TEST_SETTINGS, ridbKey: '' });
    const { map } = await loadedMap();
    menu(native, 'ov:fedcamps');
    await settle();
    expect(native.lines().filter((l) => l.startsWith('set_menu_checked ov:fedcamps')).pop()).toBe('set_menu_checked ov:fedcamps true');
    expect(services.sent).toEqual([]);
    expect(map.features('wm-fedcamps')).toEqual([]);
  });

  it('ends every period when the map view goes away; late answers are dropped', async ({ native, services }) => {
    const { map, view } = await loadedMap();
    services.on('https://overpass.test', { json: { elements: [{ lat: 30.4, lon: -84.3 }] }, delayMs: 30 });
    menu(native, 'ov:camps');
    view.unmount();
    await new Promise((r) => setTimeout(r, 60));
    expect(map.features('wm-camps')).toEqual([]);
    expect(map.listenerCount('moveend')).toBe(0);
  });
});

describe('popups and cursor', () => {
  const content = (i = FakePopup.instances.length - 1) => FakePopup.instances[i].content!;
  const lines = (node: HTMLElement) => [...node.childNodes].map((n) => n.textContent).filter((t) => t !== '');

  it.each([
    ['wm-airspace-fill', { CEILING: 0 }, ['LAANC ceiling: 0 ft AGL', 'No LAANC authorization available — controlled airspace']],
    ['wm-airspace-fill', {}, ['LAANC ceiling: 0 ft AGL', 'No LAANC authorization available — controlled airspace']],
    ['wm-airspace-fill', { CEILING: 200 }, ['LAANC ceiling: 200 ft AGL', 'Max altitude FAA auto-authorizes via LAANC here']],
    ['wm-restrict-fill', { __kind: 'Prohibited Area', __name: 'P-40' }, ['Prohibited Area', 'P-40']],
    ['wm-restrict-pt', { __kind: 'Stadium TFR (active during events)', __name: '' }, ['Stadium TFR (active during events)']],
    ['wm-restrict-fill', {}, ['Restricted airspace']],
    ['wm-camps', { name: 'Elk', boondocking: 'yes', fee: 'yes', power: 'no', water: 'yes' }, ['Elk', 'Boondocking / dispersed · Power: no · Water: yes']],
    ['wm-camps', { name: '', fee: 'yes', power: '', water: 'maybe' }, ['Campground', 'Paid site · Power: ? · Water: ?']],
    ['wm-camps', { name: 'a<b', fee: 'no' }, ['a<b', 'Free site · Power: ? · Water: ?']],
    ['wm-camps', { fee: 'donation' }, ['Campground', 'Fee unknown · Power: ? · Water: ?']],
    ['wm-fedcamps', { name: 'Moraine Park', id: '', reservable: 'yes', phone: '970-555-0100' }, ['Moraine Park', 'Recreation.gov · reservable · 970-555-0100']],
    ['wm-fedcamps', { name: '', id: '', reservable: '', phone: '' }, ['Campground', 'Recreation.gov']],
  ])('%s %j', async (layer, properties, expected) => {
    const { map } = await loadedMap();
    map.fireOn('click', layer, properties);
    expect(FakePopup.instances).toHaveLength(1);
    expect(FakePopup.instances[0].options).toEqual({ closeButton: false });
    expect(lines(content())).toEqual(expected);
    expect(content().querySelector('strong')!.textContent).toBe(expected[0]);
    expect(content().querySelectorAll('small')).toHaveLength(expected.length - 1);
    expect(content().querySelector('img, script, b')).toBeNull();
  });

  it('the reservation button opens the facility page through the opener, id encoded', async ({ native }) => {
    const { map } = await loadedMap();
    map.fireOn('click', 'wm-fedcamps', { name: 'Aspenglen', id: '23/4 56', reservable: '', phone: '' });
    const button = content().querySelector('button.rec-open') as HTMLButtonElement;
    expect(button.textContent).toBe('Reserve on Recreation.gov ↗');
    const st = button.style;
    expect([st.marginTop, st.padding, st.borderStyle, st.borderRadius, st.background, st.color, st.cursor]).toEqual([
      '6px',
      '6px 10px',
      'none',
      '6px',
      'rgb(45, 108, 223)',
      'rgb(255, 255, 255)',
      'pointer',
    ]);
    fireEvent.click(button);
    await settle();
    expect(native.named('opener:open_url').map((r) => r.args.url)).toEqual([
      'https://www.recreation.gov/camping/campgrounds/23%2F4%2056',
    ]);
  });

  it('the campground layers set the pointer cursor, the airspace layers do not', async () => {
    const { map } = await loadedMap();
    for (const layer of ['wm-camps', 'wm-fedcamps']) {
      map.fireOn('mouseenter', layer, {});
      expect(map.canvas.style.cursor).toBe('pointer');
      map.fireOn('mouseleave', layer, {});
      expect(map.canvas.style.cursor).toBe('');
    }
    for (const layer of ['wm-airspace-fill', 'wm-restrict-fill', 'wm-restrict-pt']) {
      expect(map.listenerCount(`mouseenter:${layer}`)).toBe(0);
    }
  });

  it('a right click opens the report: loading first, then the conditions', async ({ services }) => {
    const { map } = await loadedMap();
    services
      .on('https://faa.test', { json: { features: [] } })
      .on('https://meteo.test', {
        json: {
          current: { time: '2026-05-01T14:15', temperature_2m: 70, wind_speed_10m: 5, wind_gusts_10m: 9, precipitation: 0, cloud_cover: 20 },
          hourly: { time: ['2026-05-01T13:00', '2026-05-01T14:00'], wind_speed_120m: [8, 12.5], precipitation_probability: [0, 10] },
        },
      })
      .on('https://swpc.test', { json: [['time_tag', 'Kp'], ['2026-05-01 12:00:00.000', '2.33']] });
    map.rightClick({ lng: -105.123456, lat: 39.98765 });
    const popup = FakePopup.instances[0];
    expect(popup.options).toEqual({ closeButton: true, maxWidth: '320px' });
    expect(popup.content!.textContent).toBe('Loading conditions…');
    await settle();
    expect(lines(popup.content!)).toEqual([
      'Conditions 39.9877, -105.1235',
      '70°F · wind 5 mph (gusts 9) · 13 mph @ 400 ft',
      'Precip 0" · chance 10% · clouds 20% · Kp 2.3',
      'Drone: GO',
      'uncontrolled airspace (Class G) — standard 400 ft rules apply',
      'Checks weather, LAANC ceilings, prohibited areas, defense & stadium TFRs. Live event/wildfire TFRs not included — verify NOTAMs before flight. No drones in National Parks or Wilderness.',
    ]);
  });

  it('a report popup closed before its answers stays closed', async ({ services }) => {
    const { map } = await loadedMap();
    services.on('https://', { json: {}, delayMs: 20 });
    map.rightClick({ lng: -105, lat: 39 });
    const popup = FakePopup.instances[0];
    popup.remove();
    await new Promise((r) => setTimeout(r, 60));
    await settle();
    expect(popup.isOpen()).toBe(false);
    expect(popup.content!.textContent).toBe('Loading conditions…');
  });
});
