import { validateStyleMin } from '@maplibre/maplibre-gl-style-spec';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, vi } from 'vitest';
import MapView, { type MapViewProps } from '../../src/components/MapView';
import type { Dataset } from '../../src/types';
import { FakeMap, ScaleControl, NavigationControl } from './fake-maplibre';
import { FakeNative } from './fake-native';
import { it, mapViewProps } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

const TWELVE = [
  'ov:sma',
  'ov:mvum',
  'ov:blm',
  'ov:usfs_ownership',
  'ov:camps',
  'ov:fedcamps',
  'ov:radar',
  'ov:airspace',
  'ov:restrict',
  'ov:wpts',
  'ov:trks',
  'ov:rtes',
];

const dataset = (id: string, visible = true): Dataset => ({
  id,
  color: '#27ae60',
  visible,
  data: {
    source: `${id}.gpx`,
    format: 'gpx',
    waypoints: [{ name: 'W', lat: 30, lon: -84, ele: null, sym: null, desc: null }],
    tracks: [{ name: 'T', segments: [[{ lat: 30, lon: -84 }, { lat: 31, lon: -85 }]] }],
    routes: [{ name: 'R', points: [{ name: null, lat: 30, lon: -84, ele: null, sym: null, desc: null }, { name: null, lat: 32, lon: -86, ele: null, sym: null, desc: null }] }],
  },
});

async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

function renderMap(over: Partial<MapViewProps> = {}) {
  const p = mapViewProps(over);
  const view = render(<MapView {...p} />);
  const map = FakeMap.last();
  return { ...view, map, p, rerenderWith: (o: Partial<MapViewProps>) => view.rerender(<MapView {...p} {...o} />) };
}

function load(map: FakeMap) {
  act(() => map.fire('style.load'));
}

const overlaysButton = () => screen.getByTitle('Toggle trail & public-land overlays');

function marks(native: FakeNative, from: number) {
  return native.requests.slice(from).filter((r) => r.name === 'set_menu_checked').map((r) => [r.args.id, r.args.checked]);
}

