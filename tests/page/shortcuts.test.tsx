import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, vi } from 'vitest';
import { IS_MAC, shortcutSections } from '../../src/menu/shortcut-table';
import { FakeNative } from './fake-native';
import { button, it, settle, startPage, statusOf } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

const ELSEWHERE = [
  ['Files & devices', [
    ['Ctrl+O', 'Import GPX / KML / KMZ / GDB'],
    ['Ctrl+E', 'Export GPX'],
    ['Ctrl+B', 'Build Garmin IMG'],
    ['Ctrl+R', 'Detect Garmin devices'],
    ['Ctrl+D', 'Deploy data to device'],
    ['Ctrl+P', 'Print map'],
  ]],
  ['Editing', [
    ['Ctrl+Shift+P', 'Drop pin (new waypoint)'],
    ['Ctrl+Shift+N', 'Draw new route'],
    ['Esc', 'Cancel pin drop / region select'],
  ]],
  ['View', [
    ['Ctrl+1 – Ctrl+4', 'Basemaps (Topo · USGS · Streets · Satellite)'],
    ['Ctrl+0', 'Zoom to all data'],
    ['Ctrl+= / Ctrl+-', 'Zoom in / out'],
    ['Ctrl+Shift+W', 'Toggle waypoints'],
    ['Ctrl+Shift+T', 'Toggle tracks'],
    ['Ctrl+Shift+R', 'Toggle routes'],
  ]],
  ['Overlays', [
    ['Alt+M', 'USFS MVUM (motorized roads & trails)'],
    ['Alt+B', 'BLM roads & trails'],
    ['Alt+F', 'National Forest boundaries'],
    ['Alt+C', 'Campgrounds (OSM)'],
    ['Alt+G', 'Recreation.gov campgrounds'],
    ['Alt+R', 'Weather radar'],
    ['Alt+A', 'FAA airspace (LAANC)'],
    ['Alt+T', 'Restricted airspace & TFRs'],
  ]],
  ['Map', [['Right-click', 'Weather + drone flight conditions at a point']]],
];

describe('shortcut table', () => {
  it('is this system\'s: not a Mac here', () => {
    expect(IS_MAC).toBe(false);
    expect(shortcutSections(false).map((s) => [s.title, s.rows])).toEqual(ELSEWHERE);
  });

  it.each([
    ['Ctrl+O', '⌘O'],
    ['Ctrl+Shift+P', '⇧⌘P'],
    ['Alt+M', '⌥M'],
    ['Ctrl+1 – Ctrl+4', '⌘1 – ⌘4'],
    ['Ctrl+= / Ctrl+-', '⌘= / ⌘-'],
    ['Esc', 'Esc'],
    ['Right-click', 'Right-click'],
  ])('%s reads %s on a Mac', (here, mac) => {
    const keys = (m: boolean) => shortcutSections(m).flatMap((s) => s.rows.map((r) => r[0]));
    expect(keys(true)[keys(false).indexOf(here)]).toBe(mac);
  });
});

describe('shortcuts sheet', () => {
  const sheet = () => screen.queryByRole('dialog', { name: 'Keyboard shortcuts' });

  async function openSheet(native: FakeNative) {
    const page = await startPage(native);
    act(() => native.emit('menu', 'shortcuts'));
    await settle();
    return page;
  }

  it('opens from the menu over the main area, focused on its close button, with the rows of this system', async ({ native }) => {
    await openSheet(native);
    const dialog = sheet()!;
    expect(dialog.className).toBe('shortcuts-panel');
    expect(dialog.parentElement!.className).toBe('shortcuts-scrim');
    expect(dialog.parentElement!.parentElement!.className).toBe('main-area');
    expect(dialog.querySelector('.build-header strong')!.textContent).toBe('Keyboard shortcuts');
    const close = dialog.querySelector('.build-header button') as HTMLButtonElement;
    expect([close.textContent, close.title]).toEqual(['×', 'Close']);
    expect(document.activeElement).toBe(close);
    const shown = [...dialog.querySelectorAll('.shortcuts-cols > .shortcuts-section')].map((s) => [
      s.querySelector('.section-label')!.textContent,
      [...s.querySelectorAll('.shortcut-row')].map((r) => [r.querySelector('kbd')!.textContent, r.lastElementChild!.textContent]),
    ]);
    expect(shown).toEqual(ELSEWHERE);
  });

  it.for<[string, () => void]>([
    ['the close button', () => fireEvent.click(screen.getByTitle('Close'))],
    ['the scrim', () => fireEvent.click(document.querySelector('.shortcuts-scrim')!)],
    ['Escape anywhere', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
  ])('closes with %s', async ([_label, close], { native }) => {
    await openSheet(native);
    close();
    expect(sheet()).toBeNull();
    expect(statusOf()).toEqual(['Ready', 'status-info']);
  });

  it('stays open on clicks inside it', async ({ native }) => {
    await openSheet(native);
    fireEvent.click(sheet()!.querySelector('.shortcut-row')!);
    expect(sheet()).not.toBeNull();
  });

  it('one Escape closes only the sheet; the next ends the pin mode under it', async ({ native }) => {
    await openSheet(native);
    act(() => native.emit('menu', 'drop-pin'));
    expect(button('Click map to place…')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(sheet()).toBeNull();
    expect(button('Click map to place…')).toBeTruthy();
    expect(statusOf()).toEqual(['Ready', 'status-info']);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(button('Drop pin')).toBeTruthy();
    expect(statusOf()).toEqual(['Cancelled', 'status-info']);
  });
});
