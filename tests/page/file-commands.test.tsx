import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { describe, expect, vi } from 'vitest';
import { exportChoice, exportFileName } from '../../src/files/use-file-commands';
import { runMenuCommand, type MenuHandlers } from '../../src/menu/menu-commands';
import type { Dataset } from '../../src/types';
import { FakeMap } from './fake-maplibre';
import { deferred, EMPTY_STATE, FakeNative } from './fake-native';
import { button, fileRows, it, gps, settle, startPage, statusLine, statusOf } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

/** `import_file` answers from this table; a missing path fails with the reader's kind of text. */
function files(native: FakeNative, table: Record<string, ReturnType<typeof gps>>) {
  native.on('import_file', ({ path }) => {
    const data = table[path as string];
    if (!data) throw `Cannot open ${path}: No such file or directory`;
    return data;
  });
}

function openAnswers(native: FakeNative, answer: unknown) {
  native.on('dialog:open', () => answer);
}

const fits = (map: FakeMap) => map.calls.filter((c) => c.name === 'fitBounds').map((c) => c.args[0]);

describe('import', () => {
  it('imports three files with the second unreadable: two datasets, fit to the third, the error form', async ({ native }) => {
    files(native, { '/d/a.gpx': gps('a.gpx'), '/d/c.kml': gps('c.kml', { waypoints: [{ name: 'c', lat: 5, lon: 6, ele: null, sym: null, desc: null }] }) });
    openAnswers(native, ['/d/a.gpx', '/d/b.gpx', '/d/c.kml']);
    const { map } = await startPage(native);
    native.clear();
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    expect(native.named('dialog:open')[0].args).toEqual({
      title: 'Import GPS data',
      multiple: true,
      filters: [{ name: 'GPS data', extensions: ['gpx', 'kml', 'kmz', 'gdb'] }],
    });
    expect(native.lines()).toEqual(['dialog:open', 'import_file', 'db_save_dataset', 'import_file', 'import_file', 'db_save_dataset']);
    expect(native.named('import_file').map((r) => r.args.path)).toEqual(['/d/a.gpx', '/d/b.gpx', '/d/c.kml']);
    const saves = native.named('db_save_dataset').map((r) => r.args);
    expect(saves.map((s) => [s.color, s.visible, (s.data as { source: string }).source])).toEqual([
      ['#e6553a', true, 'a.gpx'],
      ['#2e86de', true, 'c.kml'],
    ]);
    expect(saves[0].id).toMatch(/^\d+-[0-9a-z]{0,6}$/);
    expect(statusOf()).toEqual(['Imported 2, failed 1: Cannot open /d/b.gpx: No such file or directory', 'status-error']);
    expect(fileRows()).toEqual(['a.gpx', 'c.kml']);
    expect(fits(map)).toEqual([[[6, 5], [6, 5]]]);
    expect(map.features('wm-points').map((f) => f.properties.name)).toEqual(['a.gpx', 'c']);
  });

  it.for([
    [['/d/a.gpx'], 'Imported 1 file'],
    [['/d/a.gpx', '/d/b.gpx'], 'Imported 2 files'],
    ['/d/a.gpx', 'Imported 1 file'],
  ])('reports %j as "%s"', async ([answer, text], { native }) => {
    files(native, { '/d/a.gpx': gps('a.gpx'), '/d/b.gpx': gps('b.gpx') });
    openAnswers(native, answer);
    await startPage(native);
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    expect(statusOf()).toEqual([text, 'status-ok']);
  });

  it('a cancelled dialog changes nothing', async ({ native }) => {
    openAnswers(native, null);
    await startPage(native);
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    expect(native.named('import_file')).toHaveLength(0);
    expect(statusOf()).toEqual(['Ready', 'status-info']);
  });

  /** An import started from the menu whose file answers when the test says. */
  async function importRunning(native: FakeNative) {
    const answer = deferred<unknown>();
    native.on('import_file', () => answer.promise);
    openAnswers(native, ['/d/a.gpx']);
    await startPage(native);
    act(() => native.emit('menu', 'import'));
    await settle();
    return answer;
  }

  it('is busy while it runs: the button reads "Importing…" and the menu import does nothing', async ({ native }) => {
    const answer = await importRunning(native);
    expect(button('Importing…').disabled).toBe(true);
    act(() => native.emit('menu', 'import'));
    await settle();
    expect(native.named('dialog:open')).toHaveLength(1);
    answer.resolve(gps('a.gpx'));
    await settle();
    expect(button('Import (GPX · KML · KMZ · GDB)').disabled).toBe(false);
  });

  it('a menu import sent while the import ran does nothing, though the page was held up and it arrives after', async ({
    native,
  }) => {
    const answer = await importRunning(native);
    const pressed = Date.now() - 1;
    await act(async () => {
      answer.resolve(gps('a.gpx'));
      // The import has ended once its save has gone out.
      for (let i = 0; i < 1000 && native.named('db_save_dataset').length === 0; i++) await Promise.resolve();
      expect(native.named('db_save_dataset')).toHaveLength(1);
      // The page busy drawing the result; Ctrl+O pressed before the end arrives after.
      const end = Date.now() + 5;
      while (Date.now() < end);
      native.emit('menu', 'import', pressed);
    });
    await settle();
    expect(native.named('dialog:open')).toHaveLength(1);
    // Pressed after the end, it imports however long the page was held up.
    await act(async () => {
      const end = Date.now() + 400;
      while (Date.now() < end);
      native.emit('menu', 'import', Date.now() - 300);
    });
    await settle();
    expect(native.named('dialog:open')).toHaveLength(2);
  });

  it('a menu import right after an import, the page not held up, opens the dialog', async ({ native }) => {
    files(native, { '/d/a.gpx': gps('a.gpx') });
    openAnswers(native, ['/d/a.gpx']);
    await startPage(native);
    act(() => native.emit('menu', 'import'));
    await settle();
    expect(statusOf()).toEqual(['Imported 1 file', 'status-ok']);
    act(() => native.emit('menu', 'import'));
    await settle();
    expect(native.named('dialog:open')).toHaveLength(2);
  });

  it('selects the first new dataset only when none was selected', async ({ native }) => {
    files(native, { '/d/a.gpx': gps('a.gpx'), '/d/b.gpx': gps('b.gpx') });
    native.on('dialog:save', () => null);
    openAnswers(native, ['/d/a.gpx', '/d/b.gpx']);
    await startPage(native);
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    // The export proposes the selected dataset's name.
    act(() => native.emit('menu', 'export'));
    await settle();
    openAnswers(native, ['/d/b.gpx']);
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    act(() => native.emit('menu', 'export'));
    await settle();
    expect(native.named('dialog:save').map((r) => r.args.defaultPath)).toEqual(['a.gpx', 'a.gpx']);
  });

  it('warns when a save fails, replacing the status when the failure arrives', async ({ native }) => {
    const save = deferred<unknown>();
    files(native, { '/d/a.gpx': gps('a.gpx') });
    native.on('db_save_dataset', () => save.promise);
    openAnswers(native, ['/d/a.gpx']);
    await startPage(native);
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    expect(statusOf()).toEqual(['Imported 1 file', 'status-ok']);
    save.reject(new Error('disk full'));
    await settle();
    expect(statusOf()).toEqual(["Warning: couldn't save to the library — this import won't persist after quit", 'status-error']);
    expect(fileRows()).toEqual(['a.gpx']);
  });

  it('keeps the warning of a save that failed while the import went on; the next import reports again', async ({ native }) => {
    files(native, { '/d/big.gpx': gps('big.gpx'), '/d/small.gpx': gps('small.gpx'), '/d/next.gpx': gps('next.gpx') });
    // The large file's save is refused, the small one's stored.
    native.on('db_save_dataset', ({ data }) => {
      if ((data as { source: string }).source === 'big.gpx') throw 'database or disk is full';
      return null;
    });
    openAnswers(native, ['/d/big.gpx', '/d/small.gpx']);
    await startPage(native);
    native.clear();
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    // The refusal comes before the second file, as the native side serves them in order.
    expect(native.lines()).toEqual(['dialog:open', 'import_file', 'db_save_dataset', 'import_file', 'db_save_dataset']);
    expect(fileRows()).toEqual(['big.gpx', 'small.gpx']);
    expect(statusOf()).toEqual(["Warning: couldn't save to the library — this import won't persist after quit", 'status-error']);
    openAnswers(native, ['/d/next.gpx']);
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    expect(statusOf()).toEqual(['Imported 1 file', 'status-ok']);
  });
});

