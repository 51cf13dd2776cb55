import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, vi } from 'vitest';
import type { Dataset, GarminDevice } from '../../src/types';
import { deferred, EMPTY_STATE, FakeNative } from './fake-native';
import { button, it, gps, settle, startPage, statusLine, statusOf } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

const device = (name: string): GarminDevice => ({ name, root: `/media/u/${name}`, gpx_dir: `/media/u/${name}/Garmin/GPX` });
const stored = (id: string, source: string, visible = true): Dataset => ({ id, color: '#8e44ad', visible, data: gps(source) });

const selects = () => [...document.querySelectorAll<HTMLSelectElement>('.device-bar select')];
const deviceSelect = () => selects()[0];
const datasetSelect = () => selects()[1];
const optionTexts = (s: HTMLSelectElement) => [...s.options].map((o) => [o.value, o.textContent]);
const barButtons = () =>
  [...document.querySelectorAll<HTMLButtonElement>('.device-bar button')].map((b) => [b.textContent, b.className, b.title, b.disabled]);

/** The next `detect_devices` answers come from this queue. */
function detections(native: FakeNative, ...answers: Array<GarminDevice[] | string>) {
  native.on('detect_devices', () => {
    const next = answers.shift();
    if (typeof next === 'string') throw next;
    return next ?? [];
  });
}

async function detect() {
  fireEvent.click(button('Detect Garmin devices'));
  await settle();
}

async function startWith(native: FakeNative, datasets: Dataset[] = []) {
  native.on('db_load_state', () => ({ ...EMPTY_STATE, datasets }));
  return startPage(native);
}

describe('device bar', () => {
  it('starts with nothing to choose: disabled selects, their empty texts, only detect and build enabled', async ({ native }) => {
    await startWith(native);
    expect(document.querySelector('.main-area > :last-child')?.className).toBe('device-bar');
    expect(selects().map((s) => [s.disabled, s.value, optionTexts(s)])).toEqual([
      [true, '', [['', 'No device detected']]],
      [true, '', [['', 'Nothing to deploy']]],
    ]);
    expect(barButtons()).toEqual([
      ['Detect Garmin devices', 'btn', '', false],
      ['Deploy to device', 'btn btn-primary', "Exports in Garmin-compatible GPX format to the device's Garmin/GPX folder", true],
      ['Install map…', 'btn', 'Copy a .img (vector map) or .kmz (Custom Map) onto the device', true],
      ['Build IMG…', 'btn', 'Build a custom Garmin IMG map from OpenStreetMap data', false],
    ]);
    expect(statusLine()).toEqual(['Ready', 'status-info', 'Ready']);
  });

  it('names both selects for assistive technology', async ({ native }) => {
    await startWith(native);
    expect(screen.getByRole('combobox', { name: 'Device' })).toBe(deviceSelect());
    expect(screen.getByRole('combobox', { name: 'Dataset to deploy' })).toBe(datasetSelect());
  });

  it('lists every dataset by source, the two collections and hidden ones included', async ({ native }) => {
    native.on('db_load_state', () => ({
      ...EMPTY_STATE,
      datasets: [stored('a', 'trail.kml'), stored('b', 'hidden.gpx', false)],
      my_waypoints: [{ id: 1, name: 'w', lat: 1, lon: 2, ele: null, sym: null, desc: null }],
    }));
    await startPage(native);
    expect(datasetSelect().disabled).toBe(false);
    expect(optionTexts(datasetSelect())).toEqual([
      ['', 'Select dataset…'],
      ['my-waypoints', 'My Waypoints'],
      ['a', 'trail.kml'],
      ['b', 'hidden.gpx'],
    ]);
  });
});

