// Positions the map library refuses (a latitude beyond ±90, a coordinate that
// is not a number) and stored lists holding entries of any shape: the page
// stays up, the point is kept in the data and left off the map.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, onTestFinished, vi } from 'vitest';
import PageErrorBoundary from '../../src/components/PageErrorBoundary';
import type { Dataset, Waypoint } from '../../src/types';
import { FakeMap, FakeMarker, FakePopup } from './fake-maplibre';
import { EMPTY_STATE } from './fake-native';
import { it, settle, startPage, statusOf } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

const wpt = (id: number, name: string, lat: number, lon: number): Waypoint => ({ id, name, lat, lon, ele: null, sym: null, desc: null });

const imported = (waypoints: Waypoint[], trackLats: number[]): Dataset => ({
  id: 'trip',
  color: '#27ae60',
  visible: true,
  data: {
    source: 'trip.gpx',
    format: 'gpx',
    waypoints,
    tracks: [{ name: 'Walk', segments: [trackLats.map((lat, i) => ({ lat, lon: -84 + i * 0.01 }))] }],
    routes: [],
  },
});

const pageIsUp = () => {
  expect(document.querySelector('.app-shell .sidebar')).not.toBeNull();
  expect(document.querySelector('.main-area .map-container')).not.toBeNull();
};
const field = (caption: string) =>
  [...document.querySelectorAll('.wpt-field')].find((l) => l.querySelector('span')!.textContent === caption)!.querySelector('input') as HTMLInputElement;
const editMarkers = (map: FakeMap) => map.liveMarkers().filter((m) => m.options.color === '#e6553a');
const fits = (map: FakeMap) => map.calls.filter((c) => c.name === 'fitBounds').map((c) => c.args[0]);

describe('the stand-in map refuses what the real one refuses', () => {
  it.for([
    ['a latitude beyond 90', () => new FakeMarker().setLngLat([10, 95]), 'Invalid LngLat latitude value: must be between -90 and 90'],
    ['a latitude below -90', () => new FakePopup().setLngLat({ lng: 0, lat: -90.5 }), 'Invalid LngLat latitude value'],
    ['a coordinate that is not a number', () => new FakeMarker().setLngLat([NaN, 1]), 'Invalid LngLat object: (NaN, 1)'],
    ['a fit to such a box', () => FakeMap.last().fitBounds([[0, 0], [1, 91]]), 'Invalid LngLat latitude value'],
    ['a jump to such a centre', () => FakeMap.last().jumpTo({ center: [0, 100] }), 'Invalid LngLat latitude value'],
  ])('throws on %s', async ([_label, call, message], { native }) => {
    await startPage(native);
    expect(call).toThrow(message);
  });
});

describe('out-of-range positions never reach the map', () => {
  it('typing 395 in the latitude field keeps the page, the marker where it was, and refuses the save', async ({ native }) => {
    native.on('db_load_state', () => ({ ...EMPTY_STATE, my_waypoints: [wpt(5, 'Camp', 39, -105)] }));
    const { map } = await startPage(native);
    fireEvent.click(screen.getByText('Waypoints (1)'));
    fireEvent.click(screen.getByTitle('Edit waypoint'));
    const [marker] = editMarkers(map);
    // Keystroke by keystroke, as the field reports them.
    for (const text of ['3', '39', '395']) fireEvent.change(field('Latitude'), { target: { value: text } });
    await settle();
    pageIsUp();
    expect(editMarkers(map)).toEqual([marker]);
    expect(marker.lngLat).toEqual({ lng: -105, lat: 39 });
    fireEvent.click(screen.getByText('Save'));
    expect(statusOf()).toEqual(['Latitude must be between -90 and 90, longitude between -180 and 180.', 'status-error']);
    // Back in range, the same marker follows again.
    fireEvent.change(field('Latitude'), { target: { value: '39.5' } });
    expect(editMarkers(map)).toEqual([marker]);
    expect(marker.lngLat).toEqual({ lng: -105, lat: 39.5 });
  });

  it('a stored waypoint at latitude 95: listed and editable, off the map, and every fit skips it', async ({ native }) => {
    native.on('db_load_state', () => ({
      ...EMPTY_STATE,
      datasets: [imported([{ name: 'Far', lat: 95, lon: -84, ele: null, sym: null, desc: null }], [30, 95, 30.02])],
      my_waypoints: [wpt(1, 'North', 95, 10), wpt(2, 'Camp', 30, -84)],
    }));
    const { map } = await startPage(native);
    pageIsUp();
    expect(statusOf()).toEqual(['Library restored: 1 dataset', 'status-info']);
    // The restore fits the showable points only.
    expect(fits(map)).toEqual([[[-84, 30], [-83.98, 30.02]]]);
    expect(map.features('wm-points').map((f) => f.properties.name)).toEqual(['Camp']);
    expect(map.features('wm-lines').map((f) => (f as unknown as { geometry: { coordinates: unknown } }).geometry.coordinates)).toEqual([
      [[-84, 30], [-83.98, 30.02]],
    ]);

    // Its row, its editor and "zoom to all data".
    fireEvent.click(screen.getByText('Waypoints (3)'));
    const row = [...document.querySelectorAll('.data-table tbody tr')].find((r) => r.textContent!.includes('North'))!;
    fireEvent.click(row);
    fireEvent.click(row.querySelector('[title="Edit waypoint"]')!);
    await settle();
    expect(field('Name').value).toBe('North');
    expect(editMarkers(map)).toEqual([]);
    act(() => native.emit('menu', 'zoom-data'));
    fireEvent.click(screen.getByText(/^Files/));
    fireEvent.click([...document.querySelectorAll('.dataset-row .dataset-info')].find((e) => e.textContent!.startsWith('My Waypoints'))!);
    await settle();
    pageIsUp();
    expect(fits(map).slice(1)).toEqual([
      [[-84, 30], [-83.98, 30.02]],
      [[-84, 30], [-84, 30]],
    ]);
  });

  it('a route draft holding such a point leaves it out of the markers and the line', async ({ native }) => {
    native.on('db_load_state', () => ({
      ...EMPTY_STATE,
      my_routes: [{ id: 3, name: 'R', points: [wpt(0, 'a', 30, -84), wpt(0, 'b', 120, -84), wpt(0, 'c', 31, -85)] }],
    }));
    const { map } = await startPage(native);
    fireEvent.click(screen.getByText('Routes (1)'));
    fireEvent.click(screen.getByTitle('Edit route'));
    await settle();
    pageIsUp();
    expect(map.liveMarkers().map((m) => m.element.textContent)).toEqual(['1', '3']);
    expect(map.features('wm-route-edit').map((f) => (f as unknown as { geometry: { coordinates: unknown } }).geometry.coordinates)).toEqual([
      [[-84, 30], [-85, 31]],
    ]);
    expect(document.querySelectorAll('.route-point')).toHaveLength(3);
  });
});