describe('import of a large file', () => {
  // Imports big.gpx as a large answer whose parts are held back; the save it asked for.
  async function importLargeWithPartsHeld(native: FakeNative) {
    files(native, { '/d/big.gpx': gps('big.gpx') });
    native.large('import_file');
    const parts = deferred<unknown>();
    native.partsHeld = parts.promise;
    openAnswers(native, ['/d/big.gpx']);
    await startPage(native);
    native.clear();
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    const [save] = native.named('db_save_dataset');
    return { parts, save };
  }

  it('saves the dataset from the answer the shell keeps, before the page has its data', async ({ native }) => {
    const { parts, save } = await importLargeWithPartsHeld(native);
    expect(save.args).toEqual({ id: save.args.id, color: '#e6553a', visible: true });
    expect(save.kept).toEqual({ data: 'answer-1' });
    expect(fileRows()).toEqual([]);
    parts.resolve(null);
    await settle();
    expect(native.lines().filter((l) => l !== 'part')).toEqual(['dialog:open', 'import_file', 'db_save_dataset']);
    expect(fileRows()).toEqual(['big.gpx']);
    expect(statusOf()).toEqual(['Imported 1 file', 'status-ok']);
    // The next import's colour follows, as ever.
    native.on('dialog:open', () => ['/d/big.gpx']);
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    expect(native.named('db_save_dataset').map((r) => r.args.color)).toEqual(['#e6553a', '#2e86de']);
  });

  it('removes the saved dataset again when its data cannot be read', async ({ native }) => {
    const { parts, save } = await importLargeWithPartsHeld(native);
    parts.reject(new Error('the page went away'));
    await settle();
    expect(native.named('db_remove_dataset').map((r) => r.args)).toEqual([{ id: save.args.id }]);
    expect(fileRows()).toEqual([]);
    expect(statusOf()[1]).toBe('status-error');
    expect(statusOf()[0]).toMatch(/^Imported 0, failed 1: The answer could not be read: /);
  });
});