describe('detect', () => {
  const A = device('GARMIN');
  const B = device('ETREX');
  it.for([
    {
      found: [],
      status: 'No Garmin device found. Connect via USB (mass-storage/MTP mode) and retry.',
      disabled: true,
      options: [['', 'No device detected']],
      selected: '',
    },
    {
      found: [A],
      status: 'Found 1 device',
      disabled: false,
      options: [['', 'Select device…'], [A.root, 'GARMIN (/media/u/GARMIN)']],
      selected: A.root,
    },
    {
      found: [A, B],
      status: 'Found 2 devices',
      disabled: false,
      options: [['', 'Select device…'], [A.root, 'GARMIN (/media/u/GARMIN)'], [B.root, 'ETREX (/media/u/ETREX)']],
      selected: '',
    },
  ])('$status', async ({ disabled, found, options, selected, status }, { native }) => {
    detections(native, found);
    await startWith(native);
    await detect();
    expect(statusLine()).toEqual([status, 'status-info', status]);
    expect([deviceSelect().disabled, optionTexts(deviceSelect()), deviceSelect().value]).toEqual([disabled, options, selected]);
  });

  it('keeps the selection when two or none are found, also a root no longer found; deploy and install stay enabled', async ({ native }) => {
    detections(native, [A], [A, B], [B, device('OTHER')], []);
    await startWith(native, [stored('a', 'a.gpx')]);
    fireEvent.change(datasetSelect(), { target: { value: 'a' } });
    await detect();
    expect(deviceSelect().value).toBe(A.root);
    await detect();
    expect(deviceSelect().value).toBe(A.root);
    // A is gone: the select shows its first option, but A is still the selection.
    await detect();
    expect(deviceSelect().value).toBe('');
    expect(button('Deploy to device').disabled).toBe(false);
    expect(button('Install map…').disabled).toBe(false);
    native.on('export_gpx', () => '<gpx/>');
    native.on('deploy_to_device', ({ deviceRoot }) => {
      throw `refused ${deviceRoot}`;
    });
    fireEvent.click(button('Deploy to device'));
    await settle();
    expect(statusOf()).toEqual([`Deploy failed: refused ${A.root}`, 'status-error']);
    // None found: the device list empties, the selection stays.
    await detect();
    expect(deviceSelect().disabled).toBe(true);
    expect(button('Deploy to device').disabled).toBe(false);
  });

  it('a failed scan keeps the devices and reports it', async ({ native }) => {
    detections(native, [A, B], 'no access');
    await startWith(native);
    await detect();
    await detect();
    expect(statusOf()).toEqual(['Device scan failed: no access', 'status-error']);
    expect(optionTexts(deviceSelect())).toHaveLength(3);
  });

  it('is busy from the request to the answer: buttons disabled, a second detect from the menu does nothing', async ({ native }) => {
    const answer = deferred<GarminDevice[]>();
    native.on('detect_devices', () => answer.promise);
    await startWith(native);
    act(() => native.emit('menu', 'detect'));
    await settle();
    expect(button('Detect Garmin devices').disabled).toBe(true);
    expect(button('Importing…').disabled).toBe(true);
    act(() => native.emit('menu', 'detect'));
    await settle();
    expect(native.named('detect_devices')).toHaveLength(1);
    answer.resolve([A]);
    await settle();
    expect(button('Detect Garmin devices').disabled).toBe(false);
    expect(statusOf()).toEqual(['Found 1 device', 'status-info']);
  });
});

