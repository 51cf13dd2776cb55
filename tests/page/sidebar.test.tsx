import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import Sidebar, { type SidebarProps } from '../../src/components/Sidebar';
import type { Dataset, GpsData, Route, Track, Waypoint } from '../../src/types';

afterEach(() => cleanup());

const wpt = (name: string | null, lat = 1, lon = 2, extra: Partial<Waypoint> = {}): Waypoint => ({
  name,
  lat,
  lon,
  ele: null,
  sym: null,
  desc: null,
  ...extra,
});
const data = (over: Partial<GpsData> = {}): GpsData => ({ source: 'f.gpx', format: 'gpx', waypoints: [], tracks: [], routes: [], ...over });
const ds = (id: string, over: Partial<GpsData> = {}, visible = true, color = '#27ae60'): Dataset => ({ id, color, visible, data: data({ source: `${id}.gpx`, ...over }) });

function props(over: Partial<SidebarProps> = {}): SidebarProps {
  return {
    datasets: [],
    recents: [],
    myWaypointsId: 'my-waypoints',
    myRoutesId: 'my-routes',
    busy: false,
    onImport: vi.fn(),
    onOpenRecent: vi.fn(),
    onToggle: vi.fn(),
    onZoom: vi.fn(),
    onRemove: vi.fn(),
    onFit: vi.fn(),
    onEditWaypoint: vi.fn(),
    onEditRoute: vi.fn(),
    onNewRoute: vi.fn(),
    ...over,
  };
}

function show(over: Partial<SidebarProps> = {}) {
  const p = props(over);
  const view = render(<Sidebar {...p} />);
  return { ...view, p, again: (o: Partial<SidebarProps>) => view.rerender(<Sidebar {...p} {...o} />) };
}