describe('recent files', () => {
  const paths = Array.from({ length: 13 }, (_, i) => `/d/f${i}.gpx`);

  it('keeps twelve, newest first; a listed path moves to the top without a second entry', async ({ native }) => {
    files(native, Object.fromEntries(paths.map((p, i) => [p, gps(`f${i}.gpx`)])));
    await startPage(native);
    for (const p of paths) {
      openAnswers(native, [p]);
      fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
      await settle();
    }
    const stored = () => (JSON.parse(localStorage.getItem('wm-recent-files')!) as Array<{ path: string }>).map((r) => r.path);
    expect(stored()).toEqual(paths.slice(1).reverse());
    expect([...document.querySelectorAll('.recent-row')].map((r) => (r as HTMLElement).title)).toEqual(paths.slice(1).reverse());
    openAnswers(native, [paths[5]]);
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    expect(stored()).toEqual([paths[5], ...paths.slice(1).reverse().filter((p) => p !== paths[5])]);
    expect(JSON.parse(localStorage.getItem('wm-recent-files')!)[0]).toEqual({ path: paths[5], name: 'f5.gpx', format: 'gpx' });
  });

  it('reads the list at load; an unreadable one is empty', async ({ native }) => {
    localStorage.setItem('wm-recent-files', '[{"path":"/x/y.kmz","name":"y.kmz","format":"kmz"}]');
    await startPage(native);
    expect(screen.getByTitle('/x/y.kmz').textContent).toBe('KMZy.kmz');
    cleanup();
    localStorage.setItem('wm-recent-files', '{nope');
    await startPage(native);
    expect(document.querySelector('.recent-row')).toBeNull();
  });

  it('reports an already loaded name, and imports again once that dataset is removed', async ({ native }) => {
    localStorage.setItem('wm-recent-files', JSON.stringify([{ path: '/old/place/trip.gpx', name: 'trip.gpx', format: 'gpx' }]));
    native.on('db_load_state', () => ({
      ...EMPTY_STATE,
      datasets: [{ id: 'x', color: '#27ae60', visible: true, data: gps('trip.gpx') }],
    }));
    files(native, { '/old/place/trip.gpx': gps('trip.gpx') });
    native.on('dialog:message', () => true);
    await startPage(native);
    fireEvent.click(screen.getByTitle('/old/place/trip.gpx'));
    await settle();
    expect(statusOf()).toEqual(['trip.gpx is already loaded', 'status-info']);
    expect(native.named('import_file')).toHaveLength(0);
    fireEvent.click(screen.getByTitle('Remove from library'));
    await settle();
    fireEvent.click(screen.getByTitle('/old/place/trip.gpx'));
    await settle();
    expect(native.named('import_file')).toHaveLength(1);
    expect(statusOf()).toEqual(['Imported 1 file', 'status-ok']);
  });

  it('a vanished recent file gives the error form and keeps its place', async ({ native }) => {
    const list = [
      { path: '/a.gpx', name: 'a.gpx', format: 'gpx' },
      { path: '/gone.gpx', name: 'gone.gpx', format: 'gpx' },
    ];
    localStorage.setItem('wm-recent-files', JSON.stringify(list));
    files(native, {});
    await startPage(native);
    fireEvent.click(screen.getByTitle('/gone.gpx'));
    await settle();
    expect(statusOf()).toEqual(['Imported 0, failed 1: Cannot open /gone.gpx: No such file or directory', 'status-error']);
    expect(JSON.parse(localStorage.getItem('wm-recent-files')!)).toEqual(list);
    expect([...document.querySelectorAll('.recent-row')].map((r) => (r as HTMLElement).title)).toEqual(['/a.gpx', '/gone.gpx']);
  });
});

