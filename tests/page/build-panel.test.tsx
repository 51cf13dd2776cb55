import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, vi } from 'vitest';
import { buildReady, regionArea, regionLine, regionTooLarge } from '../../src/map-build/build-region';
import type { Bounds, BuildTools } from '../../src/types';
import { FakeMap } from './fake-maplibre';
import { deferred, FakeNative } from './fake-native';
import { button, it, settle, startPage, statusOf } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

const BOTH: BuildTools = { java: true, mkgmap: true, mkgmap_path: '/d/tools/mkgmap-r4924/mkgmap.jar' };
const panel = () => document.querySelector('.build-panel') as HTMLElement | null;
const marks = () => [...panel()!.querySelectorAll('.build-row > span')].map((e) => [e.textContent, e.className]);
const logLines = () => [...(panel()!.querySelector('.build-log')?.children ?? [])].map((e) => e.textContent);
const regionButton = () => panel()!.querySelectorAll('button')[1] as HTMLButtonElement;
const buildButton = () => screen.getByText(/^(Build IMG|Building…)$/) as HTMLButtonElement;
const nameField = () => screen.getByPlaceholderText('Map name') as HTMLInputElement;
const installBuilt = () => screen.queryByText('Install built map to device') as HTMLButtonElement | null;

async function openPanel(native: FakeNative, tools: BuildTools | string = BOTH) {
  native.on('check_build_tools', () => {
    if (typeof tools === 'string') throw tools;
    return tools;
  });
  const page = await startPage(native);
  fireEvent.click(button('Build IMG…'));
  await settle();
  return page;
}

/** Region selection on, then a real drag on the map stand-in. */
async function drag(map: FakeMap, from: [number, number], to: [number, number]) {
  fireEvent.click(regionButton());
  map.mouse('mousedown', ...from);
  map.mouse('mousemove', ...to);
  act(() => void map.mouse('mouseup', ...to));
  await settle();
}

describe('region measures', () => {
  it.each<[string, Bounds, string, boolean]>([
    ['exactly 2.0 builds', [[0, 0], [2, 1]], '0.000, 0.000 → 1.000, 2.000 (2.00 deg²)', false],
    ['2.01 is too large', [[0, 0], [2.01, 1]], '0.000, 0.000 → 1.000, 2.010 (2.01 deg² — too large, max 2.0)', true],
    ['latitude first, three decimals', [[-84.5, 30], [-84, 30.75]], '30.000, -84.500 → 30.750, -84.000 (0.38 deg²)', false],
    ['zero size', [[-84.5, 30.5], [-84.5, 30.5]], '30.500, -84.500 → 30.500, -84.500 (0.00 deg²)', false],
    ['just above 2.0 rounds to 2.00 yet is too large', [[0, 0], [2.001, 1]], '0.000, 0.000 → 1.000, 2.001 (2.00 deg² — too large, max 2.0)', true],
  ])('%s', (_label, region, line, tooLarge) => {
    expect(regionLine(region)).toBe(line);
    expect(regionTooLarge(region)).toBe(tooLarge);
  });

  it('has area 0 without a region', () => {
    expect(regionArea(null)).toBe(0);
    expect(regionTooLarge(null)).toBe(false);
  });

  const R: Bounds = [[0, 0], [1, 1]];
  it.each<[string, BuildTools | null, Bounds | null, boolean, boolean]>([
    ['all there', BOTH, R, false, true],
    ['tools unknown', null, R, false, false],
    ['no java', { ...BOTH, java: false }, R, false, false],
    ['no mkgmap', { ...BOTH, mkgmap: false, mkgmap_path: null }, R, false, false],
    ['no region', BOTH, null, false, false],
    ['too large', BOTH, [[0, 0], [2.01, 1]], false, false],
    ['building', BOTH, R, true, false],
  ])('ready: %s', (_label, tools, region, building, ready) => {
    expect(buildReady(tools, region, building)).toBe(ready);
  });
});

