// One Escape closes one thing: the topmost of the sheet, the pin dialog, the
// waypoint editor, region selection, pin mode and the route drawing.
import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, vi } from 'vitest';
import type { Waypoint } from '../../src/types';
import type { FakeMap } from './fake-maplibre';
import { EMPTY_STATE, FakeNative } from './fake-native';
import { button, it, settle, startPage, statusOf } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

const camp: Waypoint = { id: 5, name: 'Camp', lat: 30, lon: -84, ele: null, sym: null, desc: null };
const DRAWING = 'Drawing route — click the map to add points';

// What is open, topmost first; the drawing as its number of points.
function openNow() {
  const open: string[] = [];
  if (screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })) open.push('sheet');
  if (document.querySelector('.pin-dialog:not(.wpt-editor)')) open.push('pin dialog');
  if (document.querySelector('.wpt-editor')) open.push('waypoint editor');
  if (screen.queryByText('Drag a rectangle on the map…')) open.push('region');
  if (screen.queryByText('Click map to place…')) open.push('pin mode');
  const route = document.querySelector('.route-editor');
  if (route) open.push(`drawing of ${route.querySelectorAll('.route-point').length}`);
  return open;
}

type Page = { map: FakeMap };
const menu = (native: FakeNative, id: string) => act(() => native.emit('menu', id));
const steps: Record<string, (native: FakeNative, p: Page) => void | Promise<void>> = {
  draw3: (native, { map }) => {
    menu(native, 'new-route');
    act(() => map.click(-84.1, 30));
    act(() => map.click(-84.2, 30.1));
    act(() => map.click(-84.3, 30));
  },
  sheet: (native) => menu(native, 'shortcuts'),
  region: async (native) => {
    menu(native, 'build-img');
    await settle();
    fireEvent.click(button('Select region'));
  },
  pinMode: (native) => menu(native, 'drop-pin'),
  pinDialog: async (native, { map }) => {
    menu(native, 'drop-pin');
    act(() => map.click(-100, 40));
    await settle();
  },
  editor: () => {
    fireEvent.click(screen.getByText('Waypoints (1)'));
    fireEvent.click(screen.getByTitle('Edit waypoint'));
  },
};

async function pageWith(native: FakeNative, ...opened: Array<keyof typeof steps>) {
  native.on('db_load_state', () => ({ ...EMPTY_STATE, my_waypoints: [camp] }));
  const page = await startPage(native);
  for (const step of opened) await steps[step](native, page);
  return page;
}