describe('while the library loads', () => {
  const trip = { ...EMPTY_STATE, datasets: [{ id: 'x', color: '#27ae60', visible: true, data: gps('trip.gpx') }] };
  const loadingLine = () => document.querySelector('.library-loading')?.textContent ?? null;
  const emptyHint = () => screen.queryByText(/^No data loaded/);

  function slowRestore(native: FakeNative) {
    const answer = deferred<unknown>();
    native.on('db_load_state', () => answer.promise);
    return answer;
  }

  it.for([
    ['a library with a dataset', trip, ['Library restored: 1 dataset', 'status-info'], false],
    ['an empty library', EMPTY_STATE, ['Ready', 'status-info'], true],
  ])('says it is loading, in the sidebar and the status, until %s is restored', async ([_label, state, status, hint], { native }) => {
    const restore = slowRestore(native);
    await startPage(native);
    expect(loadingLine()).toBe('Loading library…');
    expect(document.querySelector('.library-loading')!.getAttribute('role')).toBe('status');
    expect(emptyHint()).toBeNull();
    expect(statusOf()).toEqual(['Loading library…', 'status-info']);
    restore.resolve(state);
    await settle();
    expect(loadingLine()).toBeNull();
    expect(statusOf()).toEqual(status);
    expect(!!emptyHint()).toBe(hint);
  });

  it('a recent file clicked meanwhile waits for the library: a loaded name imports nothing', async ({ native }) => {
    localStorage.setItem('wm-recent-files', JSON.stringify([{ path: '/d/trip.gpx', name: 'trip.gpx', format: 'gpx' }]));
    files(native, { '/d/trip.gpx': gps('trip.gpx') });
    const restore = slowRestore(native);
    await startPage(native);
    fireEvent.click(screen.getByTitle('/d/trip.gpx'));
    await settle();
    expect(statusOf()).toEqual(['trip.gpx will open once the library has loaded', 'status-info']);
    restore.resolve(trip);
    await settle();
    expect(native.named('import_file')).toHaveLength(0);
    expect(native.named('db_save_dataset')).toHaveLength(0);
    expect(fileRows()).toEqual(['trip.gpx']);
    expect(statusOf()).toEqual(['trip.gpx is already loaded', 'status-info']);
  });

  it('a file not in the library is imported after it, once however often it was clicked', async ({ native }) => {
    localStorage.setItem('wm-recent-files', JSON.stringify([{ path: '/d/new.gpx', name: 'new.gpx', format: 'gpx' }]));
    files(native, { '/d/new.gpx': gps('new.gpx') });
    const restore = slowRestore(native);
    await startPage(native);
    fireEvent.click(screen.getByTitle('/d/new.gpx'));
    fireEvent.click(screen.getByTitle('/d/new.gpx'));
    await settle();
    expect(native.named('import_file')).toHaveLength(0);
    restore.resolve(trip);
    await settle();
    expect(native.named('import_file')).toHaveLength(1);
    expect(fileRows()).toEqual(['trip.gpx', 'new.gpx']);
    expect(statusOf()).toEqual(['new.gpx is already loaded', 'status-info']);
  });

  it('files picked in the import dialog meanwhile are imported after the restore', async ({ native }) => {
    files(native, { '/d/a.gpx': gps('a.gpx') });
    openAnswers(native, ['/d/a.gpx']);
    const restore = slowRestore(native);
    await startPage(native);
    act(() => native.emit('menu', 'import'));
    await settle();
    expect(native.named('dialog:open')).toHaveLength(1);
    expect(native.named('import_file')).toHaveLength(0);
    expect(button('Importing…').disabled).toBe(true);
    restore.resolve(trip);
    await settle();
    expect(fileRows()).toEqual(['trip.gpx', 'a.gpx']);
    expect(statusOf()).toEqual(['Imported 1 file', 'status-ok']);
  });

  // What the user did before the restore answered does not hide that it could not read everything.
  const damaged = { ...trip, unreadable: { datasets: 1, my_waypoints: 0, my_routes: 0 } };
  const damagedLine = ['Library restored: 1 dataset — 1 dataset could not be read', 'status-error'];
  it.for([
    ['a recent file already in the library', () => fireEvent.click(screen.getByTitle('/d/trip.gpx'))],
    ['a recent file not in it', () => fireEvent.click(screen.getByTitle('/d/new.gpx'))],
    ['a file picked in the import dialog', (native: FakeNative) => act(() => native.emit('menu', 'import'))],
  ] as const)('the report of unreadable rows stays over %s opened meanwhile', async ([_label, open], { native }) => {
    localStorage.setItem(
      'wm-recent-files',
      JSON.stringify([
        { path: '/d/trip.gpx', name: 'trip.gpx', format: 'gpx' },
        { path: '/d/new.gpx', name: 'new.gpx', format: 'gpx' },
      ]),
    );
    files(native, { '/d/trip.gpx': gps('trip.gpx'), '/d/new.gpx': gps('new.gpx') });
    openAnswers(native, ['/d/new.gpx']);
    const restore = slowRestore(native);
    await startPage(native);
    open(native);
    await settle();
    restore.resolve(damaged);
    await settle();
    expect(statusOf()).toEqual(damagedLine);
    // The user's next step says its own.
    fireEvent.click(screen.getByTitle('/d/trip.gpx'));
    await settle();
    expect(statusOf()).toEqual(['trip.gpx is already loaded', 'status-info']);
  });

  it("a failure said meanwhile stays over the restore's report", async ({ native }) => {
    native.on('db_add_route', () => {
      throw 'attempt to write a readonly database';
    });
    const restore = slowRestore(native);
    const { map } = await startPage(native);
    fireEvent.click(button('Draw route'));
    act(() => map.click(5, 5));
    act(() => map.click(6, 6));
    fireEvent.click([...document.querySelectorAll('.route-editor button')].find((b) => b.textContent === 'Save')!);
    await settle();
    const failed = ['Route save failed: attempt to write a readonly database', 'status-error'];
    expect(statusOf()).toEqual(failed);
    restore.resolve(trip);
    await settle();
    expect(fileRows()).toEqual(['trip.gpx']);
    expect(statusOf()).toEqual(failed);
  });

  it.for([['export'], ['zoom-data']])('the menu\'s %s says the library is still loading and does nothing', async ([id], { native }) => {
    native.on('dialog:save', () => null);
    const restore = slowRestore(native);
    const { map } = await startPage(native);
    map.calls.length = 0;
    act(() => native.emit('menu', id));
    await settle();
    expect(statusOf()).toEqual(['The library is still loading — try again when it is done', 'status-info']);
    expect(native.named('dialog:save')).toHaveLength(0);
    restore.resolve(trip);
    await settle();
    map.calls.length = 0;
    act(() => native.emit('menu', id));
    await settle();
    if (id === 'export') expect(native.named('dialog:save')[0].args.defaultPath).toBe('trip.gpx');
    else expect(fits(map)).toEqual([[[20, 10], [20, 10]]]);
  });
});

