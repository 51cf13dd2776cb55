import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, vi } from 'vitest';
import App from '../../src/App';
import type { Dataset } from '../../src/types';
import { FakeMap } from './fake-maplibre';
import { deferred, EMPTY_STATE, FakeNative } from './fake-native';
import { it } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

afterEach(() => vi.restoreAllMocks());

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

const BASEMAP_MARKS = (shown: string) =>
  ['opentopo', 'usgs', 'osm', 'satellite'].map((id) => `set_menu_checked basemap:${id} ${id === shown}`);

const stored = (id: string, visible: boolean, lon: number): Dataset => ({
  id,
  color: '#8e44ad',
  visible,
  data: {
    source: `${id}.gpx`,
    format: 'gpx',
    waypoints: [{ name: id, lat: 40, lon, ele: null, sym: null, desc: null }],
    tracks: [],
    routes: [],
  },
});

describe('start', () => {
  it('sends the map view requests first, then the application state requests in order', async ({ native }) => {
    render(<App />);
    const lines = native.lines();
    expect(lines.slice(0, 13)).toEqual([
      'event:listen menu',
      'set_menu_checked ov:sma false',
      'set_menu_checked ov:mvum false',
      'set_menu_checked ov:blm false',
      'set_menu_checked ov:usfs_ownership false',
      'set_menu_checked ov:camps false',
      'set_menu_checked ov:fedcamps false',
      'set_menu_checked ov:radar false',
      'set_menu_checked ov:airspace false',
      'set_menu_checked ov:restrict false',
      'set_menu_checked ov:wpts true',
      'set_menu_checked ov:trks true',
      'set_menu_checked ov:rtes true',
    ]);
    expect(lines.slice(13)).toEqual([
      'event:listen build-log',
      'db_load_state',
      'db_set_pref basemap=usgs',
      ...BASEMAP_MARKS('usgs'),
      'event:listen menu',
    ]);
    await settle();
    // An empty library changes nothing more.
    expect(native.lines().slice(lines.length)).toEqual([]);
    expect(document.querySelector('.app-shell > main.main-area > .map-wrap')).not.toBeNull();
  });

  it('restores a stored basemap after writing the start one, then writes it back', async ({ native }) => {
    native.on('db_load_state', () => ({ ...EMPTY_STATE, prefs: { basemap: 'osm' } }));
    render(<App />);
    const map = FakeMap.last();
    await settle();
    const lines = native.lines();
    const start = lines.indexOf('db_set_pref basemap=usgs');
    expect(lines.slice(start)).toEqual([
      'db_set_pref basemap=usgs',
      ...BASEMAP_MARKS('usgs'),
      'event:listen menu',
      'db_set_pref basemap=osm',
      ...BASEMAP_MARKS('osm'),
    ]);
    act(() => map.fire('style.load'));
    expect(map.visibleBasemaps()).toEqual(['base-osm']);
    expect((screen.getByTitle('Base map') as HTMLSelectElement).value).toBe('osm');
  });

  it('shows the restored library at load and fits the visible datasets only', async ({ native }) => {
    native.on('db_load_state', () => ({ ...EMPTY_STATE, datasets: [stored('a', true, -100), stored('b', false, -90)] }));
    render(<App />);
    const map = FakeMap.last();
    await settle();
    expect(map.calls).toEqual([{ name: 'fitBounds', args: [[[-100, 40], [-100, 40]], { padding: 60, maxZoom: 14, duration: 600 }] }]);
    act(() => map.fire('style.load'));
    expect(map.features('wm-points').map((f) => f.properties.dataset)).toEqual(['a']);
  });
});

describe('basemap', () => {
  it('writes and marks a basemap chosen in the map view or the menu; the shown one only re-marks', async ({ native }) => {
    render(<App />);
    const map = FakeMap.last();
    act(() => map.fire('style.load'));
    await settle();
    let from = native.requests.length;
    fireEvent.change(screen.getByTitle('Base map'), { target: { value: 'satellite' } });
    expect(native.lines(from)).toEqual(['db_set_pref basemap=satellite', ...BASEMAP_MARKS('satellite')]);
    expect(map.visibleBasemaps()).toEqual(['base-satellite']);

    from = native.requests.length;
    act(() => native.emit('menu', 'basemap:satellite'));
    expect(native.lines(from)).toEqual(BASEMAP_MARKS('satellite'));

    from = native.requests.length;
    act(() => native.emit('menu', 'basemap:opentopo'));
    expect(native.lines(from)).toEqual(['db_set_pref basemap=opentopo', ...BASEMAP_MARKS('opentopo')]);
    expect(map.visibleBasemaps()).toEqual(['base-opentopo']);
  });

  it('ignores failures of the preference and mark writes', async ({ native }) => {
    native.on('db_set_pref', () => {
      throw 'disk full';
    });
    native.on('set_menu_checked', () => {
      throw 'no menu';
    });
    render(<App />);
    await settle();
    act(() => native.emit('menu', 'basemap:osm'));
    await settle();
    expect((screen.getByTitle('Base map') as HTMLSelectElement).value).toBe('osm');
  });
});

