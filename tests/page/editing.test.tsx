import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, vi } from 'vitest';
import { GARMIN_SYMBOLS } from '../../src/components/WaypointEditor';
import type { Route, Waypoint } from '../../src/types';
import { FakeMap } from './fake-maplibre';
import { deferred, EMPTY_STATE, FakeNative } from './fake-native';
import { button, it, settle, startPage, statusOf } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

const wpt = (id: number | undefined, name: string | null, over: Partial<Waypoint> = {}): Waypoint => ({
  ...(id === undefined ? {} : { id }),
  name,
  lat: 30,
  lon: -84,
  ele: null,
  sym: null,
  desc: null,
  ...over,
});
const pt = (lat: number, lon: number): Waypoint => ({ name: null, lat, lon, ele: null, sym: null, desc: null });

function library(native: FakeNative, waypoints: Waypoint[] = [], routes: Route[] = []) {
  native.on('db_load_state', () => ({ ...EMPTY_STATE, my_waypoints: waypoints, my_routes: routes }));
}

const pinDialog = () => document.querySelector('.pin-dialog:not(.wpt-editor)') as HTMLElement | null;
const editor = () => document.querySelector('.wpt-editor') as HTMLElement | null;
const dashedLine = (map: FakeMap) =>
  (map.features('wm-route-edit')[0] as unknown as { geometry: { coordinates: number[][] } }).geometry.coordinates;
const routeEditor = () => document.querySelector('.route-editor') as HTMLElement | null;
const field = (caption: string) =>
  [...document.querySelectorAll('.wpt-field')].find((l) => l.querySelector('span')!.textContent === caption)!.querySelector('input, select, textarea') as HTMLInputElement;
const savedNames = (map: FakeMap) => map.features('wm-points').filter((f) => f.properties.dataset === 'my-waypoints').map((f) => [f.properties.name, f.properties.wptId]);

async function dropPin(map: FakeMap, lng = -100.123456, lat = 40.654321) {
  fireEvent.click(button('Drop pin'));
  act(() => map.click(lng, lat));
  await settle();
}

describe('pin dialog', () => {
  it('shows the position, names a blank pin "Waypoint {n}" and stores it as "Flag, Blue"', async ({ native }) => {
    library(native, [wpt(1, 'a'), wpt(2, 'b'), wpt(3, 'c')]);
    let id = 10;
    native.on('db_add_waypoint', () => id++);
    const { map } = await startPage(native);
    await dropPin(map);
    const dialog = pinDialog()!;
    expect(dialog.querySelector('strong')!.textContent).toBe('New waypoint');
    expect(dialog.querySelector('.pin-coords')!.textContent).toBe('40.65432, -100.12346');
    const input = screen.getByPlaceholderText('Waypoint name');
    expect(document.activeElement).toBe(input);
    expect([...dialog.querySelectorAll('.pin-actions button')].map((b) => [b.textContent, b.className])).toEqual([
      ['Cancel', 'btn'],
      ['Save waypoint', 'btn btn-primary'],
    ]);
    fireEvent.change(input, { target: { value: '   ' } });
    // Enter twice before the page draws again: the second finds the dialog closed.
    act(() => {
      fireEvent.keyDown(input, { key: 'Enter' });
      fireEvent.keyDown(input, { key: 'Enter' });
    });
    await settle();
    expect(native.named('db_add_waypoint').map((r) => r.args.wpt)).toEqual([
      { name: 'Waypoint 4', lat: 40.654321, lon: -100.123456, ele: null, sym: 'Flag, Blue', desc: null },
    ]);
    expect(pinDialog()).toBeNull();
    expect(statusOf()).toEqual(['Saved waypoint: Waypoint 4', 'status-ok']);
    expect(savedNames(map).slice(-1)[0]).toEqual(['Waypoint 4', 10]);
  });

  it('trims the typed name; Escape and Cancel store nothing', async ({ native }) => {
    native.on('db_add_waypoint', () => 1);
    const { map } = await startPage(native);
    await dropPin(map);
    fireEvent.keyDown(screen.getByPlaceholderText('Waypoint name'), { key: 'Escape' });
    await dropPin(map);
    fireEvent.click(button('Cancel'));
    await dropPin(map);
    fireEvent.change(screen.getByPlaceholderText('Waypoint name'), { target: { value: '  Spring ' } });
    fireEvent.click(button('Save waypoint'));
    await settle();
    expect(native.named('db_add_waypoint').map((r) => (r.args.wpt as Waypoint).name)).toEqual(['Spring']);
  });

  it('keeps a pin whose insert failed, unsaved and not editable', async ({ native }) => {
    native.on('db_add_waypoint', () => {
      throw 'database is locked';
    });
    const { map } = await startPage(native);
    await dropPin(map);
    fireEvent.change(screen.getByPlaceholderText('Waypoint name'), { target: { value: 'Lost?' } });
    fireEvent.click(button('Save waypoint'));
    await settle();
    expect(statusOf()).toEqual(['Save failed: database is locked', 'status-error']);
    expect(savedNames(map)).toEqual([['Lost?', null]]);
    fireEvent.click(screen.getByText('Waypoints (1)'));
    expect(screen.queryByTitle('Edit waypoint')).toBeNull();
  });

  it('a second drop takes the open dialog over', async ({ native }) => {
    const { map } = await startPage(native);
    await dropPin(map, 1, 2);
    await dropPin(map, 3, 4);
    expect(document.querySelectorAll('.pin-dialog')).toHaveLength(1);
    expect(pinDialog()!.querySelector('.pin-coords')!.textContent).toBe('4.00000, 3.00000');
  });
});