describe('creating the map', () => {
  it('starts at the fixed view with every basemap in the style and one visible', () => {
    const { map } = renderMap({ basemap: 'osm' });
    expect(map.options).toMatchObject({
      center: [-84.28, 30.44],
      zoom: 7,
      attributionControl: { compact: true },
      canvasContextAttributes: { preserveDrawingBuffer: true },
      // The map view handles no key itself.
      keyboard: false,
    });
    expect(map.options.container).toBe(document.querySelector('.map-wrap > .map-container'));
    expect(map.options.style.version).toBe(8);
    expect(map.layerIds()).toEqual(['base-opentopo', 'base-usgs', 'base-osm', 'base-satellite']);
    expect(map.visibleBasemaps()).toEqual(['base-osm']);
    expect(map.sources.get('base-usgs')!.spec).toEqual({
      type: 'raster',
      tiles: ['https://basemap.nationalmap.gov/arcgis/rest/services/USGSTopo/MapServer/tile/{z}/{y}/{x}'],
      tileSize: 256,
      attribution: 'USGS The National Map',
      maxzoom: 16,
    });
    expect(map.sources.get('base-opentopo')!.spec).toMatchObject({ tiles: ['https://tile.opentopomap.org/{z}/{x}/{y}.png'], maxzoom: 17 });
    expect(map.sources.get('base-osm')!.spec).toMatchObject({ attribution: '© OpenStreetMap contributors', maxzoom: 19 });

    expect(map.controls[0].control).toBeInstanceOf(NavigationControl);
    expect(map.controls[0].position).toBe('top-right');
    expect(map.controls[1].control).toBeInstanceOf(ScaleControl);
    expect((map.controls[1].control as ScaleControl).options).toEqual({ unit: 'imperial' });
  });

  it('adds the data layers and hidden overlays at load, in drawing order', () => {
    const { map } = renderMap();
    load(map);
    expect(map.layerIds()).toEqual([
      'base-opentopo',
      'base-usgs',
      'base-osm',
      'base-satellite',
      'wm-lines-casing',
      'wm-lines',
      'ov-sma',
      'ov-mvum',
      'ov-blm',
      'ov-usfs_ownership',
      'wm-airspace-fill',
      'wm-airspace-line',
      'wm-restrict-fill',
      'wm-restrict-line',
      'wm-restrict-pt',
      'wm-camps',
      'wm-fedcamps',
      'wm-region-fill',
      'wm-region-line',
      'wm-points',
      'wm-route-edit',
    ]);
    expect(map.getLayer('wm-lines-casing')).toMatchObject({
      source: 'wm-lines',
      paint: { 'line-color': '#ffffff', 'line-width': 5, 'line-opacity': 0.6 },
      layout: { 'line-cap': 'round', 'line-join': 'round' },
    });
    expect(map.getLayer('wm-lines')!.paint).toEqual({ 'line-color': ['get', 'color'], 'line-width': 3 });
    expect(map.getLayer('wm-points')!.paint).toEqual({
      'circle-radius': 6,
      'circle-color': ['get', 'color'],
      'circle-stroke-width': 2,
      'circle-stroke-color': '#ffffff',
    });
    for (const id of ['sma', 'mvum', 'blm', 'usfs_ownership']) expect(map.visibility(`ov-${id}`)).toBe('none');
    expect(map.getLayer('ov-sma')!.paint).toEqual({ 'raster-opacity': 0.5 });
    expect(map.getLayer('ov-blm')!.paint).toEqual({ 'raster-opacity': 0.85 });
    expect(map.sources.get('ov-sma')!.spec).toMatchObject({ tileSize: 256, maxzoom: 14, attribution: 'BLM Surface Management Agency' });
    expect(map.sources.get('ov-mvum')!.spec).not.toHaveProperty('maxzoom');
    expect(map.features('wm-route-edit')).toEqual([]);
    expect(window.__wayfarrowMap).toBe(map);
  });

  it('builds a style, layers and filters that the map library accepts', async ({ native }) => {
    const { map } = renderMap();
    load(map);
    await flush();
    act(() => {
      native.emit('menu', 'ov:rtes');
      native.emit('menu', 'ov:wpts');
    });
    const sources = Object.fromEntries([...map.sources].map(([id, s]) => [id, s.spec]));
    const errors = validateStyleMin({ version: 8, sources, layers: map.layers } as never);
    expect(errors.map((e) => e.message)).toEqual([]);
    expect(map.getLayer('wm-points')!.filter).toEqual(['in', ['get', 'kind'], ['literal', []]]);
  });

  it('shows at load the datasets and basemap that arrived before it', () => {
    const { map, rerenderWith } = renderMap();
    rerenderWith({ datasets: [dataset('a')], basemap: 'satellite' });
    expect(map.features('wm-points')).toEqual([]);
    expect(map.visibleBasemaps()).toEqual(['base-usgs']);
    load(map);
    expect(map.features('wm-points')).toHaveLength(3);
    expect(map.features('wm-lines')).toHaveLength(2);
    expect(map.visibleBasemaps()).toEqual(['base-satellite']);
  });

  it('removes the map and its menu subscription when it goes away', async ({ native }) => {
    const { map, unmount } = renderMap();
    load(map);
    await flush();
    unmount();
    expect(map.removed).toBe(true);
    expect(window.__wayfarrowMap).toBeUndefined();
    expect(native.lines()).toContain('event:unlisten menu');
  });
});