describe('export', () => {
  it('says there is nothing to export with an empty library', async ({ native }) => {
    await startPage(native);
    act(() => native.emit('menu', 'export'));
    await settle();
    expect(statusOf()).toEqual(['Nothing to export — import data first', 'status-info']);
    expect(native.named('dialog:save')).toHaveLength(0);
  });

  it('writes the chosen dataset and reports the path the command returns', async ({ native }) => {
    const data = gps('trip.KML');
    native.on('db_load_state', () => ({ ...EMPTY_STATE, datasets: [{ id: 'x', color: '#27ae60', visible: true, data }] }));
    native.on('dialog:save', () => '/out/trip');
    native.on('export_gpx_to_file', ({ path }) => `${path}.gpx`);
    await startPage(native);
    act(() => native.emit('menu', 'export'));
    await settle();
    expect(native.named('dialog:save')[0].args).toEqual({ title: 'Export GPX', defaultPath: 'trip.gpx', filters: [{ name: 'GPX', extensions: ['gpx'] }] });
    expect(native.named('export_gpx_to_file')[0].args).toEqual({ data, path: '/out/trip' });
    expect(statusOf()).toEqual(['Exported → /out/trip.gpx', 'status-ok']);
  });

  it('reports a failure after its prefix; a cancelled dialog reports nothing', async ({ native }) => {
    native.on('db_load_state', () => ({ ...EMPTY_STATE, my_waypoints: [{ id: 1, name: 'w', lat: 1, lon: 1, ele: null, sym: null, desc: null }] }));
    let answer: string | null = null;
    native.on('dialog:save', () => answer);
    native.on('export_gpx_to_file', ({ path }) => {
      throw `Cannot open ${path}: Permission denied`;
    });
    await startPage(native);
    act(() => native.emit('menu', 'export'));
    await settle();
    expect(statusOf()).toEqual(['Ready', 'status-info']);
    expect(native.named('dialog:save')[0].args.defaultPath).toBe('My Waypoints.gpx');
    answer = '/ro/x.gpx';
    act(() => native.emit('menu', 'export'));
    await settle();
    expect(statusOf()).toEqual(['Export failed: Cannot open /ro/x.gpx: Permission denied', 'status-error']);
  });

  it.each([
    ['trip.KML', 'trip.gpx'],
    ['a.b.gpx', 'a.b.gpx'],
    ['x.kmz', 'x.gpx'],
    ['route.GDB', 'route.gpx'],
    ['notes.txt', 'notes.txt.gpx'],
    ['My Waypoints', 'My Waypoints.gpx'],
    ['gpx', 'gpx.gpx'],
  ])('proposes %s as %s', (source, name) => {
    expect(exportFileName(source)).toBe(name);
  });

  it('chooses the selected dataset, else the first visible, else the first', () => {
    const d = (id: string, visible: boolean) => ({ id, visible }) as Dataset;
    const all = [d('a', false), d('b', true), d('c', true)];
    expect(exportChoice(all, 'c')?.id).toBe('c');
    expect(exportChoice(all, '')?.id).toBe('b');
    expect(exportChoice(all, 'gone')?.id).toBe('b');
    expect(exportChoice([d('a', false), d('z', false)], '')?.id).toBe('a');
    expect(exportChoice([], '')).toBeUndefined();
  });
});