describe('showing the panel', () => {
  it('the device bar toggles it and checks the tools either way; the menu only shows it', async ({ native }) => {
    await openPanel(native);
    expect(panel()).not.toBeNull();
    expect(native.named('check_build_tools')).toHaveLength(1);
    fireEvent.click(button('Build IMG…'));
    await settle();
    expect(panel()).toBeNull();
    expect(native.named('check_build_tools')).toHaveLength(2);
    act(() => native.emit('menu', 'build-img'));
    await settle();
    expect(panel()).not.toBeNull();
    act(() => native.emit('menu', 'build-img'));
    await settle();
    expect(panel()).not.toBeNull();
    expect(native.named('check_build_tools')).toHaveLength(4);
    // It sits between the map and the device bar.
    expect([...document.querySelector('.main-area')!.children].map((e) => e.className)).toEqual([
      'map-wrap',
      'build-panel',
      'device-bar',
    ]);
  });

  it('hiding it through the device bar leaves region selection on; its close button ends it', async ({ native }) => {
    const { map } = await openPanel(native);
    fireEvent.click(regionButton());
    expect(map.dragPan.enabled).toBe(false);
    fireEvent.click(button('Build IMG…'));
    await settle();
    expect(map.dragPan.enabled).toBe(false);
    fireEvent.click(button('Build IMG…'));
    await settle();
    expect(regionButton().textContent).toBe('Drag a rectangle on the map…');
    const close = screen.getByTitle('Close');
    expect(close.textContent).toBe('×');
    expect(panel()!.querySelector('.build-header strong')!.textContent).toBe('Build Garmin IMG');
    fireEvent.click(close);
    expect(panel()).toBeNull();
    expect(map.dragPan.enabled).toBe(true);
  });

  it.for<[string, BuildTools | string, string[][], boolean]>([
    ['a failed check', 'no tools folder', [['✗ Java — apt install default-jre', 'bad'], ['✗ mkgmap', 'bad']], false],
    ['nothing there', { java: false, mkgmap: false, mkgmap_path: null }, [['✗ Java — apt install default-jre', 'bad'], ['✗ mkgmap', 'bad']], true],
    ['java only', { java: true, mkgmap: false, mkgmap_path: null }, [['✓ Java', 'ok'], ['✗ mkgmap', 'bad']], true],
    ['mkgmap only', { java: false, mkgmap: true, mkgmap_path: '/j' }, [['✗ Java — apt install default-jre', 'bad'], ['✓ mkgmap', 'ok']], false],
    ['both', BOTH, [['✓ Java', 'ok'], ['✓ mkgmap', 'ok']], false],
  ])('tools: %s', async ([_label, tools, expected, offersDownload], { native }) => {
    await openPanel(native, tools);
    expect(marks()).toEqual(expected);
    expect(screen.queryByText('Get mkgmap') !== null).toBe(offersDownload);
  });

  it('reads both tools as missing before the first check answers', async ({ native }) => {
    const answer = deferred<BuildTools>();
    native.on('check_build_tools', () => answer.promise);
    await startPage(native);
    fireEvent.click(button('Build IMG…'));
    await settle();
    expect(marks()).toEqual([['✗ Java — apt install default-jre', 'bad'], ['✗ mkgmap', 'bad']]);
    expect(screen.queryByText('Get mkgmap')).toBeNull();
    answer.resolve(BOTH);
    await settle();
    expect(marks()).toEqual([['✓ Java', 'ok'], ['✓ mkgmap', 'ok']]);
  });
});

describe('region', () => {
  it('walks the button through its three texts; a drag sets the line and ends selection', async ({ native }) => {
    const { map } = await openPanel(native);
    expect([regionButton().textContent, regionButton().className]).toEqual(['Select region', 'btn']);
    expect(panel()!.querySelector('.build-region')).toBeNull();
    expect(buildButton().disabled).toBe(true);
    fireEvent.click(regionButton());
    expect([regionButton().textContent, regionButton().className]).toEqual(['Drag a rectangle on the map…', 'btn btn-primary']);
    map.mouse('mousedown', -84, 30.75);
    act(() => void map.mouse('mouseup', -84.5, 30));
    await settle();
    expect([regionButton().textContent, regionButton().className]).toEqual(['Re-select region', 'btn']);
    expect(map.dragPan.enabled).toBe(true);
    const line = panel()!.querySelector('.build-region')!;
    expect([line.textContent, line.className]).toEqual(['30.000, -84.500 → 30.750, -84.000 (0.38 deg²)', 'build-region']);
    expect(buildButton().disabled).toBe(false);
  });

  it('an oversized rectangle shows the danger line and cannot be built', async ({ native }) => {
    const { map } = await openPanel(native);
    await drag(map, [0, 0], [2.01, 1]);
    const line = panel()!.querySelector('.build-region')!;
    expect([line.textContent, line.className]).toEqual(['0.000, 0.000 → 1.000, 2.010 (2.01 deg² — too large, max 2.0)', 'build-region bad']);
    expect(buildButton().disabled).toBe(true);
    await drag(map, [0, 0], [2, 1]);
    expect(buildButton().disabled).toBe(false);
  });

  it('stays while the panel is hidden; Escape ends selection with "Cancelled"', async ({ native }) => {
    const { map } = await openPanel(native);
    await drag(map, [1, 1], [1.5, 1.5]);
    fireEvent.click(screen.getByTitle('Close'));
    act(() => native.emit('menu', 'build-img'));
    await settle();
    expect(panel()!.querySelector('.build-region')!.textContent).toBe('1.000, 1.000 → 1.500, 1.500 (0.25 deg²)');
    expect(map.features('wm-region')).toHaveLength(1);
    fireEvent.click(regionButton());
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(regionButton().textContent).toBe('Re-select region');
    expect(statusOf()).toEqual(['Cancelled', 'status-info']);
  });
});