describe('Escape closes the topmost thing only', () => {
  it.for([
    ['the sheet over a drawing', ['draw3', 'sheet'], ['sheet', 'drawing of 3']],
    ['region selection over a drawing', ['draw3', 'region'], ['region', 'drawing of 3']],
    ['the pin dialog over a drawing', ['pinDialog', 'draw3'], ['pin dialog', 'drawing of 3']],
    ['the sheet, region selection and a drawing', ['draw3', 'region', 'sheet'], ['sheet', 'region', 'drawing of 3']],
    ['the sheet over pin mode', ['pinMode', 'sheet'], ['sheet', 'pin mode']],
    ['region selection over pin mode', ['pinMode', 'region'], ['region', 'pin mode']],
    ['the sheet over the waypoint editor', ['editor', 'sheet'], ['sheet', 'waypoint editor']],
    ['the pin dialog over the waypoint editor', ['pinDialog', 'editor'], ['pin dialog', 'waypoint editor']],
    ['the waypoint editor over pin mode', ['pinMode', 'editor'], ['waypoint editor', 'pin mode']],
  ] as const)('%s: one layer per key, topmost first', async ([, opened, layers], { native }) => {
    await pageWith(native, ...opened);
    expect(openNow()).toEqual(layers);
    for (let i = 1; i <= layers.length; i++) {
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(openNow()).toEqual(layers.slice(i));
    }
    // Nothing left: a further Escape changes nothing.
    const status = statusOf();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(statusOf()).toEqual(status);
  });

  it('pressed in the pin dialog\'s name field, closes that dialog and leaves the drawing', async ({ native }) => {
    await pageWith(native, 'pinDialog', 'draw3');
    fireEvent.keyDown(screen.getByPlaceholderText('Waypoint name'), { key: 'Escape' });
    expect(openNow()).toEqual(['drawing of 3']);
    expect(native.named('db_add_waypoint')).toEqual([]);
  });

  it('pressed in the waypoint editor, closes it and leaves pin mode', async ({ native }) => {
    await pageWith(native, 'pinMode', 'editor');
    fireEvent.keyDown(document.querySelector('.wpt-editor textarea')!, { key: 'Escape' });
    expect(openNow()).toEqual(['pin mode']);
    expect(native.named('db_update_waypoint')).toEqual([]);
  });

  // The pencil that opened an editor keeps the keys when the editor it opens
  // is already open (the same waypoint, another route): no field takes them.
  it.for([
    ['the waypoint editor, its pencil pressed again', 'Waypoints (1)', 'Edit waypoint', ['waypoint editor']],
    ['a route\'s draft, another route\'s pencil pressed', 'Routes (2)', 'Edit route', ['drawing of 2']],
  ] as const)('pressed on %s, closes that editor', async ([, tab, title, layers], { native }) => {
    const point = (lat: number) => ({ name: null, lat, lon: -84, ele: null, sym: null, desc: null });
    native.on('db_load_state', () => ({
      ...EMPTY_STATE,
      my_waypoints: [camp],
      my_routes: [
        { id: 1, name: 'East', points: [point(30), point(30.1)] },
        { id: 2, name: 'West', points: [point(31), point(31.1)] },
      ],
    }));
    await startPage(native);
    fireEvent.click(screen.getByText(tab));
    const pencils = screen.getAllByTitle(title);
    fireEvent.click(pencils[0]);
    const pencil = pencils[pencils.length - 1];
    pencil.focus();
    fireEvent.click(pencil);
    expect(openNow()).toEqual(layers);
    expect(document.activeElement).toBe(pencil);
    fireEvent.keyDown(pencil, { key: 'Escape' });
    expect(openNow()).toEqual([]);
  });

  it('held down, closes one thing and not one per repeat', async ({ native }) => {
    await pageWith(native, 'draw3', 'sheet');
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Escape', repeat: true });
    fireEvent.keyDown(window, { key: 'Escape', repeat: true });
    expect(openNow()).toEqual(['drawing of 3']);
  });

  it('the sheet closed by Escape leaves the drawing\'s prompt; ending region selection says "Cancelled"', async ({ native }) => {
    await pageWith(native, 'draw3', 'region', 'sheet');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(statusOf()).toEqual([DRAWING, 'status-info']);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(statusOf()).toEqual(['Cancelled', 'status-info']);
  });
});

describe('the drawing\'s prompt goes with the drawing', () => {
  const editorButton = (text: string) =>
    [...document.querySelectorAll('.route-editor button')].find((b) => b.textContent === text) as HTMLButtonElement;

  it.for([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' }), ['Cancelled', 'status-info']],
    ['Cancel', () => fireEvent.click(editorButton('Cancel')), ['Cancelled', 'status-info']],
    ['Save', () => fireEvent.click(editorButton('Save')), ['Saved route: Route 1', 'status-ok']],
    ['pin mode, which drops the drawing', (native: FakeNative) => menu(native, 'drop-pin'), ['Ready', 'status-info']],
    [
      'the waypoint editor, which drops the drawing',
      () => {
        fireEvent.click(screen.getByText('Waypoints (1)'));
        fireEvent.click(screen.getByTitle('Edit waypoint'));
      },
      ['Ready', 'status-info'],
    ],
  ] as const)('closed by %s', async ([, close, status], { native }) => {
    native.on('db_add_route', () => 7);
    await pageWith(native, 'draw3');
    expect(statusOf()).toEqual([DRAWING, 'status-info']);
    close(native);
    await settle();
    expect(openNow().filter((l) => l.startsWith('drawing'))).toEqual([]);
    expect(statusOf()).toEqual(status);
  });

  it('a word said while drawing stays when the drawing closes', async ({ native }) => {
    const page = await startPage(native);
    steps.draw3(native, page);
    menu(native, 'zoom-data');
    expect(statusOf()).toEqual(['No visible data to zoom to', 'status-info']);
    fireEvent.click(editorButton('Cancel'));
    await settle();
    expect(statusOf()).toEqual(['No visible data to zoom to', 'status-info']);
  });
});