describe('zoom', () => {
  const two = {
    ...EMPTY_STATE,
    datasets: [
      { id: 'a', color: '#27ae60', visible: true, data: gps('a.gpx') },
      { id: 'b', color: '#27ae60', visible: false, data: gps('b.gpx', { waypoints: [{ name: 'b', lat: -5, lon: -6, ele: null, sym: null, desc: null }] }) },
    ],
  };

  it('zooms to all visible data from the menu, again on every request', async ({ native }) => {
    native.on('db_load_state', () => two);
    const { map } = await startPage(native);
    map.calls.length = 0;
    act(() => native.emit('menu', 'zoom-data'));
    act(() => native.emit('menu', 'zoom-data'));
    expect(fits(map)).toEqual([
      [[20, 10], [20, 10]],
      [[20, 10], [20, 10]],
    ]);
  });

  it('says so when no data is visible', async ({ native }) => {
    native.on('db_load_state', () => ({ ...two, datasets: two.datasets.map((d) => ({ ...d, visible: false })) }));
    const { map } = await startPage(native);
    map.calls.length = 0;
    act(() => native.emit('menu', 'zoom-data'));
    expect(statusOf()).toEqual(['No visible data to zoom to', 'status-info']);
    expect(fits(map)).toEqual([]);
  });

  it('zooms to one dataset from its row, hidden or not', async ({ native }) => {
    native.on('db_load_state', () => two);
    const { map } = await startPage(native);
    map.calls.length = 0;
    fireEvent.click(screen.getAllByTitle('Zoom to extent')[1]);
    expect(fits(map)).toEqual([[[-6, -5], [-6, -5]]]);
  });
});