describe('deploy', () => {
  async function readyToDeploy(native: FakeNative, datasets: Dataset[], choose: string) {
    detections(native, [device('GARMIN')]);
    native.on('export_gpx', ({ data }) => `<gpx>${(data as { source: string }).source}</gpx>`);
    native.on('deploy_to_device', ({ filename }) => `/media/u/GARMIN/Garmin/GPX/${filename}.gpx`);
    await startWith(native, datasets);
    await detect();
    fireEvent.change(datasetSelect(), { target: { value: choose } });
    native.clear();
  }

  it.for([
    ['trail.kml', 'trail'],
    ['Trip.GPX', 'Trip'],
    ['a.b.gdb', 'a.b'],
    ['park.KMZ', 'park'],
    ['notes.txt', 'notes.txt'],
    ['trip.gpx.bak', 'trip.gpx.bak'],
  ])('deploys %s as the file name "%s", exporting first', async ([source, filename], { native }) => {
    await readyToDeploy(native, [stored('a', source)], 'a');
    fireEvent.click(button('Deploy to device'));
    await settle();
    expect(native.requests.map((r) => [r.name, r.args])).toEqual([
      ['export_gpx', { data: gps(source) }],
      ['deploy_to_device', { deviceRoot: '/media/u/GARMIN', filename, gpxContent: `<gpx>${source}</gpx>` }],
    ]);
    expect(statusLine()).toEqual([
      `Deployed → /media/u/GARMIN/Garmin/GPX/${filename}.gpx`,
      'status-ok',
      `Deployed → /media/u/GARMIN/Garmin/GPX/${filename}.gpx`,
    ]);
  });

  it('deploys a hidden dataset', async ({ native }) => {
    await readyToDeploy(native, [stored('v', 'shown.gpx'), stored('h', 'hidden.gpx', false)], 'h');
    fireEvent.click(button('Deploy to device'));
    await settle();
    expect(native.named('deploy_to_device')[0].args.filename).toBe('hidden');
  });

  it('a failed export is reported and nothing is deployed', async ({ native }) => {
    await readyToDeploy(native, [stored('a', 'a.gpx')], 'a');
    native.on('export_gpx', () => {
      throw 'bad data';
    });
    fireEvent.click(button('Deploy to device'));
    await settle();
    expect(native.lines()).toEqual(['export_gpx']);
    expect(statusOf()).toEqual(['Deploy failed: bad data', 'status-error']);
  });

  it.for([
    ['no dataset selected', ''],
    ['the selected dataset removed meanwhile', 'gone'],
  ])('from the menu with %s does nothing and shows nothing', async ([_label, choose], { native }) => {
    await readyToDeploy(native, [stored('a', 'a.gpx')], choose);
    const before = statusLine();
    act(() => native.emit('menu', 'deploy'));
    await settle();
    expect(native.lines()).toEqual([]);
    expect(statusLine()).toEqual(before);
  });

  it('without a device it does nothing, also from the menu', async ({ native }) => {
    await startWith(native, [stored('a', 'a.gpx')]);
    fireEvent.change(datasetSelect(), { target: { value: 'a' } });
    expect(button('Deploy to device').disabled).toBe(true);
    native.clear();
    act(() => native.emit('menu', 'deploy'));
    await settle();
    expect(native.lines()).toEqual([]);
  });

  it('is busy while it runs', async ({ native }) => {
    await readyToDeploy(native, [stored('a', 'a.gpx')], 'a');
    const answer = deferred<string>();
    native.on('deploy_to_device', () => answer.promise);
    act(() => native.emit('menu', 'deploy'));
    await settle();
    expect(barButtons().map(([text, , , disabled]) => [text, disabled])).toEqual([
      ['Detect Garmin devices', true],
      ['Deploy to device', true],
      ['Install map…', true],
      ['Build IMG…', false],
    ]);
    act(() => native.emit('menu', 'deploy'));
    await settle();
    answer.resolve('/x.gpx');
    await settle();
    expect(native.named('deploy_to_device')).toHaveLength(1);
    expect(button('Deploy to device').disabled).toBe(false);
  });
});

describe('install map', () => {
  async function withDevice(native: FakeNative) {
    detections(native, [device('GARMIN')]);
    await startWith(native);
    await detect();
    native.clear();
  }

  it('asks for one map file, shows the long-install status meanwhile, then where it went', async ({ native }) => {
    await withDevice(native);
    native.on('dialog:open', () => '/maps/area.img');
    const answer = deferred<string>();
    native.on('install_map_to_device', () => answer.promise);
    fireEvent.click(button('Install map…'));
    await settle();
    expect(native.named('dialog:open')[0].args).toEqual({
      title: 'Install map to device',
      multiple: false,
      filters: [{ name: 'Garmin maps', extensions: ['img', 'kmz'] }],
    });
    expect(native.named('install_map_to_device')[0].args).toEqual({ deviceRoot: '/media/u/GARMIN', mapPath: '/maps/area.img' });
    expect(statusOf()).toEqual(['Installing map… large files can take several minutes', 'status-info']);
    expect(button('Install map…').disabled).toBe(true);
    answer.resolve('/media/u/GARMIN/Garmin/area.img');
    await settle();
    expect(statusOf()).toEqual([
      'Map installed → /media/u/GARMIN/Garmin/area.img. Enable it on the device under Setup > Map.',
      'status-ok',
    ]);
  });

  it('reports a failure with its prefix', async ({ native }) => {
    await withDevice(native);
    native.on('dialog:open', () => '/maps/area.img');
    native.on('install_map_to_device', () => {
      throw 'already there';
    });
    act(() => native.emit('menu', 'install-map'));
    await settle();
    expect(statusOf()).toEqual(['Map install failed: already there', 'status-error']);
  });

  it('a cancelled dialog changes nothing', async ({ native }) => {
    await withDevice(native);
    native.on('dialog:open', () => null);
    fireEvent.click(button('Install map…'));
    await settle();
    expect(native.lines()).toEqual(['dialog:open']);
    expect(statusOf()).toEqual(['Found 1 device', 'status-info']);
  });

  it('without a device the menu item does nothing', async ({ native }) => {
    await startWith(native);
    native.clear();
    act(() => native.emit('menu', 'install-map'));
    await settle();
    expect(native.lines()).toEqual([]);
  });
});