describe('props', () => {
  it('replaces the data when the datasets change, leaving hidden ones out', () => {
    const { map, rerenderWith } = renderMap();
    load(map);
    rerenderWith({ datasets: [dataset('a'), dataset('b', false)] });
    expect(new Set(map.features('wm-points').map((f) => f.properties.dataset))).toEqual(new Set(['a']));
  });

  it('hands each source only the features of the datasets that changed', () => {
    const { map, rerenderWith } = renderMap();
    load(map);
    const a = dataset('a');
    const b = dataset('b');
    rerenderWith({ datasets: [a, b] });
    // What each source is handed from here on: the datasets of its features, a hand-off each.
    const handed = (id: string) => {
      const source = map.sources.get(id)!;
      const calls: string[][] = [];
      const list = (fs: Array<{ properties: Record<string, unknown> }>) => calls.push(fs.map((f) => String(f.properties.dataset)));
      vi.spyOn(source, 'setData').mockImplementation(function (this: unknown, data: unknown) {
        list((data as { features: [] }).features);
        source.data = data;
      });
      const update = source.updateData.bind(source);
      vi.spyOn(source, 'updateData').mockImplementation((diff, wait) => {
        list(diff.add ?? []);
        return update(diff, wait);
      });
      return () => calls.splice(0);
    };
    const points = handed('wm-points');
    const lines = handed('wm-lines');
    // A waypoint more in b: b's points alone; the lines stay.
    const more = { ...b, data: { ...b.data, waypoints: [...b.data.waypoints, { name: 'X', lat: 1, lon: 2, ele: null, sym: null, desc: null }] } };
    rerenderWith({ datasets: [a, more] });
    expect(points()).toEqual([['b', 'b', 'b']]);
    expect(lines()).toEqual([]);
    expect(map.features('wm-points').map((f) => [f.properties.dataset, f.properties.name])).toEqual([
      ['a', 'W'],
      ['a', ''],
      ['a', ''],
      ['b', 'W'],
      ['b', 'X'],
      ['b', ''],
      ['b', ''],
    ]);
    // A new list with the same contents: nothing to send.
    rerenderWith({ datasets: [{ ...a }, { ...more }] });
    expect([points(), lines()]).toEqual([[], []]);
    // A colour change reaches both sources with b's features; a track's points moved reach the lines.
    rerenderWith({ datasets: [a, { ...more, color: '#000000' }] });
    expect([points(), lines()]).toEqual([[['b', 'b', 'b', 'b']], [['b', 'b']]]);
    const moved = { ...more, color: '#000000', data: { ...more.data, tracks: [{ name: 'T', segments: [[{ lat: 30, lon: -84 }, { lat: 33, lon: -85 }]] }] } };
    rerenderWith({ datasets: [a, moved] });
    expect([points(), lines()]).toEqual([[], [['b']]]);
    expect(map.features('wm-lines').map((f) => (f as unknown as { geometry: { coordinates: unknown } }).geometry.coordinates)).toContainEqual([
      [-84, 30],
      [-85, 33],
    ]);
    // Hidden: both emptied of it, a's features left where they are.
    rerenderWith({ datasets: [a, { ...moved, visible: false }] });
    expect([points(), lines()]).toEqual([[[]], [[]]]);
    expect([map.features('wm-points'), map.features('wm-lines')].map((fs) => [...new Set(fs.map((f) => f.properties.dataset))])).toEqual([['a'], ['a']]);
    // Shown again, and a shown after it: b's features go again, a's only once more, drawn first still.
    rerenderWith({ datasets: [{ ...a, visible: false }, moved] });
    points();
    lines();
    rerenderWith({ datasets: [a, moved] });
    expect([points(), lines()]).toEqual([[['a', 'a', 'a']], [['a', 'a']]]);
    expect(map.features('wm-lines').map((f) => f.properties.dataset)).toEqual(['a', 'a', 'b', 'b']);
  });

  it('switches basemaps by visibility only; an unknown id hides all four', () => {
    const { map, rerenderWith } = renderMap();
    load(map);
    rerenderWith({ basemap: 'opentopo' });
    expect(map.visibleBasemaps()).toEqual(['base-opentopo']);
    rerenderWith({ basemap: 'nowhere' });
    expect(map.visibleBasemaps()).toEqual([]);
    expect(map.layerIds()).toHaveLength(21);
  });

  it('choosing a basemap only asks the application state', () => {
    const { map, p } = renderMap();
    load(map);
    const select = screen.getByTitle('Base map') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['Topo (OpenTopoMap)', 'USGS Topo', 'Streets (OSM)', 'Satellite (USGS)']);
    fireEvent.change(select, { target: { value: 'osm' } });
    expect(p.onBasemapChange).toHaveBeenCalledWith('osm');
    expect(map.visibleBasemaps()).toEqual(['base-usgs']);
    expect(select.value).toBe('usgs');
  });

  it('fits each new request, also before the load, and jumps under reduced motion', () => {
    const { map, rerenderWith } = renderMap();
    const box: [[number, number], [number, number]] = [
      [-84.28, 30.44],
      [-84.28, 30.44],
    ];
    rerenderWith({ fitTo: box });
    rerenderWith({ fitTo: [[-84.28, 30.44], [-84.28, 30.44]] });
    window.matchMedia = ((q: string) => ({ matches: q === '(prefers-reduced-motion: reduce)' })) as unknown as typeof window.matchMedia;
    rerenderWith({ fitTo: [[0, 0], [1, 1]] });
    expect(map.calls).toEqual([
      { name: 'fitBounds', args: [box, { padding: 60, maxZoom: 14, duration: 600 }] },
      { name: 'fitBounds', args: [box, { padding: 60, maxZoom: 14, duration: 600 }] },
      { name: 'fitBounds', args: [[[0, 0], [1, 1]], { padding: 60, maxZoom: 14, duration: 0 }] },
    ]);
  });
});