describe('waypoint editor', () => {
  async function openEditor(native: FakeNative, w: Waypoint = wpt(5, 'Camp', { ele: 100, sym: 'Summit', desc: 'by the lake' })) {
    library(native, [w]);
    const page = await startPage(native);
    fireEvent.click(screen.getByText('Waypoints (1)'));
    fireEvent.click(screen.getByTitle('Edit waypoint'));
    return page;
  }

  it('shows every field of the draft', async ({ native }) => {
    await openEditor(native);
    const e = editor()!;
    expect(e.className).toBe('pin-dialog wpt-editor');
    expect(e.querySelector('strong')!.textContent).toBe('Edit waypoint');
    expect([...e.querySelectorAll('.wpt-field > span')].map((s) => s.textContent)).toEqual([
      'Name',
      'Symbol',
      'Description',
      'Latitude',
      'Longitude',
      'Elevation (m)',
    ]);
    expect(document.activeElement).toBe(field('Name'));
    expect([field('Name').value, field('Name').placeholder]).toEqual(['Camp', 'Waypoint name']);
    const sym = field('Symbol') as unknown as HTMLSelectElement;
    expect([sym.className, sym.value, [...sym.options].map((o) => o.value)]).toEqual(['wpt-select', 'Summit', [...GARMIN_SYMBOLS]]);
    expect(GARMIN_SYMBOLS).toHaveLength(23);
    const desc = field('Description') as unknown as HTMLTextAreaElement;
    expect([desc.className, desc.rows, desc.placeholder, desc.value]).toEqual(['wpt-textarea', 2, 'Notes (optional)', 'by the lake']);
    expect([field('Latitude').step, field('Latitude').value, field('Longitude').value]).toEqual(['0.00001', '30', '-84']);
    expect([field('Elevation (m)').step, field('Elevation (m)').placeholder, field('Elevation (m)').value]).toEqual(['1', '—', '100']);
    expect(e.querySelector('.wpt-row')!.querySelectorAll('.wpt-field')).toHaveLength(2);
    expect(e.querySelector('.wpt-hint')!.textContent).toBe('Drag the marker on the map to reposition.');
    expect([...e.querySelectorAll('.pin-actions button')].map((b) => [b.textContent, b.className])).toEqual([
      ['Delete', 'btn btn-danger'],
      ['Cancel', 'btn'],
      ['Save', 'btn btn-primary'],
    ]);
  });

  it('saves typed values without waiting, closing the editor', async ({ native }) => {
    const update = deferred<unknown>();
    native.on('db_update_waypoint', () => update.promise);
    const { map } = await openEditor(native);
    fireEvent.change(field('Name'), { target: { value: 'Camp 2' } });
    fireEvent.change(field('Symbol'), { target: { value: 'Campground' } });
    fireEvent.change(field('Description'), { target: { value: '' } });
    fireEvent.change(field('Latitude'), { target: { value: '31.5' } });
    fireEvent.change(field('Longitude'), { target: { value: '-85.25' } });
    fireEvent.change(field('Elevation (m)'), { target: { value: '' } });
    fireEvent.click(button('Save'));
    const wanted = { id: 5, name: 'Camp 2', lat: 31.5, lon: -85.25, ele: null, sym: 'Campground', desc: '' };
    expect(native.named('db_update_waypoint').map((r) => r.args)).toEqual([{ id: 5, wpt: wanted }]);
    expect(editor()).toBeNull();
    expect(statusOf()).toEqual(['Updated waypoint: Camp 2', 'status-ok']);
    expect(map.features('wm-points')[0].properties).toMatchObject({ name: 'Camp 2', ele: null });
    // A failure arrives after the success message; the page keeps the edited values.
    update.reject('disk I/O error');
    await settle();
    expect(statusOf()).toEqual(['Save failed: disk I/O error', 'status-error']);
    expect(map.features('wm-points')[0].properties.name).toBe('Camp 2');
  });

  it('leaves the latitude as it was when its field is emptied, and Enter in the name saves', async ({ native }) => {
    await openEditor(native);
    fireEvent.change(field('Latitude'), { target: { value: '' } });
    expect(field('Latitude').value).toBe('');
    fireEvent.keyDown(field('Name'), { key: 'Enter' });
    expect((native.named('db_update_waypoint')[0].args.wpt as Waypoint).lat).toBe(30);
  });

  // Typed key by key into a field that reports as WebKit's number field does:
  // text it cannot read gives an empty value and badInput, "30." reads 30.
  function typeKeys(input: HTMLInputElement, keys: string) {
    let shown = input.value;
    for (const key of keys) {
      shown = key === '⌫' ? shown.slice(0, -1) : shown + key;
      const readable = shown.replace(/^(-?\d+)\.$/, '$1');
      const ok = /^-?(\d+(\.\d+)?|\.\d+)([eE][-+]?\d+)?$/.test(readable);
      Object.defineProperty(input, 'validity', { configurable: true, value: { badInput: shown !== '' && !ok } });
      fireEvent.input(input, { target: { value: ok ? readable : '' } });
    }
  }
  const editMarkerAt = (map: FakeMap) => map.liveMarkers().filter((m) => m.options.color === '#e6553a').map((m) => [m.lngLat.lng, m.lngLat.lat]);
  const notANumber = (field: string) => `${field} is not a number — write decimals with a point, as in 12.5.`;
  const RANGE = 'Latitude must be between -90 and 90, longitude between -180 and 180.';

  it.for([
    ['Latitude', '⌫⌫⌫⌫⌫', { lat: 30.35 }, [-84.25, 30.35]],
    ['Latitude', '⌫⌫⌫⌫⌫12.5', { lat: 12.5 }, [-84.25, 12.5]],
    ['Latitude', '⌫⌫⌫⌫⌫abc⌫⌫⌫', { lat: 30.35 }, [-84.25, 30.35]],
    ['Longitude', '⌫⌫⌫⌫⌫⌫', { lon: -84.25 }, [-84.25, 30.35]],
    ['Elevation (m)', '⌫⌫⌫', { ele: null }, [-84.25, 30.35]],
    ['Elevation (m)', '⌫⌫⌫12', { ele: 12 }, [-84.25, 30.35]],
    ['Latitude', '⌫⌫⌫⌫⌫abc', notANumber('Latitude'), [-84.25, 30.35]],
    ['Latitude', '⌫⌫⌫⌫⌫12,5', notANumber('Latitude'), [-84.25, 12]],
    ['Longitude', '⌫⌫⌫⌫⌫⌫-84,3', notANumber('Longitude'), [-84, 30.35]],
    ['Elevation (m)', '⌫⌫⌫1o0', notANumber('Elevation'), [-84.25, 30.35]],
    ['Latitude', '⌫⌫⌫⌫⌫95', RANGE, [-84.25, 9]],
  ] as const)('%s typed as "%s": Save stores what the field shows, or refuses it', async ([caption, keys, outcome, marker], { native }) => {
    const { map } = await openEditor(native, wpt(5, 'Camp', { lat: 30.35, lon: -84.25, ele: 100 }));
    typeKeys(field(caption), keys);
    expect(editMarkerAt(map)).toEqual([marker]);
    fireEvent.click(button('Save'));
    if (typeof outcome === 'string') {
      expect(statusOf()).toEqual([outcome, 'status-error']);
      expect(editor()).not.toBeNull();
      expect(native.named('db_update_waypoint')).toHaveLength(0);
    } else {
      expect(statusOf()).toEqual(['Updated waypoint: Camp', 'status-ok']);
      expect(native.named('db_update_waypoint').map((r) => r.args.wpt)).toEqual([
        { id: 5, name: 'Camp', lat: 30.35, lon: -84.25, ele: 100, sym: null, desc: null, ...outcome },
      ]);
    }
  });

  it('shows the stored value again in a field refused at Save once the marker is dragged, and then saves', async ({ native }) => {
    const { map } = await openEditor(native, wpt(5, 'Camp', { lat: 30.35, lon: -84.25 }));
    typeKeys(field('Latitude'), '⌫⌫⌫⌫⌫abc');
    fireEvent.click(button('Save'));
    expect(statusOf()[0]).toBe(notANumber('Latitude'));
    act(() => map.liveMarkers()[0].dragTo(-84.5, 30.5));
    expect([field('Latitude').value, field('Longitude').value]).toEqual(['30.5', '-84.5']);
    fireEvent.click(button('Save'));
    expect(native.named('db_update_waypoint').map((r) => [(r.args.wpt as Waypoint).lat, (r.args.wpt as Waypoint).lon])).toEqual([[30.5, -84.5]]);
  });

  it.for([
    ['Latitude', '91'],
    ['Latitude', '-90.0001'],
    ['Longitude', '180.5'],
  ])('refuses %s %s with the range message and stays open', async ([caption, value], { native }) => {
    await openEditor(native);
    fireEvent.change(field(caption), { target: { value } });
    fireEvent.click(button('Save'));
    expect(statusOf()).toEqual(['Latitude must be between -90 and 90, longitude between -180 and 180.', 'status-error']);
    expect(editor()).not.toBeNull();
    expect(native.named('db_update_waypoint')).toHaveLength(0);
  });

  it('accepts the ends of the range', async ({ native }) => {
    await openEditor(native);
    fireEvent.change(field('Latitude'), { target: { value: '-90' } });
    fireEvent.change(field('Longitude'), { target: { value: '180' } });
    fireEvent.click(button('Save'));
    expect(native.named('db_update_waypoint')).toHaveLength(1);
  });

  it('keeps a symbol outside the list unless another is chosen; a null name reads "(unnamed)"', async ({ native }) => {
    await openEditor(native, wpt(5, null, { sym: 'Custom 7' }));
    fireEvent.click(button('Save'));
    expect((native.named('db_update_waypoint')[0].args.wpt as Waypoint).sym).toBe('Custom 7');
    expect(statusOf()).toEqual(['Updated waypoint: (unnamed)', 'status-ok']);
  });

  it('shows a symbol outside the list as its own first choice, and "Waypoint" can then be chosen', async ({ native }) => {
    await openEditor(native, wpt(5, 'Camp', { sym: 'Custom 7' }));
    const sym = field('Symbol') as unknown as HTMLSelectElement;
    expect([sym.value, sym.selectedOptions[0].textContent, sym.options.length, sym.options[1].value]).toEqual([
      'Custom 7',
      'Custom 7',
      GARMIN_SYMBOLS.length + 1,
      'Waypoint',
    ]);
    fireEvent.change(sym, { target: { value: 'Waypoint' } });
    fireEvent.click(button('Save'));
    expect((native.named('db_update_waypoint')[0].args.wpt as Waypoint).sym).toBe('Waypoint');
  });

  it('moves the marker with typed coordinates, and a dragged marker moves the draft; Cancel keeps the stored place', async ({ native }) => {
    const { map } = await openEditor(native);
    const markers = () => map.liveMarkers().filter((m) => m.options.color === '#e6553a');
    expect(markers().map((m) => m.lngLat)).toEqual([{ lng: -84, lat: 30 }]);
    fireEvent.change(field('Latitude'), { target: { value: '30.5' } });
    expect(markers().map((m) => m.lngLat)).toEqual([{ lng: -84, lat: 30.5 }]);
    act(() => markers()[0].dragTo(-83.25, 29.75));
    expect([field('Latitude').value, field('Longitude').value]).toEqual(['29.75', '-83.25']);
    expect(map.markers).toHaveLength(1);
    fireEvent.keyDown(field('Description'), { key: 'Escape' });
    expect(editor()).toBeNull();
    expect(markers()).toEqual([]);
    expect((map.features('wm-points')[0] as unknown as { geometry: unknown }).geometry).toEqual({ type: 'Point', coordinates: [-84, 30] });
  });

  it('asks before deleting; "No" keeps it open, "Yes" closes it and deletes it once the library has', async ({ native }) => {
    let yes = false;
    native.on('dialog:message', () => yes);
    const answer = deferred<unknown>();
    native.on('db_delete_waypoint', () => answer.promise);
    const { map } = await openEditor(native, wpt(5, null));
    fireEvent.click(button('Delete'));
    await settle();
    expect(native.named('dialog:message')[0].args).toMatchObject({
      message: 'Delete waypoint "(unnamed)"? This can\'t be undone.',
      title: 'Delete waypoint',
      kind: 'warning',
    });
    expect(editor()).not.toBeNull();
    yes = true;
    fireEvent.click(button('Delete'));
    await settle();
    expect(native.named('db_delete_waypoint').map((r) => r.args)).toEqual([{ id: 5 }]);
    expect(editor()).toBeNull();
    expect(map.features('wm-points')).toHaveLength(1);
    answer.resolve(null);
    await settle();
    expect(statusOf()).toEqual(['Waypoint deleted', 'status-info']);
    expect(map.features('wm-points')).toEqual([]);
  });

  it('keeps a waypoint the library refused to delete, and says so', async ({ native }) => {
    native.on('dialog:message', () => true);
    native.on('db_delete_waypoint', () => {
      throw 'attempt to write a readonly database';
    });
    const { map } = await openEditor(native, wpt(5, 'Camp'));
    fireEvent.click(button('Delete'));
    await settle();
    expect(statusOf()).toEqual(['Delete failed: attempt to write a readonly database', 'status-error']);
    expect(savedNames(map)).toEqual([['Camp', 5]]);
    expect(screen.getByTitle('Edit waypoint')).toBeTruthy();
  });

  it('opens from a click on a saved waypoint on the map', async ({ native }) => {
    library(native, [wpt(5, 'Camp')]);
    const { map } = await startPage(native);
    act(() => map.click(-84, 30, { 'wm-points': [{ properties: { dataset: 'my-waypoints', wptId: 5, kind: 'waypoint' } }] }));
    expect(field('Name').value).toBe('Camp');
  });
});