describe('legacy waypoints', () => {
  const legacy = [
    { name: 'one', lat: 1, lon: 1, ele: null, sym: null, desc: null },
    { name: 'two', lat: 2, lon: 2, ele: null, sym: null, desc: null },
    { name: 'three', lat: 3, lon: 3, ele: null, sym: null, desc: null },
  ];

  async function startWithLegacy(native: FakeNative, insert: (args: Record<string, unknown>) => unknown) {
    localStorage.setItem('wm-my-waypoints', JSON.stringify(legacy));
    native.on('db_add_waypoint', insert);
    render(<App />);
    const map = FakeMap.last();
    act(() => map.fire('style.load'));
    await settle();
    return map;
  }

  it('moves them one by one and removes the key when every insert succeeded', async ({ native }) => {
    let id = 10;
    const map = await startWithLegacy(native, () => id++);
    const inserts = native.named('db_add_waypoint').map((r) => (r.args.wpt as { name: string }).name);
    expect(inserts).toEqual(['one', 'two', 'three']);
    expect(localStorage.getItem('wm-my-waypoints')).toBeNull();
    expect(map.features('wm-points').map((f) => [f.properties.dataset, f.properties.name, f.properties.wptId])).toEqual([
      ['my-waypoints', 'one', 10],
      ['my-waypoints', 'two', 11],
      ['my-waypoints', 'three', 12],
    ]);
  });

  it('waits for each insert before the next', async ({ native }) => {
    const answers = [deferred<number>(), deferred<number>(), deferred<number>()];
    let n = 0;
    localStorage.setItem('wm-my-waypoints', JSON.stringify(legacy));
    native.on('db_add_waypoint', () => answers[n++].promise);
    render(<App />);
    await settle();
    expect(native.named('db_add_waypoint')).toHaveLength(1);
    answers[0].resolve(1);
    await settle();
    expect(native.named('db_add_waypoint')).toHaveLength(2);
  });

  it('keeps all three, and only the failed one under the key, when the second insert fails', async ({ native }) => {
    let n = 0;
    const map = await startWithLegacy(native, () => {
      n++;
      if (n === 2) throw 'constraint failed';
      return n;
    });
    expect(JSON.parse(localStorage.getItem('wm-my-waypoints')!)).toEqual([legacy[1]]);
    expect(map.features('wm-points').map((f) => [f.properties.name, f.properties.wptId])).toEqual([
      ['one', 1],
      ['two', null],
      ['three', 3],
    ]);
  });

  it('moves what is left also when the library holds saved waypoints, after them', async ({ native }) => {
    localStorage.setItem('wm-my-waypoints', JSON.stringify([legacy[1]]));
    native.on('db_load_state', () => ({ ...EMPTY_STATE, my_waypoints: [{ id: 1, ...legacy[0] }, { id: 3, ...legacy[2] }] }));
    native.on('db_add_waypoint', () => 7);
    render(<App />);
    const map = FakeMap.last();
    act(() => map.fire('style.load'));
    await settle();
    expect(native.named('db_add_waypoint').map((r) => r.args.wpt)).toEqual([legacy[1]]);
    expect(localStorage.getItem('wm-my-waypoints')).toBeNull();
    expect(map.features('wm-points').map((f) => [f.properties.name, f.properties.wptId])).toEqual([
      ['one', 1],
      ['three', 3],
      ['two', 7],
    ]);
  });

  it('cleans old entries to the six waypoint fields and skips those without a position', async ({ native }) => {
    localStorage.setItem(
      'wm-my-waypoints',
      JSON.stringify([
        { id: 99, name: 'old', lat: 1, lon: 2, ele: '12', sym: 5, desc: 'd', extra: true },
        { name: 'no position', lat: 'x', lon: 2 },
        { name: 'no lon', lat: 1 },
        'junk',
        { name: 7, lat: -3, lon: 4, ele: 120.5 },
      ]),
    );
    native.on('db_add_waypoint', () => 5);
    render(<App />);
    await settle();
    expect(native.named('db_add_waypoint').map((r) => r.args.wpt)).toEqual([
      { name: 'old', lat: 1, lon: 2, ele: null, sym: null, desc: 'd' },
      { name: null, lat: -3, lon: 4, ele: 120.5, sym: null, desc: null },
    ]);
    expect(localStorage.getItem('wm-my-waypoints')).toBeNull();
  });

  it('adds the moved waypoints to a pin saved while the move ran', async ({ native }) => {
    const first = deferred<number>();
    let n = 0;
    localStorage.setItem('wm-my-waypoints', JSON.stringify([legacy[0]]));
    native.on('db_add_waypoint', () => (n++ === 0 ? first.promise : 50));
    render(<App />);
    const map = FakeMap.last();
    act(() => map.fire('style.load'));
    await settle();
    // A pin dropped and saved while the first legacy insert waits.
    fireEvent.click(screen.getByText('Drop pin'));
    act(() => map.click(-100, 40));
    fireEvent.change(screen.getByPlaceholderText('Waypoint name'), { target: { value: 'New pin' } });
    fireEvent.click(screen.getByText('Save waypoint'));
    await settle();
    first.resolve(49);
    await settle();
    expect(map.features('wm-points').map((f) => [f.properties.name, f.properties.wptId])).toEqual([
      ['New pin', 50],
      ['one', 49],
    ]);
  });

  it.for([
    ['missing', null],
    ['not JSON', '{oops'],
    ['not a list', '{"name":"x"}'],
  ])('treats a %s key as an empty list', async ([_label, value], { native }) => {
    if (value !== null) localStorage.setItem('wm-my-waypoints', value);
    render(<App />);
    await settle();
    expect(native.named('db_add_waypoint')).toHaveLength(0);
    expect(localStorage.getItem('wm-my-waypoints')).toBe(value);
  });

  it('runs no move when the restore fails', async ({ native }) => {
    localStorage.setItem('wm-my-waypoints', JSON.stringify(legacy));
    native.on('db_load_state', () => {
      throw 'database is locked';
    });
    render(<App />);
    await settle();
    expect(native.named('db_add_waypoint')).toHaveLength(0);
  });
});