describe('build', () => {
  it('sends the region and the name as typed, empties the log, shows "Building…", then offers the install', async ({ native }) => {
    const { map } = await openPanel(native);
    await drag(map, [-84.5, 30], [-84.49, 30.01]);
    act(() => native.emit('build-log', 'old line'));
    fireEvent.change(nameField(), { target: { value: '' } });
    const answer = deferred<string>();
    native.on('build_img', () => answer.promise);
    fireEvent.click(buildButton());
    await settle();
    expect(native.named('build_img')[0].args).toEqual({ bbox: { west: -84.5, south: 30, east: -84.49, north: 30.01 }, name: '' });
    expect(panel()!.querySelector('.build-log')).toBeNull();
    expect([buildButton().textContent, buildButton().disabled, nameField().disabled, regionButton().disabled]).toEqual([
      'Building…',
      true,
      true,
      true,
    ]);
    // Lines show as they arrive, before the answer.
    act(() => native.emit('build-log', 'Downloading OSM data for -84.500,30.000 → -84.490,30.010 …'));
    expect(logLines()).toEqual(['Downloading OSM data for -84.500,30.000 → -84.490,30.010 …']);
    // The device bar does not wait for the build.
    expect(button('Detect Garmin devices').disabled).toBe(false);
    answer.resolve('/d/builds/region-1/region.img');
    await settle();
    expect([buildButton().textContent, buildButton().disabled, nameField().disabled]).toEqual(['Build IMG', false, false]);
    expect(installBuilt()).not.toBeNull();
    expect(statusOf()).toEqual(['Ready', 'status-info']);
  });

  it('starts with the name "My Region"', async ({ native }) => {
    const { map } = await openPanel(native);
    await drag(map, [0, 0], [0.1, 0.1]);
    expect(nameField().value).toBe('My Region');
    fireEvent.click(buildButton());
    await settle();
    expect(native.named('build_img')[0].args.name).toBe('My Region');
  });

  it('a zero-size rectangle is sent; the failure becomes a log line and leaves no install button', async ({ native }) => {
    const { map } = await openPanel(native);
    native.on('build_img', () => '/d/a.img');
    await drag(map, [0, 0], [0.1, 0.1]);
    fireEvent.click(buildButton());
    await settle();
    expect(installBuilt()).not.toBeNull();
    native.on('build_img', () => {
      throw 'Invalid region: select a rectangle on the map first';
    });
    await drag(map, [3, 3], [3, 3]);
    fireEvent.click(buildButton());
    await settle();
    expect(native.named('build_img')[1].args.bbox).toEqual({ west: 3, south: 3, east: 3, north: 3 });
    expect(logLines()).toEqual(['Build failed: Invalid region: select a rectangle on the map first']);
    expect(installBuilt()).toBeNull();
    expect(statusOf()).toEqual(['Ready', 'status-info']);
  });
});

describe('install of the built map', () => {
  async function built(native: FakeNative) {
    native.on('detect_devices', () => [{ name: 'GARMIN', root: '/media/u/GARMIN', gpx_dir: '/media/u/GARMIN/Garmin/GPX' }]);
    native.on('build_img', () => '/d/builds/My_Region-1/My_Region.img');
    const page = await openPanel(native);
    await drag(page.map, [0, 0], [0.1, 0.1]);
    fireEvent.click(buildButton());
    await settle();
    return page;
  }

  it('asks for a device first, then installs with its own log lines', async ({ native }) => {
    await built(native);
    expect([installBuilt()!.disabled, installBuilt()!.title, installBuilt()!.className]).toEqual([
      true,
      'Detect and select a device first',
      'btn btn-primary',
    ]);
    fireEvent.click(button('Detect Garmin devices'));
    await settle();
    expect([installBuilt()!.disabled, installBuilt()!.getAttribute('title')]).toEqual([false, '']);
    const answer = deferred<string>();
    native.on('install_map_to_device', () => answer.promise);
    fireEvent.click(installBuilt()!);
    await settle();
    expect(native.named('install_map_to_device')[0].args).toEqual({
      deviceRoot: '/media/u/GARMIN',
      mapPath: '/d/builds/My_Region-1/My_Region.img',
    });
    expect(logLines()).toEqual(['Installing map to device…']);
    expect(installBuilt()!.disabled).toBe(true);
    answer.resolve('/media/u/GARMIN/Garmin/My_Region.img');
    await settle();
    expect(logLines()).toEqual(['Installing map to device…', 'Installed → /media/u/GARMIN/Garmin/My_Region.img']);
    expect(statusOf()).toEqual(['Found 1 device', 'status-info']);
  });

  it('a failed install is a log line; the button stays until the next build starts', async ({ native }) => {
    await built(native);
    fireEvent.click(button('Detect Garmin devices'));
    await settle();
    native.on('install_map_to_device', () => {
      throw 'already exists';
    });
    fireEvent.click(installBuilt()!);
    await settle();
    expect(logLines()).toEqual(['Installing map to device…', 'Install failed: already exists']);
    expect(installBuilt()).not.toBeNull();
    const next = deferred<string>();
    native.on('build_img', () => next.promise);
    fireEvent.click(buildButton());
    await settle();
    expect(installBuilt()).toBeNull();
  });
});