describe('control strip', () => {
  it('calls the pin and route callbacks and shows their modes', () => {
    const { p, rerenderWith } = renderMap();
    fireEvent.click(screen.getByText('Drop pin'));
    fireEvent.click(screen.getByText('Draw route'));
    expect(p.onTogglePinMode).toHaveBeenCalledTimes(1);
    expect(p.onNewRoute).toHaveBeenCalledTimes(1);
    rerenderWith({ pinMode: true, routeEditPoints: [] });
    const pin = screen.getByTitle('Drop a pin to create a named waypoint');
    const route = screen.getByTitle('Draw a new route by clicking points on the map') as HTMLButtonElement;
    expect([pin.textContent, pin.className]).toEqual(['Click map to place…', 'btn overlay-btn btn-primary']);
    expect([route.textContent, route.className, route.disabled]).toEqual(['Drawing route…', 'btn overlay-btn btn-primary', true]);
  });

  it('counts raster overlays and live layers on the Overlays button, not the data kinds', async ({ native }) => {
    const { map } = renderMap();
    load(map);
    await flush();
    expect(overlaysButton().textContent!.trim()).toBe('Overlays');
    act(() => {
      native.emit('menu', 'ov:sma');
      native.emit('menu', 'ov:usfs_ownership');
      native.emit('menu', 'ov:radar');
    });
    expect(overlaysButton().textContent).toBe('Overlays (3)');
    act(() => {
      for (const k of ['wpts', 'trks', 'rtes']) native.emit('menu', `ov:${k}`);
    });
    expect(overlaysButton().textContent).toBe('Overlays (3)');
    expect(map.visibility('ov-sma')).toBe('visible');
    expect(map.visibility('ov-usfs_ownership')).toBe('visible');
    expect(map.visibility('ov-mvum')).toBe('none');
  });

  it('closes the overlay menu on a press outside the strip only', () => {
    renderMap();
    fireEvent.click(overlaysButton());
    expect(document.querySelector('.overlay-menu')).not.toBeNull();
    expect(overlaysButton().className).toContain('btn-primary');
    fireEvent.mouseDown(screen.getByText('Waypoints'));
    fireEvent.mouseDown(screen.getByTitle('Base map'));
    expect(document.querySelector('.overlay-menu')).not.toBeNull();
    fireEvent.mouseDown(document.querySelector('.map-container')!);
    expect(document.querySelector('.overlay-menu')).toBeNull();
    fireEvent.click(overlaysButton());
    fireEvent.click(overlaysButton());
    expect(document.querySelector('.overlay-menu')).toBeNull();
  });

  it('shows the land-ownership legend and note only while that overlay is on', () => {
    renderMap();
    fireEvent.click(overlaysButton());
    const labels = [...document.querySelectorAll('.overlay-item')].map((l) => l.textContent);
    expect(labels).toEqual([
      'Land ownership (BLM · USFS · private)',
      'USFS MVUM (motorized roads & trails)',
      'BLM roads & trails',
      'National Forest boundaries',
      'Campgrounds (OSM · green = boondocking)',
      'Recreation.gov campgrounds',
      'Weather radar (live)',
      'Waypoints',
      'Tracks',
      'Routes',
      'FAA airspace (LAANC ceilings)',
      'Restricted airspace & TFRs',
    ]);
    expect([...document.querySelectorAll('.overlay-menu .section-label')].map((l) => l.textContent)).toEqual([
      'Live layers',
      'My data',
      'Drone',
    ]);
    expect(document.querySelector('.overlay-menu > .overlay-hint:last-child')!.textContent).toBe(
      'Right-click the map anywhere for weather & drone flight conditions · zoom in for detail · live layers load for the current view',
    );
    expect(document.querySelector('.sma-legend')).toBeNull();
    fireEvent.click(screen.getByLabelText('Land ownership (BLM · USFS · private)'));
    const legend = document.querySelector('.overlay-item + .sma-legend')!;
    const items = [...legend.querySelectorAll('.sma-item')];
    expect(items).toHaveLength(12);
    expect([items[0].textContent, (items[0].querySelector('.sma-swatch') as HTMLElement).style.background]).toEqual([
      'BLM',
      'rgb(254, 230, 121)',
    ]);
    expect(items[11].textContent).toBe('Alaska Native allotment');
    expect(legend.querySelector('.sma-note')!.textContent).toMatch(/^Uncolored land is private or unknown/);
    fireEvent.click(screen.getByLabelText('Land ownership (BLM · USFS · private)'));
    expect(document.querySelector('.sma-legend')).toBeNull();
  });
});

