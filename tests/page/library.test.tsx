import { act, cleanup, renderHook } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { colorCycle, COLORS, newDatasetId } from '../../src/library/dataset-ids';
import type { Dataset, Route, Waypoint } from '../../src/types';
import { useDevices } from '../../src/devices/use-devices';
import { useEditing } from '../../src/editing/use-editing';
import { useLibrary } from '../../src/library/use-library';
import { useRemoval } from '../../src/library/use-removal';
import { useBusy, useStatus } from '../../src/common/use-status';
import { useLatest } from '../../src/bridge/subscribe';
import { useOneDialog } from '../../src/common/one-dialog';
import { deferred, EMPTY_STATE, FakeNative } from './fake-native';

// Each test gets a fake native side of its own and empty local storage, and ends unmounted.
const it = test.extend<{ native: FakeNative }>({
  native: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      localStorage.clear();
      await use(new FakeNative().install());
      cleanup();
    },
    { auto: true },
  ],
});

const wpt = (id: number | undefined, name: string): Waypoint => ({ id, name, lat: 1, lon: 2, ele: null, sym: null, desc: null });
const route = (id: number | undefined, name: string): Route => ({ id, name, points: [wpt(undefined, 'a'), wpt(undefined, 'b')] });
const dataset = (id: string, visible = true, source = `${id}.gpx`): Dataset => ({
  id,
  color: '#16a085',
  visible,
  data: { source, format: 'gpx', waypoints: [wpt(undefined, id)], tracks: [], routes: [] },
});

// The library wired to the state it reaches, as the application state wires it.
function useLibraryPage(fit: (b: unknown) => void, changeBasemap: (id: string) => void) {
  const status = useStatus();
  const busy = useBusy();
  const library = useLibrary({ setStatus: status.setStatus, statusMark: status.statusMark, setFitTo: fit, changeBasemap });
  const allDatasetsRef = useLatest(library.allDatasets);
  const oneDialog = useOneDialog();
  const devices = useDevices({ setStatus: status.setStatus, busyRef: busy.busyRef, setBusy: busy.setBusy, allDatasetsRef, oneDialog });
  const editing = useEditing(status.setStatus);
  const handleRemove = useRemoval(library, editing, devices.forgetDataset, status.setStatus, oneDialog);
  return { status, editing, devices, library: { ...library, handleRemove } };
}

function setup() {
  const fit = vi.fn();
  const changeBasemap = vi.fn();
  const hook = renderHook(() => useLibraryPage(fit, changeBasemap));
  return { ...hook, fit, changeBasemap, page: () => hook.result.current };
}

async function restoreWith(native: FakeNative, state: unknown) {
  native.on('db_load_state', () => state);
  const s = setup();
  await act(() => s.page().library.restore());
  return s;
}

const statusOf = (p: ReturnType<typeof useLibraryPage>) => [p.status.status, p.status.statusKind];