const tabLabels = () => [...document.querySelectorAll('.tab')].map((t) => [t.textContent, t.classList.contains('tab-active')]);
const rowsText = () => [...document.querySelectorAll('.data-table tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
const tab = (prefix: string) => fireEvent.click(screen.getByText((t, el) => el?.classList.contains('tab') === true && t.startsWith(prefix)));

describe('header, import button and tabs', () => {
  it('shows the header and the import button, which reads "Importing…" and is disabled while busy', () => {
    const { p, again } = show();
    const aside = document.querySelector('aside.sidebar')!;
    expect(aside.querySelector('.sidebar-header img.app-logo')!.getAttribute('alt')).toBe('');
    expect(aside.querySelector('.sidebar-header h1')!.textContent).toBe('Wayfarrow Maps');
    expect(aside.querySelector('.tagline')!.textContent).toBe('Plan trails · Build maps · Deploy to GPS');
    const button = screen.getByText('Import (GPX · KML · KMZ · GDB)') as HTMLButtonElement;
    expect(button.className).toBe('btn btn-primary');
    fireEvent.click(button);
    expect(p.onImport).toHaveBeenCalledTimes(1);
    again({ busy: true });
    const busy = screen.getByText('Importing…') as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
  });

  it('counts every dataset, but only the rows of visible ones; a hidden dataset stays in Files unchecked', () => {
    show({
      datasets: [
        ds('a', { waypoints: [wpt('x'), wpt('y')], tracks: [{ name: 't', segments: [] }], routes: [{ name: 'r', points: [] }] }),
        ds('b', { waypoints: [wpt('z')], routes: [{ name: 'q', points: [] }] }, false),
      ],
    });
    expect(tabLabels()).toEqual([
      ['Files (2)', true],
      ['Waypoints (2)', false],
      ['Routes (1)', false],
      ['Tracks (1)', false],
    ]);
    const boxes = [...document.querySelectorAll<HTMLInputElement>('.dataset-row input[type=checkbox]')];
    expect(boxes.map((b) => [b.checked, b.title])).toEqual([
      [true, 'Show/hide on map'],
      [false, 'Show/hide on map'],
    ]);
    tab('Routes');
    expect(tabLabels()[2]).toEqual(['Routes (1)', true]);
  });
});

describe('Files tab', () => {
  it('shows the hint without data', () => {
    show();
    expect(document.querySelector('.empty-hint')!.textContent).toBe(
      'No data loaded. Import GPX, KML, KMZ, or Garmin GDB files to see waypoints, tracks, and routes on the map.',
    );
  });

  it('shows a row per dataset with its dot, name block and remove button, raising the callbacks', () => {
    const { p } = show({
      datasets: [
        { ...ds('my-waypoints', { source: 'My Waypoints', format: 'user', waypoints: [wpt('a')] }), color: '#e6553a' },
        ds('t', { source: 'trail.kml', format: 'kml', waypoints: Array.from({ length: 12 }, () => wpt('w')), tracks: [{ name: null, segments: [] }] }),
        ds('e', { source: 'empty.gpx' }),
      ],
    });
    const rows = [...document.querySelectorAll('.dataset-list > .dataset-row')];
    expect(rows.map((r) => [r.querySelector('.dataset-name')!.textContent, r.querySelector('.dataset-meta')!.textContent])).toEqual([
      ['My Waypoints', 'USER · 1 wpts'],
      ['trail.kml', 'KML · 12 wpts · 1 trks'],
      ['empty.gpx', 'GPX · empty'],
    ]);
    expect((rows[0].querySelector('.color-dot') as HTMLElement).style.background).toBe('rgb(230, 85, 58)');
    const info = rows[1].querySelector('.dataset-info') as HTMLElement;
    expect(info.title).toBe('Zoom to extent');
    fireEvent.click(info);
    fireEvent.click(rows[1].querySelector('input')!);
    const remove = within(rows[1] as HTMLElement).getByTitle('Remove from library');
    expect([remove.textContent, remove.className]).toEqual(['×', 'btn-icon']);
    fireEvent.click(remove);
    expect([p.onZoom, p.onToggle, p.onRemove].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls)).toEqual([[['t']], [['t']], [['t']]]);
  });

  it('lists the recent files with their format and full path as title', () => {
    const { p } = show({
      recents: [
        { path: '/home/u/a/trip.gpx', name: 'trip.gpx', format: 'gpx' },
        { path: '/home/u/b.kmz', name: 'b.kmz', format: 'kmz' },
      ],
    });
    expect(document.querySelector('.section-label')!.textContent).toBe('Recent files');
    const rows = [...document.querySelectorAll('.recent-row')] as HTMLElement[];
    expect(rows.map((r) => [r.title, r.querySelector('.recent-format')!.textContent, r.querySelector('.recent-name')!.textContent])).toEqual([
      ['/home/u/a/trip.gpx', 'GPX', 'trip.gpx'],
      ['/home/u/b.kmz', 'KMZ', 'b.kmz'],
    ]);
    fireEvent.click(rows[1]);
    expect(p.onOpenRecent).toHaveBeenCalledWith('/home/u/b.kmz');
  });

  it('shows no recent section without recent files', () => {
    show({ datasets: [ds('a')] });
    expect(document.querySelector('.section-label')).toBeNull();
  });
});

describe('Waypoints tab', () => {
  it('shows the hint without a waypoint row', () => {
    show({ datasets: [ds('a', { waypoints: [wpt('hidden')] }, false)] });
    tab('Waypoints');
    expect(document.querySelector('.empty-hint')!.textContent).toBe(
      'No waypoints in visible files. Use “Drop pin” on the map (⇧⌘P) or import a file that contains waypoints.',
    );
    expect(document.querySelector('.data-table')).toBeNull();
  });

  it('sorts the waypoints of all visible files by name in the locale order, stably, unnamed first', () => {
    show({
      datasets: [
        ds('a', { waypoints: [wpt('beta', 1, 1, { desc: 'a1' }), wpt(null, 2, 2), wpt('Alpha', 3, 3), wpt('beta', 4, 4, { desc: 'a2' })] }),
        ds('b', { waypoints: [wpt('alpha', 5, 5), wpt('Über', 6, 6), wpt('zulu', 7, 7)] }, true, '#8e44ad'),
        ds('c', { waypoints: [wpt('hidden')] }, false),
      ],
    });
    tab('Waypoints');
    expect([...document.querySelectorAll('.data-table th')].map((th) => th.textContent)).toEqual(['', 'Name', 'Comment']);
    expect(rowsText()).toEqual([
      ['', '(unnamed)', ''],
      ['', 'alpha', ''],
      ['', 'Alpha', ''],
      ['', 'beta', 'a1'],
      ['', 'beta', 'a2'],
      ['', 'Über', ''],
      ['', 'zulu', ''],
    ]);
  });

  it('offers the edit button only for saved My Waypoints entries; the row fits to its point', () => {
    const { p } = show({
      datasets: [
        ds('my-waypoints', { waypoints: [wpt('saved', 30.123456, -84.987654, { id: 4, desc: 'hidden' }), wpt('unsaved', 1, 1, { desc: 'not stored' })] }),
        ds('imp', { waypoints: [wpt('imported', 2, 2, { id: 9, desc: 'from file' })] }),
      ],
    });
    tab('Waypoints');
    expect(rowsText()).toEqual([
      ['', 'imported', 'from file'],
      ['', 'saved', '✎'],
      ['', 'unsaved', 'not stored'],
    ]);
    const rows = [...document.querySelectorAll('.data-table tbody tr')] as HTMLElement[];
    expect(rows[1].title).toBe('30.12346, -84.98765');
    const edit = within(rows[1]).getByTitle('Edit waypoint');
    fireEvent.click(edit);
    expect(p.onEditWaypoint).toHaveBeenCalledWith(4);
    // Enter on the pencil presses it, and is not the row's too.
    fireEvent.keyDown(edit, { key: 'Enter' });
    expect(p.onFit).not.toHaveBeenCalled();
    fireEvent.keyDown(rows[1], { key: 'Enter' });
    expect(p.onFit).toHaveBeenCalledTimes(1);
    fireEvent.click(rows[1]);
    expect(p.onFit).toHaveBeenCalledWith([
      [-84.987654, 30.123456],
      [-84.987654, 30.123456],
    ]);
  });

  it('works the rows out only when the datasets list changes', () => {
    let reads = 0;
    const d = ds('a', { waypoints: [wpt('a')] });
    const counted: Dataset = {
      ...d,
      data: {
        ...d.data,
        get waypoints() {
          reads++;
          return d.data.waypoints;
        },
      },
    };
    const list = [counted];
    const { again } = show({ datasets: list });
    tab('Tracks');
    const before = reads;
    again({ datasets: list, busy: true });
    again({ datasets: list, busy: false, recents: [] });
    expect(reads).toBe(before);
    again({ datasets: [counted, ds('b')] });
    expect(reads).toBeGreaterThan(before);
  });
});

describe('Routes tab', () => {
  const pts = (...ll: Array<[number, number]>) => ll.map(([lat, lon]) => wpt(null, lat, lon));

  it('always shows "+ New route" (also while busy) and the table, under the hint when empty', () => {
    const { p } = show({ busy: true });
    tab('Routes');
    const button = screen.getByText('+ New route') as HTMLButtonElement;
    expect([button.disabled, button.className]).toEqual([false, 'btn new-route-btn']);
    fireEvent.click(button);
    expect(p.onNewRoute).toHaveBeenCalled();
    expect(document.querySelector('.empty-hint')!.textContent).toBe(
      'No routes yet. Click “+ New route”, then click points on the map to draw one.',
    );
    expect(document.querySelector('.empty-hint + .data-table')).not.toBeNull();
    const headers = [...document.querySelectorAll('.data-table th')];
    expect(headers.map((th) => [th.textContent, th.className])).toEqual([
      ['', ''],
      ['Name', ''],
      ['Length', 'cell-num'],
    ]);
  });

  it('shows lengths, the edit button for saved My Routes, and fits to the points', () => {
    const routes: Route[] = [
      { name: 'Equator', points: pts([0, 0], [0, 1]) },
      { name: null, points: pts([30, -84]) },
      { name: 'none', points: [] },
    ];
    const { p } = show({
      datasets: [ds('my-routes', { routes: [{ id: 7, name: 'mine', points: pts([1, 1], [2, 2]) }, { name: 'unsaved', points: [] }] }), ds('i', { routes })],
    });
    tab('Routes');
    expect(rowsText()).toEqual([
      ['', 'mine', '✎'],
      ['', 'unsaved', '0.0 mi'],
      ['', 'Equator', '69.1 mi'],
      ['', '(unnamed)', '0.0 mi'],
      ['', 'none', '0.0 mi'],
    ]);
    const rows = [...document.querySelectorAll('.data-table tbody tr')] as HTMLElement[];
    fireEvent.click(within(rows[0]).getByTitle('Edit route'));
    expect(p.onEditRoute).toHaveBeenCalledWith(7);
    expect(p.onFit).not.toHaveBeenCalled();
    fireEvent.click(rows[4]);
    expect(p.onFit).not.toHaveBeenCalled();
    fireEvent.click(rows[3]);
    fireEvent.click(rows[2]);
    expect((p.onFit as ReturnType<typeof vi.fn>).mock.calls).toEqual([
      [[[-84, 30], [-84, 30]]],
      [[[0, 0], [1, 0]]],
    ]);
  });
});

describe('Tracks tab', () => {
  it('shows the hint without tracks', () => {
    show();
    tab('Tracks');
    expect(document.querySelector('.empty-hint')!.textContent).toBe(
      'No tracks in visible files. Tracks come from imported GPX/KML/GDB files — recorded trails, not planned routes.',
    );
  });

  it('sums points and lengths over segments without the gap, and fits to all points', () => {
    const track: Track = {
      name: 'Two parts',
      segments: [
        [
          { lat: 0, lon: 0 },
          { lat: 0, lon: 1 },
        ],
        [
          { lat: 10, lon: 10 },
          { lat: 10, lon: 10 },
          { lat: 11, lon: 10 },
        ],
      ],
    };
    const { p } = show({ datasets: [ds('a', { tracks: [track, { name: null, segments: [] }] })] });
    tab('Tracks');
    expect([...document.querySelectorAll('.data-table th')].map((th) => th.textContent)).toEqual(['', 'Name', 'Points', 'Length']);
    expect(rowsText()).toEqual([
      ['', 'Two parts', '5', '138.2 mi'],
      ['', '(unnamed)', '0', '0.0 mi'],
    ]);
    const rows = [...document.querySelectorAll('.data-table tbody tr')] as HTMLElement[];
    fireEvent.click(rows[1]);
    fireEvent.click(rows[0]);
    expect((p.onFit as ReturnType<typeof vi.fn>).mock.calls).toEqual([[[[0, 0], [10, 11]]]]);
  });
});

describe('long tables', () => {
  const ROW = 25;
  const named = (n: number) => Array.from({ length: n }, (_, i) => wpt(`WP ${String(i).padStart(5, '0')}`, 30 + i * 1e-4, -85, { desc: `note ${i}` }));
  const spacers = () => [...document.querySelectorAll<HTMLElement>('.data-table tr.row-spacer td')].map((td) => parseFloat(td.style.height));
  const drawn = () => [...document.querySelectorAll('.data-table tbody tr:not(.row-spacer)')];

  // jsdom has no layout: the panel's view and the rows' place in it are given here.
  function viewOf(panel: HTMLElement, height: number) {
    Object.defineProperty(panel, 'clientHeight', { configurable: true, value: height });
    panel.getBoundingClientRect = () => ({ top: 100 }) as DOMRect;
    const body = panel.querySelector('tbody')!;
    // The rows start 30 px below the panel's top when it is not scrolled (the header above them).
    body.getBoundingClientRect = () => ({ top: 100 + 30 - panel.scrollTop }) as DOMRect;
  }
  function scrollTo(panel: HTMLElement, top: number) {
    panel.scrollTop = top;
    fireEvent.scroll(panel);
  }

  it('draws only the rows near the view, with spacers holding the full height, and follows the scroll', () => {
    const { p } = show({ datasets: [ds('my-waypoints', { waypoints: [...named(10_000), wpt('WP 09999 mine', 1, 2, { id: 77 })] })] });
    tab('Waypoints');
    expect(tabLabels()[1]).toEqual(['Waypoints (10001)', true]);
    const panel = document.querySelector<HTMLElement>('.panel-body')!;
    viewOf(panel, 500);
    scrollTo(panel, 0);
    let rows = drawn();
    expect(rows.length).toBeLessThan(200);
    expect(rows[0].querySelector('.cell-name')!.textContent).toBe('WP 00000');
    expect(spacers().length).toBe(1);
    expect(rows.length * ROW + spacers()[0]).toBe(10_001 * ROW);

    // Row 6000 at the top of the view.
    scrollTo(panel, 30 + 6000 * ROW);
    rows = drawn();
    const names = rows.map((r) => r.querySelector('.cell-name')!.textContent);
    const before = spacers()[0];
    expect(before % ROW).toBe(0);
    expect(names[0]).toBe(`WP ${String(before / ROW).padStart(5, '0')}`);
    expect(names).toContain('WP 06000');
    expect(names).toContain('WP 06019');
    expect(before + rows.length * ROW + spacers()[1]).toBe(10_001 * ROW);
    const row = rows[names.indexOf('WP 06000')] as HTMLElement;
    expect([row.title, [...row.querySelectorAll('td')].map((td) => td.textContent)]).toEqual(['30.60000, -85.00000', ['', 'WP 06000', 'note 6000']]);
    fireEvent.click(row);
    expect(p.onFit).toHaveBeenCalledWith([
      [-85, 30.6],
      [-85, 30.6],
    ]);

    // The end: the last rows and the saved waypoint's edit button, no spacer below.
    scrollTo(panel, 30 + 10_001 * ROW - 500);
    rows = drawn();
    expect(spacers().length).toBe(1);
    const last = rows[rows.length - 1] as HTMLElement;
    expect(last.querySelector('.cell-name')!.textContent).toBe('WP 09999 mine');
    fireEvent.click(within(last).getByTitle('Edit waypoint'));
    expect(p.onEditWaypoint).toHaveBeenCalledWith(77);
  });

  it('windows the routes and tracks tables too, and a shorter list after a change draws from its start', () => {
    const tracks: Track[] = Array.from({ length: 3000 }, (_, i) => ({ name: `T${i}`, segments: [[{ lat: 0, lon: 0 }, { lat: 0, lon: 1 }]] }));
    const routes: Route[] = Array.from({ length: 3000 }, (_, i) => ({ name: `R${i}`, points: [] }));
    const { again } = show({ datasets: [ds('a', { tracks, routes })] });
    tab('Tracks');
    let panel = document.querySelector<HTMLElement>('.panel-body')!;
    viewOf(panel, 400);
    scrollTo(panel, 30 + 2000 * ROW);
    expect(drawn().map((r) => r.querySelector('.cell-name')!.textContent)).toContain('T2005');
    expect(drawn()[0].querySelector('.cell-num')!.textContent).toBe('2');
    tab('Routes');
    panel = document.querySelector<HTMLElement>('.panel-body')!;
    viewOf(panel, 400);
    scrollTo(panel, 30 + 1000 * ROW);
    expect(drawn().map((r) => r.querySelector('.cell-name')!.textContent)).toContain('R1003');
    again({ datasets: [ds('a', { routes: routes.slice(0, 3) })] });
    expect(rowsText()).toEqual([
      ['', 'R0', '0.0 mi'],
      ['', 'R1', '0.0 mi'],
      ['', 'R2', '0.0 mi'],
    ]);
  });
});