describe('layer flags', () => {
  it('subscribes to the menu, then sends the twelve marks at start', async ({ native }) => {
    renderMap();
    expect(native.lines()).toEqual(['event:listen menu', ...TWELVE.map((id) => `set_menu_checked ${id} ${id.match(/wpts|trks|rtes/) ? 'true' : 'false'}`)]);
  });

  it('sends all twelve marks after a check box change', ({ native }) => {
    const { map } = renderMap();
    load(map);
    fireEvent.click(overlaysButton());
    const from = native.requests.length;
    fireEvent.click(screen.getByLabelText('Tracks'));
    expect(marks(native, from)).toEqual(TWELVE.map((id) => [id, id === 'ov:wpts' || id === 'ov:rtes']));
  });

  it('filters data kinds: waypoints off keeps route points, routes off hides route lines and points', async ({ native }) => {
    const { map } = renderMap({ datasets: [dataset('a')] });
    load(map);
    await flush();
    act(() => native.emit('menu', 'ov:wpts'));
    expect(map.getLayer('wm-points')!.filter).toEqual(['in', ['get', 'kind'], ['literal', ['routepoint']]]);
    expect(map.getLayer('wm-lines')!.filter).toEqual(['in', ['get', 'kind'], ['literal', ['track', 'route']]]);
    act(() => {
      native.emit('menu', 'ov:wpts');
      native.emit('menu', 'ov:rtes');
    });
    for (const id of ['wm-lines', 'wm-lines-casing']) {
      expect(map.getLayer(id)!.filter).toEqual(['in', ['get', 'kind'], ['literal', ['track']]]);
    }
    expect(map.getLayer('wm-points')!.filter).toEqual(['in', ['get', 'kind'], ['literal', ['waypoint']]]);
    act(() => native.emit('menu', 'ov:trks'));
    expect(map.getLayer('wm-lines')!.filter).toEqual(['in', ['get', 'kind'], ['literal', []]]);
  });

  it('answers the View menu zoom items and ignores ids that are not its own', async ({ native }) => {
    const { map } = renderMap();
    await flush();
    const from = native.requests.length;
    act(() => {
      native.emit('menu', 'zoom-in');
      native.emit('menu', 'zoom-out');
      native.emit('menu', 'ov:Radar');
      native.emit('menu', 'basemap:osm');
      native.emit('menu', 'import');
    });
    expect(map.calls.map((c) => c.name)).toEqual(['zoomIn', 'zoomOut']);
    expect(native.requests.length).toBe(from);
    expect(overlaysButton().textContent!.trim()).toBe('Overlays');
  });
});