describe('stored lists are read entry by entry', () => {
  it('a recent-file list with entries of other shapes shows the good ones', async ({ native }) => {
    localStorage.setItem(
      'wm-recent-files',
      JSON.stringify([
        'a.gpx',
        null,
        7,
        [],
        { path: '/a/good.gpx', name: 'good.gpx', format: 'gpx' },
        { path: '/a/noformat.gpx', name: 'noformat.gpx' },
        { path: '/a/num.kml', name: 'num.kml', format: 5 },
        { path: '', name: 'empty', format: 'kml' },
        { path: '/a/good.gpx', name: 'again.gpx', format: 'gpx' },
        { path: '/b/other.kml', name: 'other.kml', format: 'kml', extra: true },
      ]),
    );
    await startPage(native);
    pageIsUp();
    expect([...document.querySelectorAll('.recent-row')].map((r) => [r.getAttribute('title'), r.textContent])).toEqual([
      ['/a/good.gpx', 'GPXgood.gpx'],
      ['/b/other.kml', 'KMLother.kml'],
    ]);
  });

  it('legacy waypoints: junk entries are skipped, one at latitude 95 is moved and kept off the map', async ({ native }) => {
    localStorage.setItem(
      'wm-my-waypoints',
      JSON.stringify([null, 'x', { name: 'High', lat: 95, lon: 1 }, { name: 'Low', lat: 45, lon: 1 }]),
    );
    let id = 20;
    native.on('db_add_waypoint', () => id++);
    const { map } = await startPage(native);
    pageIsUp();
    expect(native.named('db_add_waypoint').map((r) => (r.args.wpt as Waypoint).name)).toEqual(['High', 'Low']);
    expect(screen.getByText('Waypoints (2)')).not.toBeNull();
    expect(map.features('wm-points').map((f) => f.properties.name)).toEqual(['Low']);
  });
});

describe('the page error boundary', () => {
  function Throws(): JSX.Element {
    throw new Error('Invalid LngLat latitude value: must be between -90 and 90');
  }

  it('shows a short message with the error and a way back instead of an empty window', () => {
    const reload = vi.fn();
    // React reports the caught error to the console and the window as well.
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const quiet = (e: ErrorEvent) => e.preventDefault();
    window.addEventListener('error', quiet);
    onTestFinished(() => {
      window.removeEventListener('error', quiet);
      consoleError.mockRestore();
    });
    render(
      <PageErrorBoundary onReload={reload}>
        <Throws />
      </PageErrorBoundary>,
    );
    const alert = screen.getByRole('alert');
    expect(alert.querySelector('strong')!.textContent).toBe('Something went wrong');
    expect(alert.textContent).toContain('Invalid LngLat latitude value: must be between -90 and 90');
    fireEvent.click(screen.getByText('Reload'));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('shows the page itself while nothing throws', () => {
    render(
      <PageErrorBoundary>
        <p>page</p>
      </PageErrorBoundary>,
    );
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('page')).not.toBeNull();
  });
});