describe('route editor', () => {
  const routeName = () => routeEditor()!.querySelector('.route-name') as HTMLInputElement;
  const count = () => routeEditor()!.querySelector('.route-count')!.textContent;
  const saveButton = () => [...routeEditor()!.querySelectorAll('button')].find((b) => b.textContent === 'Save')!;

  it('draws a new route: hint, empty list, count line, Save only from 2 points, no Delete', async ({ native }) => {
    library(native, [], [{ id: 1, name: 'a', points: [pt(1, 1), pt(2, 2)] }, { id: 2, name: 'b', points: [pt(1, 1), pt(2, 2)] }]);
    native.on('db_add_route', () => 3);
    const { map } = await startPage(native);
    fireEvent.click(button('Draw route'));
    const e = routeEditor()!;
    expect(e.querySelector('strong')!.textContent).toBe('New route');
    expect(document.activeElement).toBe(routeName());
    expect(routeName().placeholder).toBe('Route name');
    expect(e.querySelector('.route-hint')!.textContent).toBe('Click the map to add points · drag a point to move it.');
    expect(e.querySelector('.route-points > .route-empty')!.textContent).toBe('No points yet — click the map.');
    expect(count()).toBe('0 points · need at least 2 to save');
    expect(saveButton().disabled).toBe(true);
    expect(screen.queryByText('Delete')).toBeNull();
    act(() => map.click(-84.123456, 30.5));
    expect(count()).toBe('1 point · need at least 2 to save');
    expect(saveButton().disabled).toBe(true);
    act(() => map.click(-85, 31));
    expect(count()).toBe('2 points');
    expect(saveButton().disabled).toBe(false);
    expect([...e.querySelectorAll('.route-point')].map((r) => [...r.children].map((c) => c.textContent))).toEqual([
      ['1', '30.50000, -84.12346', '×'],
      ['2', '31.00000, -85.00000', '×'],
    ]);
    expect(e.querySelector('.route-point .btn-icon')!.getAttribute('title')).toBe('Remove point');
    const save = saveButton();
    act(() => {
      fireEvent.click(save);
      fireEvent.click(save);
    });
    await settle();
    expect(native.named('db_add_route').map((r) => r.args.route)).toEqual([
      { name: 'Route 3', points: [pt(30.5, -84.123456), pt(31, -85)] },
    ]);
    expect(routeEditor()).toBeNull();
    expect(statusOf()).toEqual(['Saved route: Route 3', 'status-ok']);
    expect(map.features('wm-lines').map((f) => [f.properties.name, f.properties.rteId])).toEqual([
      ['a', 1],
      ['b', 2],
      ['Route 3', 3],
    ]);
  });

  it('edits a stored route: copies, rename, point removal down to one disables Save, update replaces it', async ({ native }) => {
    library(native, [], [{ id: 4, name: null, points: [pt(1, 1), pt(2, 2), pt(3, 3)] }]);
    native.on('db_update_route', () => null);
    const { map } = await startPage(native);
    fireEvent.click(screen.getByText('Routes (1)'));
    fireEvent.click(screen.getByTitle('Edit route'));
    expect(routeEditor()!.querySelector('strong')!.textContent).toBe('Edit route');
    expect(routeName().value).toBe('');
    expect(screen.getByText('Delete').className).toBe('btn btn-danger');
    const remove = () => [...routeEditor()!.querySelectorAll('.route-point .btn-icon')] as HTMLElement[];
    fireEvent.click(remove()[0]);
    fireEvent.click(remove()[0]);
    expect(saveButton().disabled).toBe(true);
    expect(count()).toBe('1 point · need at least 2 to save');
    act(() => map.click(9, 9));
    fireEvent.change(routeName(), { target: { value: ' Loop ' } });
    fireEvent.click(saveButton());
    await settle();
    expect(native.named('db_update_route').map((r) => r.args)).toEqual([{ id: 4, route: { name: 'Loop', points: [pt(3, 3), pt(9, 9)] } }]);
    expect(map.features('wm-lines').map((f) => [f.properties.name, f.properties.rteId])).toEqual([['Loop', 4]]);
  });

  it.for<[string, number | null, string]>([
    ['an update', 4, 'db_update_route'],
    ['a new route', null, 'db_add_route'],
  ])('keeps the drawing open with its points when %s fails, and the routes as they were', async ([_label, id, command], { native }) => {
    library(native, [], [{ id: 4, name: 'r', points: [pt(1, 1), pt(2, 2)] }]);
    native.on(command, () => {
      throw 'readonly database';
    });
    const { map } = await startPage(native);
    if (id === null) fireEvent.click(button('Draw route'));
    else act(() => map.click(1, 1, { 'wm-lines': [{ properties: { dataset: 'my-routes', rteId: '4', kind: 'route' } }] }));
    act(() => map.click(5, 5));
    act(() => map.click(6, 6));
    fireEvent.change(routeEditor()!.querySelector('.route-name')!, { target: { value: 'Loop' } });
    fireEvent.click(saveButton());
    await settle();
    expect(native.named(command)).toHaveLength(1);
    expect(statusOf()).toEqual(['Route save failed: readonly database', 'status-error']);
    expect(routeEditor()!.querySelector('strong')!.textContent).toBe(id === null ? 'New route' : 'Edit route');
    expect((routeEditor()!.querySelector('.route-name') as HTMLInputElement).value).toBe('Loop');
    const drawn = id === null ? ['5.00000, 5.00000', '6.00000, 6.00000'] : ['1.00000, 1.00000', '2.00000, 2.00000', '5.00000, 5.00000', '6.00000, 6.00000'];
    expect([...routeEditor()!.querySelectorAll('.route-point-coords')].map((c) => c.textContent)).toEqual(drawn);
    expect(map.features('wm-lines').map((f) => [f.properties.name, f.properties.rteId])).toEqual([['r', 4]]);
    // Saved again once the library takes it.
    native.on(command, () => 9);
    fireEvent.click(saveButton());
    await settle();
    expect(routeEditor()).toBeNull();
    expect(statusOf()).toEqual(['Saved route: Loop', 'status-ok']);
  });

  it('does not bring a failed drawing back over an editor opened meanwhile', async ({ native }) => {
    library(native, [wpt(5, 'Camp')]);
    const answer = deferred<unknown>();
    native.on('db_add_route', () => answer.promise);
    const { map } = await startPage(native);
    fireEvent.click(button('Draw route'));
    act(() => map.click(5, 5));
    act(() => map.click(6, 6));
    fireEvent.click(saveButton());
    await settle();
    act(() => map.click(-84, 30, { 'wm-points': [{ properties: { dataset: 'my-waypoints', wptId: 5 } }] }));
    answer.reject(new Error('readonly database'));
    await settle();
    expect(statusOf()).toEqual(['Route save failed: readonly database', 'status-error']);
    expect(routeEditor()).toBeNull();
    expect(editor()).not.toBeNull();
  });

  it('asks before deleting a stored route, with its trimmed name', async ({ native }) => {
    library(native, [], [{ id: 4, name: '  ', points: [pt(1, 1), pt(2, 2)] }]);
    let yes = false;
    native.on('dialog:message', () => yes);
    const { map } = await startPage(native);
    fireEvent.click(screen.getByText('Routes (1)'));
    fireEvent.click(screen.getByTitle('Edit route'));
    fireEvent.click(button('Delete'));
    await settle();
    expect(native.named('dialog:message')[0].args).toMatchObject({ message: 'Delete route "(unnamed)"? This can\'t be undone.', title: 'Delete route' });
    expect(routeEditor()).not.toBeNull();
    yes = true;
    fireEvent.click(button('Delete'));
    await settle();
    expect(native.named('db_delete_route').map((r) => r.args)).toEqual([{ id: 4 }]);
    expect(statusOf()).toEqual(['Route deleted', 'status-info']);
    expect(map.features('wm-lines')).toEqual([]);
  });

  it('keeps a route the library refused to delete, and says so', async ({ native }) => {
    library(native, [], [{ id: 4, name: 'Loop', points: [pt(1, 1), pt(2, 2)] }]);
    native.on('dialog:message', () => true);
    native.on('db_delete_route', () => {
      throw 'constraint failed';
    });
    const { map } = await startPage(native);
    fireEvent.click(screen.getByText('Routes (1)'));
    fireEvent.click(screen.getByTitle('Edit route'));
    fireEvent.click(button('Delete'));
    await settle();
    expect(statusOf()).toEqual(['Delete failed: constraint failed', 'status-error']);
    expect(routeEditor()).toBeNull();
    expect(map.features('wm-lines').map((f) => [f.properties.name, f.properties.rteId])).toEqual([['Loop', 4]]);
  });

  it('Escape inside the editor and Cancel close it; the stored route stays', async ({ native }) => {
    library(native, [], [{ id: 4, name: 'r', points: [pt(1, 1), pt(2, 2)] }]);
    const { map } = await startPage(native);
    fireEvent.click(screen.getByText('Routes (1)'));
    fireEvent.click(screen.getByTitle('Edit route'));
    act(() => map.click(5, 5));
    fireEvent.keyDown(routeName(), { key: 'Escape' });
    expect(routeEditor()).toBeNull();
    fireEvent.click(screen.getByTitle('Edit route'));
    fireEvent.click(button('Cancel'));
    expect(routeEditor()).toBeNull();
    expect(map.features('wm-points').filter((f) => f.properties.kind === 'routepoint')).toHaveLength(2);
  });

  it('keeps each numbered marker on the copy of the world where its point was clicked or dropped; the route is stored wrapped', async ({ native }) => {
    native.on('db_add_route', () => 1);
    const { map } = await startPage(native);
    fireEvent.click(button('Draw route'));
    const shown = () => map.liveMarkers().map((m) => [m.element.textContent, m.lngLat.lng, m.lngLat.lat]);
    act(() => map.click(200.5, 40));
    act(() => map.click(-170, 40.5));
    act(() => map.click(-519, 41));
    expect(shown()).toEqual([
      ['1', 200.5, 40],
      ['2', -170, 40.5],
      ['3', -519, 41],
    ]);
    // Dropped on the copy east of the first; the others stay where they are.
    act(() => map.liveMarkers()[1].dragTo(192, 40.25));
    expect(shown()).toEqual([
      ['1', 200.5, 40],
      ['2', 192, 40.25],
      ['3', -519, 41],
    ]);
    fireEvent.click(routeEditor()!.querySelectorAll('.route-point .btn-icon')[0]);
    expect(shown()).toEqual([
      ['1', 192, 40.25],
      ['2', -519, 41],
    ]);
    act(() => map.click(-100, 42));
    fireEvent.click(saveButton());
    await settle();
    expect((native.named('db_add_route')[0].args.route as Route).points.map((p) => [p.lon, p.lat])).toEqual([
      [-168, 40.25],
      [-159, 41],
      [-100, 42],
    ]);
  });

  it.for<[string, Array<[number, number]>, number[]]>([
    // Across 180° on one copy.
    ['across 180°', [[175, 20], [185, 20], [190, 24]], [175, 185, 190]],
    // Zoomed out: on the copy west, the middle one and the copy east.
    ['on three copies', [[-200, 30], [150, 30], [210, 30]], [-200, 150, 210]],
  ])('draws the dashed line the short way %s, each marker where clicked on a copy of its vertex', async ([, clicks, markers], { native }) => {
    const { map } = await startPage(native);
    fireEvent.click(button('Draw route'));
    for (const [lng, lat] of clicks) act(() => map.click(lng, lat));
    expect(map.liveMarkers().map((m) => m.lngLat.lng)).toEqual(markers);
    const lons = dashedLine(map).map((c) => c[0]);
    expect(lons.slice(1).map((lon, i) => Math.abs(lon - lons[i]) < 180)).toEqual([true, true]);
    expect(lons.map((lon, i) => Math.abs(lon - markers[i]) % 360)).toEqual([0, 0, 0]);
  });

  it('opens a stored route across 180° with its markers on the line and the line the short way', async ({ native }) => {
    library(native, [], [{ id: 4, name: 'Aleutians', points: [pt(20, 175), pt(21, 178), pt(24, -170)] }]);
    native.on('db_update_route', () => null);
    const { map } = await startPage(native);
    fireEvent.click(screen.getByText('Routes (1)'));
    fireEvent.click(screen.getByTitle('Edit route'));
    const line = () => dashedLine(map);
    const shown = () => map.liveMarkers().map((m) => m.lngLat.lng);
    expect(line()).toEqual([[175, 20], [178, 21], [190, 24]]);
    expect(shown()).toEqual([175, 178, 190]);
    // The first dragged east across 180°, a point added on the copy after: the other markers stay, the values stay wrapped.
    act(() => map.liveMarkers()[0].dragTo(182, 19));
    act(() => map.click(555, 18));
    expect(shown()).toEqual([182, 178, 190, 555]);
    expect(line()).toEqual([[-178, 19], [-182, 21], [-170, 24], [-165, 18]]);
    fireEvent.click(saveButton());
    await settle();
    expect((native.named('db_update_route')[0].args.route as Route).points.map((p) => p.lon)).toEqual([-178, 178, -170, -165]);
  });

  it('Escape pressed on the map after a click there ends the drawing', async ({ native }) => {
    const { map } = await startPage(native);
    fireEvent.click(button('Draw route'));
    act(() => map.click(-84, 30));
    // The click took the focus out of the editor, onto the map.
    fireEvent.keyDown(document.querySelector('.map-container')!, { key: 'Escape' });
    expect(routeEditor()).toBeNull();
    expect(button('Draw route').disabled).toBe(false);
    expect(map.features('wm-route-edit')).toEqual([]);
  });
});