describe('menu', () => {
  const ids: Array<[string, keyof MenuHandlers, string?]> = [
    ['import', 'import'],
    ['export', 'export'],
    ['print', 'print'],
    ['build-img', 'buildImg'],
    ['install-map', 'installMap'],
    ['detect', 'detect'],
    ['deploy', 'deploy'],
    ['zoom-data', 'zoomData'],
    ['drop-pin', 'dropPin'],
    ['new-route', 'newRoute'],
    ['shortcuts', 'shortcuts'],
    ['basemap:osm', 'basemap', 'osm'],
    ['basemap:', 'basemap', ''],
  ];

  function handlers() {
    const h = {} as Record<keyof MenuHandlers, ReturnType<typeof vi.fn<(...args: unknown[]) => void>>>;
    for (const k of ['import', 'export', 'print', 'buildImg', 'installMap', 'detect', 'deploy', 'zoomData', 'dropPin', 'newRoute', 'shortcuts', 'basemap'] as const) h[k] = vi.fn<(...args: unknown[]) => void>();
    return h;
  }

  it.each(ids)('"%s" runs %s', (id, name, arg) => {
    const h = handlers();
    runMenuCommand(id, h);
    const called = Object.entries(h).filter(([, f]) => f.mock.calls.length).map(([k]) => k);
    expect(called).toEqual([name]);
    if (arg !== undefined) expect(h.basemap).toHaveBeenCalledWith(arg);
  });

  it.each([['zoom-in'], ['zoom-out'], ['ov:sma'], ['website'], ['Import'], ['toString'], [''], [7], [null]])('ignores %j', (id) => {
    const h = handlers();
    runMenuCommand(id, h);
    expect(Object.values(h).every((f) => f.mock.calls.length === 0)).toBe(true);
  });

  it('prints the page', async ({ native }) => {
    const print = vi.spyOn(window, 'print').mockImplementation(() => undefined);
    await startPage(native);
    act(() => native.emit('menu', 'print'));
    expect(print).toHaveBeenCalledTimes(1);
  });

  it('acts on the state of the moment the event arrives', async ({ native }) => {
    native.on('dialog:save', () => null);
    files(native, { '/d/late.gpx': gps('late.gpx') });
    openAnswers(native, ['/d/late.gpx']);
    await startPage(native);
    fireEvent.click(button('Import (GPX · KML · KMZ · GDB)'));
    await settle();
    act(() => native.emit('menu', 'export'));
    await settle();
    expect(native.named('dialog:save')[0].args.defaultPath).toBe('late.gpx');
  });
});