describe('build log', () => {
  it('keeps the last 20 event lines; a page line makes 21 until the next event line', async ({ native }) => {
    const { map } = await openPanel(native);
    await drag(map, [0, 0], [0.1, 0.1]);
    const answer = deferred<string>();
    native.on('build_img', () => answer.promise);
    fireEvent.click(buildButton());
    await settle();
    act(() => {
      for (let i = 1; i <= 25; i++) native.emit('build-log', `line ${i}`);
    });
    const tail = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);
    expect(logLines()).toEqual(tail(6, 25));
    answer.reject('mkgmap failed:\nboom');
    await settle();
    expect(logLines()).toEqual([...tail(6, 25), 'mkgmap failed:\nboom'].map((l, i) => (i < 20 ? l : `Build failed: ${l}`)));
    expect(logLines()).toHaveLength(21);
    act(() => native.emit('build-log', 'line 26'));
    expect(logLines()).toEqual([...tail(8, 25), 'Build failed: mkgmap failed:\nboom', 'line 26']);
  });

  it('scrolls to the newest line as each arrives', async ({ native }) => {
    await openPanel(native);
    act(() => native.emit('build-log', 'first'));
    const log = panel()!.querySelector('.build-log') as HTMLElement;
    // The stand-in page has no layout: give the log a height of content and a scroll position.
    let height = 300;
    Object.defineProperty(log, 'scrollHeight', { get: () => height });
    Object.defineProperty(log, 'scrollTop', { value: 0, writable: true });
    act(() => native.emit('build-log', 'second'));
    expect(log.scrollTop).toBe(300);
    height = 340;
    act(() => native.emit('build-log', 'third'));
    expect(log.scrollTop).toBe(340);
  });

  it('gets mkgmap: busy meanwhile, tools checked again, the log not emptied; a failure is a log line', async ({ native }) => {
    await openPanel(native, { java: true, mkgmap: false, mkgmap_path: null });
    act(() => native.emit('build-log', 'earlier'));
    const download = deferred<string>();
    native.on('download_mkgmap', () => download.promise);
    fireEvent.click(button('Get mkgmap'));
    await settle();
    expect([button('Get mkgmap').disabled, nameField().disabled, buildButton().textContent]).toEqual([true, true, 'Building…']);
    act(() => native.emit('build-log', 'Downloading mkgmap…'));
    native.on('check_build_tools', () => BOTH);
    download.resolve('/d/tools/mkgmap-r4924/mkgmap.jar');
    await settle();
    expect(native.lines().filter((l) => l === 'download_mkgmap' || l === 'check_build_tools').slice(-2)).toEqual([
      'download_mkgmap',
      'check_build_tools',
    ]);
    expect(marks()).toEqual([['✓ Java', 'ok'], ['✓ mkgmap', 'ok']]);
    expect(screen.queryByText('Get mkgmap')).toBeNull();
    expect(logLines()).toEqual(['earlier', 'Downloading mkgmap…']);
    expect(buildButton().textContent).toBe('Build IMG');

    native.on('check_build_tools', () => ({ java: true, mkgmap: false, mkgmap_path: null }));
    act(() => native.emit('menu', 'build-img'));
    await settle();
    native.on('download_mkgmap', () => {
      throw 'Download failed: 404';
    });
    fireEvent.click(button('Get mkgmap'));
    await settle();
    expect(logLines()).toEqual(['earlier', 'Downloading mkgmap…', 'mkgmap download failed: Download failed: 404']);
    expect(button('Get mkgmap').disabled).toBe(false);
    expect(statusOf()).toEqual(['Ready', 'status-info']);
  });
});