describe('what each opening action closes', () => {
  type Seen = { pin: boolean; dialog: boolean; wptEditor: boolean; route: string | null };
  const seen = (): Seen => ({
    pin: !!screen.queryByText('Click map to place…'),
    dialog: !!pinDialog(),
    wptEditor: !!editor(),
    route: routeEditor()?.querySelector('strong')!.textContent ?? null,
  });

  async function everythingOpen(native: FakeNative) {
    library(native, [wpt(5, 'Camp')], [{ id: 4, name: 'r', points: [pt(1, 1), pt(2, 2)] }]);
    const page = await startPage(native);
    // Pin dialog open, pin mode on again, waypoint editor and a route draft.
    await dropPin(page.map);
    return page;
  }

  it.for<[string, (native: FakeNative) => void, object]>([
    [
      'toggling pin mode',
      () => fireEvent.click(button('Drop pin')),
      { pin: true, dialog: true, wptEditor: false, route: null },
    ],
    [
      'a new route',
      (native) => act(() => native.emit('menu', 'new-route')),
      { pin: false, dialog: true, wptEditor: false, route: 'New route' },
    ],
  ])('%s', async ([_label, action, expected], { native }) => {
    const { map } = await everythingOpen(native);
    act(() => map.click(-84, 30, { 'wm-points': [{ properties: { dataset: 'my-waypoints', wptId: 5 } }] }));
    expect(seen()).toEqual({ pin: false, dialog: true, wptEditor: true, route: null });
    action(native);
    expect(seen()).toEqual(expected);
  });

  it('editing a waypoint closes the route draft and leaves pin mode and the dialog', async ({ native }) => {
    await everythingOpen(native);
    fireEvent.click(button('Drop pin'));
    fireEvent.click(screen.getByText('Routes (1)'));
    fireEvent.click(screen.getByTitle('Edit route'));
    expect(seen()).toEqual({ pin: false, dialog: true, wptEditor: false, route: 'Edit route' });
    fireEvent.click(button('Drop pin'));
    expect(seen()).toEqual({ pin: true, dialog: true, wptEditor: false, route: null });
    fireEvent.click(screen.getByText('Routes (1)'));
    fireEvent.click(screen.getByTitle('Edit route'));
    fireEvent.click(screen.getByText('Waypoints (1)'));
    fireEvent.click(screen.getByTitle('Edit waypoint'));
    expect(seen()).toEqual({ pin: false, dialog: true, wptEditor: true, route: null });
  });

  it('a pin drop ends pin mode and leaves the editors', async ({ native }) => {
    const { map } = await everythingOpen(native);
    act(() => map.click(-84, 30, { 'wm-points': [{ properties: { dataset: 'my-waypoints', wptId: 5 } }] }));
    fireEvent.click(button('Drop pin'));
    // Toggling closed the editor; open it again with pin mode on.
    fireEvent.click(screen.getByText('Waypoints (1)'));
    fireEvent.click(screen.getByTitle('Edit waypoint'));
    expect(seen()).toEqual({ pin: true, dialog: true, wptEditor: true, route: null });
    act(() => map.click(7, 8));
    expect(seen()).toEqual({ pin: false, dialog: true, wptEditor: true, route: null });
  });

  it('clearing My Routes closes the route editor; clearing My Waypoints leaves the waypoint editor open', async ({ native }) => {
    native.on('dialog:message', () => true);
    await everythingOpen(native);
    fireEvent.click(screen.getByText('Routes (1)'));
    fireEvent.click(screen.getByTitle('Edit route'));
    fireEvent.click(screen.getByText(/^Files/));
    fireEvent.click(screen.getAllByTitle('Remove from library')[1]);
    await settle();
    expect(seen().route).toBeNull();
    fireEvent.click(screen.getByText('Waypoints (1)'));
    fireEvent.click(screen.getByTitle('Edit waypoint'));
    fireEvent.click(screen.getByText(/^Files/));
    fireEvent.click(screen.getAllByTitle('Remove from library')[0]);
    await settle();
    expect(statusOf()).toEqual(['My Waypoints cleared', 'status-info']);
    expect(seen().wptEditor).toBe(true);
  });
});