describe('restore', () => {
  it.for([
    ['an empty library leaves "Ready"', EMPTY_STATE, ['Ready', 'info']],
    ['two datasets, in the plural', { ...EMPTY_STATE, datasets: [dataset('a'), dataset('b', false)] }, ['Library restored: 2 datasets', 'info']],
    ['one dataset, in the singular', { ...EMPTY_STATE, datasets: [dataset('a')] }, ['Library restored: 1 dataset', 'info']],
    [
      'rows that could not be read, as an error',
      { ...EMPTY_STATE, datasets: [dataset('a'), dataset('b')], unreadable: { datasets: 1, my_waypoints: 2, my_routes: 0 } },
      ['Library restored: 2 datasets — 1 dataset and 2 saved waypoints could not be read', 'error'],
    ],
    [
      'unreadable rows of all three tables and no dataset',
      { ...EMPTY_STATE, unreadable: { datasets: 3, my_waypoints: 1, my_routes: 2 } },
      ['Library restored: 0 datasets — 3 datasets, 1 saved waypoint and 2 saved routes could not be read', 'error'],
    ],
    [
      'an unreadable count that is no count, as none',
      { ...EMPTY_STATE, datasets: [dataset('a')], unreadable: { datasets: -1, my_waypoints: 1.5, my_routes: '2' } },
      ['Library restored: 1 dataset', 'info'],
    ],
    ['an unreadable entry that is no object, as none', { ...EMPTY_STATE, unreadable: 'many' }, ['Ready', 'info']],
  ])('%s', async ([_label, state, expected], { native }) => {
    const { page } = await restoreWith(native, state);
    expect(statusOf(page())).toEqual(expected);
  });

  it('reports a failed load as an error and keeps an empty library', async ({ native }) => {
    native.on('db_load_state', () => {
      throw 'unable to open database file';
    });
    const { page, fit } = setup();
    await act(() => page().library.restore());
    expect(statusOf(page())).toEqual(['Library load failed: unable to open database file', 'error']);
    expect(page().library.allDatasets).toEqual([]);
    expect(fit).not.toHaveBeenCalled();
  });

  it('keeps stored order, colours and visibility and puts the two collections first', async ({ native }) => {
    const { page, fit, changeBasemap } = await restoreWith(native, {
      datasets: [dataset('b', false), dataset('a')],
      my_waypoints: [wpt(1, 'home')],
      my_routes: [route(2, 'loop')],
      prefs: { basemap: 'osm', other: 'x' },
    });
    const all = page().library.allDatasets;
    expect(all.map((d) => [d.id, d.color, d.visible])).toEqual([
      ['my-waypoints', '#e6553a', true],
      ['my-routes', '#2e86de', true],
      ['b', '#16a085', false],
      ['a', '#16a085', true],
    ]);
    expect(all[0].data).toEqual({ source: 'My Waypoints', format: 'user', waypoints: [wpt(1, 'home')], tracks: [], routes: [] });
    expect(all[1].data.routes).toEqual([route(2, 'loop')]);
    expect(fit).toHaveBeenCalledWith([
      [2, 1],
      [2, 1],
    ]);
    expect(changeBasemap).toHaveBeenCalledWith('osm');
  });

  it('keeps the map at its start view when no restored dataset has an extent', async ({ native }) => {
    const empty: Dataset = { ...dataset('e'), data: { ...dataset('e').data, waypoints: [] } };
    const { fit, changeBasemap } = await restoreWith(native, { ...EMPTY_STATE, datasets: [empty], prefs: { basemap: '' } });
    expect(fit).not.toHaveBeenCalled();
    expect(changeBasemap).not.toHaveBeenCalled();
  });

  it('keeps the combined list by identity while its inputs do not change', async ({ native }) => {
    const { page, rerender } = await restoreWith(native, { ...EMPTY_STATE, datasets: [dataset('a')] });
    const before = page().library.allDatasets;
    act(() => page().status.setStatus('something else'));
    rerender();
    expect(page().library.allDatasets).toBe(before);
    act(() => page().library.handleToggle('a'));
    expect(page().library.allDatasets).not.toBe(before);
  });
});

describe('visibility', () => {
  it('stores the new visibility of an imported dataset, never that of the collections', async ({ native }) => {
    const { page } = await restoreWith(native, { ...EMPTY_STATE, datasets: [dataset('a')], my_waypoints: [wpt(1, 'w')] });
    native.clear();
    act(() => page().library.handleToggle('a'));
    act(() => page().library.handleToggle('a'));
    act(() => page().library.handleToggle('my-waypoints'));
    expect(native.requests.map((r) => [r.name, r.args])).toEqual([
      ['db_set_dataset_visibility', { id: 'a', visible: false }],
      ['db_set_dataset_visibility', { id: 'a', visible: true }],
    ]);
    expect(page().library.allDatasets.map((d) => d.visible)).toEqual([false, true]);
  });

  it('shows My Waypoints again on the next start', async ({ native }) => {
    const state = { ...EMPTY_STATE, my_waypoints: [wpt(1, 'w')] };
    const first = await restoreWith(native, state);
    act(() => first.page().library.handleToggle('my-waypoints'));
    expect(first.page().library.allDatasets[0].visible).toBe(false);
    first.unmount();
    const second = await restoreWith(native, state);
    expect(second.page().library.allDatasets[0].visible).toBe(true);
  });

  it('ignores a failed visibility write', async ({ native }) => {
    native.on('db_set_dataset_visibility', () => {
      throw 'readonly database';
    });
    const { page } = await restoreWith(native, { ...EMPTY_STATE, datasets: [dataset('a')] });
    await act(async () => page().library.handleToggle('a'));
    expect(statusOf(page())).toEqual(['Library restored: 1 dataset', 'info']);
    expect(page().library.allDatasets[0].visible).toBe(false);
  });
});