describe('Escape', () => {
  it('ends pin mode with "Cancelled"; with no mode on it does nothing', async ({ native }) => {
    await startPage(native);
    act(() => native.emit('menu', 'drop-pin'));
    expect(button('Click map to place…')).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(button('Drop pin')).toBeTruthy();
    expect(statusLine()).toEqual(['Cancelled', 'status-info', 'Cancelled']);
    act(() => native.emit('menu', 'zoom-data'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(statusOf()).toEqual(['No visible data to zoom to', 'status-info']);
  });
});

describe('one dialog at a time', () => {
  const trip = { ...EMPTY_STATE, datasets: [{ id: 'x', color: '#27ae60', visible: true, data: gps('trip.gpx') }] };
  const dialogs = (native: FakeNative) => native.requests.filter((r) => r.name.startsWith('dialog:')).map((r) => r.name);

  // Every dialog answers when the test says: open and save with nothing, a question with No.
  function heldDialogs(native: FakeNative) {
    const held: Array<() => void> = [];
    for (const [name, answer] of [['dialog:open', null], ['dialog:save', null], ['dialog:message', false]] as const)
      native.on(name, () => new Promise((resolve) => held.push(() => resolve(answer))));
    return async () => {
      held.splice(0).forEach((answer) => answer());
      await settle();
    };
  }

  async function pageWithADatasetAndADevice(native: FakeNative) {
    native.on('db_load_state', () => trip);
    native.on('detect_devices', () => [{ name: 'GARMIN', root: '/media/u/GARMIN', gpx_dir: '/media/u/GARMIN/Garmin/GPX' }]);
    await startPage(native);
    fireEvent.click(button('Detect Garmin devices'));
    await settle();
    native.clear();
  }

  const triggers: Record<string, (native: FakeNative) => void> = {
    import: (native) => act(() => native.emit('menu', 'import')),
    export: (native) => act(() => native.emit('menu', 'export')),
    'install-map': (native) => act(() => native.emit('menu', 'install-map')),
    remove: () => fireEvent.click(screen.getAllByTitle('Remove from library').slice(-1)[0]),
  };
  const asks: Record<string, string> = {
    import: 'dialog:open',
    export: 'dialog:save',
    'install-map': 'dialog:open',
    remove: 'dialog:message',
  };

  it.for([
    ['import', 'import'],
    ['export', 'export'],
    ['install-map', 'install-map'],
    ['import', 'export'],
    ['export', 'import'],
    ['install-map', 'import'],
    ['remove', 'import'],
    ['import', 'remove'],
  ])('%s, then %s while its dialog is open: one dialog; the next one opens once it is answered', async ([first, second], { native }) => {
    const answerAll = heldDialogs(native);
    await pageWithADatasetAndADevice(native);
    triggers[first](native);
    await settle();
    triggers[second](native);
    await settle();
    expect(dialogs(native)).toEqual([asks[first]]);
    await answerAll();
    expect(fileRows()).toEqual(['trip.gpx']);
    triggers[second](native);
    await settle();
    expect(dialogs(native)).toEqual([asks[first], asks[second]]);
    await answerAll();
  });

  it('two imports pressed before the first dialog answers store the file once', async ({ native }) => {
    files(native, { '/d/a.gpx': gps('a.gpx') });
    const picked = deferred<unknown>();
    native.on('dialog:open', () => picked.promise);
    await startPage(native);
    act(() => {
      native.emit('menu', 'import');
      native.emit('menu', 'import');
    });
    await settle();
    picked.resolve(['/d/a.gpx']);
    await settle();
    expect(native.named('dialog:open')).toHaveLength(1);
    expect(native.named('import_file')).toHaveLength(1);
    expect(native.named('db_save_dataset')).toHaveLength(1);
    expect(fileRows()).toEqual(['a.gpx']);
  });

  it('two imports while the library loads: one dialog, one import after the restore', async ({ native }) => {
    files(native, { '/d/a.gpx': gps('a.gpx') });
    const restore = deferred<unknown>();
    native.on('db_load_state', () => restore.promise);
    const picked = deferred<unknown>();
    native.on('dialog:open', () => picked.promise);
    await startPage(native);
    act(() => native.emit('menu', 'import'));
    await settle();
    act(() => native.emit('menu', 'import'));
    await settle();
    expect(native.named('dialog:open')).toHaveLength(1);
    picked.resolve(['/d/a.gpx']);
    restore.resolve(trip);
    await settle();
    expect(native.named('import_file')).toHaveLength(1);
    expect(fileRows()).toEqual(['trip.gpx', 'a.gpx']);
  });

  it('a dialog that fails lets the next one open', async ({ native }) => {
    let fail = true;
    native.on('dialog:open', () => {
      if (fail) throw 'the dialog could not be shown';
      return null;
    });
    await startPage(native);
    act(() => native.emit('menu', 'import'));
    await settle();
    fail = false;
    act(() => native.emit('menu', 'import'));
    await settle();
    expect(native.named('dialog:open')).toHaveLength(2);
  });
});