describe('page modes', () => {
  it('toggles pin mode and opens a route draft from the control strip', async () => {
    render(<App />);
    await settle();
    fireEvent.click(screen.getByText('Drop pin'));
    expect(screen.getByText('Click map to place…')).toBeTruthy();
    fireEvent.click(screen.getByText('Draw route'));
    // A new draft ends pin mode.
    expect(screen.getByText('Drop pin')).toBeTruthy();
    expect((screen.getByText('Drawing route…') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('Drop pin'));
    // Pin mode drops the draft.
    expect(screen.getByText('Draw route')).toBeTruthy();
  });
});

describe('restore mends', () => {
  it.for([['topo'], ['base-osm'], ['USGS']])('ignores a stored basemap "%s" outside the four', async ([pref], { native }) => {
    native.on('db_load_state', () => ({ ...EMPTY_STATE, prefs: { basemap: pref } }));
    render(<App />);
    const map = FakeMap.last();
    act(() => map.fire('style.load'));
    await settle();
    expect(map.visibleBasemaps()).toEqual(['base-usgs']);
    expect(native.named('db_set_pref').map((r) => r.args.value)).toEqual(['usgs']);
    expect((screen.getByTitle('Base map') as HTMLSelectElement).value).toBe('usgs');
  });

  it('clearing My Waypoints also drops the old waypoints still waiting to be stored', async ({ native }) => {
    localStorage.setItem('wm-my-waypoints', JSON.stringify([{ name: 'old', lat: 1, lon: 1, ele: null, sym: null, desc: null }]));
    native.on('db_add_waypoint', () => {
      throw 'database is locked';
    });
    native.on('dialog:message', () => true);
    render(<App />);
    await settle();
    expect(localStorage.getItem('wm-my-waypoints')).not.toBeNull();
    fireEvent.click(screen.getByTitle('Remove from library'));
    await settle();
    expect(localStorage.getItem('wm-my-waypoints')).toBeNull();
  });
});

describe('status line', () => {
  it('shows the text with the same hover title and the kind as a class, in the device bar at the end of the main area', async ({ native }) => {
    native.on('db_load_state', () => {
      throw 'unable to open database file';
    });
    render(<App />);
    const main = document.querySelector('.app-shell > aside.sidebar + main.main-area')!;
    expect(main.lastElementChild!.tagName).toBe('FOOTER');
    const line = () => main.querySelector('footer.device-bar > .status-text') as HTMLElement;
    expect([line().textContent, line().title, line().className]).toEqual(['Loading library…', 'Loading library…', 'status-text status-info']);
    await settle();
    expect([line().textContent, line().title, line().className]).toEqual([
      'Library load failed: unable to open database file',
      'Library load failed: unable to open database file',
      'status-text status-error',
    ]);
  });
});