describe('removal', () => {
  const library = {
    datasets: [dataset('trail', true, 'trail.kml'), dataset('other')],
    my_waypoints: [wpt(1, 'a'), wpt(2, 'b'), wpt(undefined, 'unsaved')],
    my_routes: [route(5, 'r1'), route(undefined, 'r2')],
    prefs: {},
  };

  function answer(native: FakeNative, yes: boolean) {
    native.on('dialog:message', () => yes);
  }

  const questions = (native: FakeNative) => native.named('dialog:message').map((r) => r.args);

  it.for([
    ['my-waypoints', 'Delete all 3 saved waypoints? This can\'t be undone.', 'Clear My Waypoints'],
    ['my-routes', 'Delete all 2 saved routes? This can\'t be undone.', 'Clear My Routes'],
    ['trail', 'Remove trail.kml from your library? The original file on disk is untouched.', 'Remove from library'],
    ['gone', 'Remove this file from your library? The original file on disk is untouched.', 'Remove from library'],
  ])('"No" to removing %s leaves everything as it was', async ([id, message, title], { native }) => {
    answer(native, false);
    const { page } = await restoreWith(native, library);
    act(() => page().devices.setSelectedDataset(id));
    const before = page().library.allDatasets;
    native.clear();
    await act(() => page().library.handleRemove(id));
    expect(questions(native)).toEqual([expect.objectContaining({ message, title, kind: 'warning' })]);
    expect(native.requests).toHaveLength(1);
    expect(page().library.allDatasets).toBe(before);
    expect(page().devices.selectedDataset).toBe(id);
  });

  it('uses the singular for one saved waypoint', async ({ native }) => {
    answer(native, false);
    const { page } = await restoreWith(native, { ...EMPTY_STATE, my_waypoints: [wpt(1, 'a')] });
    await act(() => page().library.handleRemove('my-waypoints'));
    expect(questions(native)[0].message).toBe("Delete all 1 saved waypoint? This can't be undone.");
  });

  it('clears My Waypoints and leaves an open waypoint editor open', async ({ native }) => {
    answer(native, true);
    const { page } = await restoreWith(native, library);
    act(() => page().editing.setEditingWpt(wpt(1, 'a')));
    native.clear();
    await act(() => page().library.handleRemove('my-waypoints'));
    expect(native.lines()).toEqual(['dialog:message', 'db_clear_waypoints']);
    expect(page().library.allDatasets.map((d) => d.id)).toEqual(['my-routes', 'trail', 'other']);
    expect(statusOf(page())).toEqual(['My Waypoints cleared', 'info']);
    expect(page().editing.editingWpt).not.toBeNull();
  });

  it('clears My Routes, deleting each stored route, and closes the route editor', async ({ native }) => {
    answer(native, true);
    const { page } = await restoreWith(native, library);
    act(() => page().editing.handleNewRoute());
    expect(page().editing.editingRoute).not.toBeNull();
    native.clear();
    await act(() => page().library.handleRemove('my-routes'));
    expect(native.requests.map((r) => [r.name, r.args])).toEqual([
      ['dialog:message', expect.anything()],
      ['db_delete_route', { id: 5 }],
    ]);
    expect(page().library.allDatasets.map((d) => d.id)).toEqual(['my-waypoints', 'trail', 'other']);
    expect(page().editing.editingRoute).toBeNull();
    expect(statusOf(page())).toEqual(['My Routes cleared', 'info']);
  });

  it('removes a dataset once the library has, clears its selection and keeps the status', async ({ native }) => {
    answer(native, true);
    const removal = deferred<unknown>();
    native.on('db_remove_dataset', () => removal.promise);
    const { page } = await restoreWith(native, library);
    act(() => page().devices.setSelectedDataset('trail'));
    native.clear();
    let done!: Promise<void>;
    act(() => {
      done = page().library.handleRemove('trail');
    });
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(native.requests.map((r) => [r.name, r.args.id])).toEqual([
      ['dialog:message', undefined],
      ['db_remove_dataset', 'trail'],
    ]);
    expect(page().library.datasets.map((d) => d.id)).toEqual(['trail', 'other']);
    removal.resolve(null);
    await act(() => done);
    expect(page().library.datasets.map((d) => d.id)).toEqual(['other']);
    expect(page().devices.selectedDataset).toBe('');
    expect(statusOf(page())).toEqual(['Library restored: 2 datasets', 'info']);
  });

  // What the library refuses to let go would come back at the next start.
  it.for([
    ['trail', 'db_remove_dataset', 'Remove failed: disk I/O error'],
    ['my-waypoints', 'db_clear_waypoints', 'Clear failed: disk I/O error'],
    ['my-routes', 'db_delete_route', 'Clear failed: 1 route not deleted: disk I/O error'],
  ])('keeps %s when %s fails, with its selection, and says so', async ([id, command, message], { native }) => {
    answer(native, true);
    native.on(command, () => {
      throw 'disk I/O error';
    });
    const { page } = await restoreWith(native, library);
    act(() => page().devices.setSelectedDataset(id));
    const before = page().library.allDatasets.map((d) => [d.id, d.data.waypoints.length + d.data.routes.length]);
    await act(() => page().library.handleRemove(id));
    expect(statusOf(page())).toEqual([message, 'error']);
    // The route without an id was never stored: it goes.
    const after = before.map(([d, n]) => [d, d === 'my-routes' && id === d ? 1 : n]);
    expect(page().library.allDatasets.map((d) => [d.id, d.data.waypoints.length + d.data.routes.length])).toEqual(after);
    expect(page().devices.selectedDataset).toBe(id);
  });

  it('leaves another selection alone', async ({ native }) => {
    answer(native, true);
    const { page } = await restoreWith(native, library);
    act(() => page().devices.setSelectedDataset('other'));
    await act(() => page().library.handleRemove('trail'));
    expect(page().devices.selectedDataset).toBe('other');
  });

  it('treats a failing question as "No"', async ({ native }) => {
    native.on('dialog:message', () => {
      throw 'no window';
    });
    const { page } = await restoreWith(native, library);
    await act(() => page().library.handleRemove('trail'));
    expect(page().library.datasets).toHaveLength(2);
  });
});

describe('dataset ids and colours', () => {
  it('makes ids of the time, a dash and up to six base-36 digits', () => {
    expect(newDatasetId(1700000000123, 0.5)).toBe('1700000000123-i');
    expect(newDatasetId(1700000000123, 0.123456789)).toMatch(/^1700000000123-[0-9a-z]{6}$/);
    expect(newDatasetId()).toMatch(/^\d+-[0-9a-z]{0,6}$/);
  });

  it('hands out the eight colours in turn from the first, wrapping after the eighth', () => {
    const next = colorCycle();
    const given = Array.from({ length: 10 }, next);
    expect(given).toEqual([...COLORS, COLORS[0], COLORS[1]]);
    expect(COLORS).toEqual(['#e6553a', '#2e86de', '#27ae60', '#8e44ad', '#f39c12', '#16a085', '#c0392b', '#2c3e50']);
  });

  it('starts the colours afresh with every page, whatever the restored datasets use', async ({ native }) => {
    const { page } = await restoreWith(native, { ...EMPTY_STATE, datasets: [{ ...dataset('a'), color: '#e6553a' }] });
    expect(page().library.nextColor()).toBe('#e6553a');
  });
});
