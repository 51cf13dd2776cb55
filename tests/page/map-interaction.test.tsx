import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import MapView, { type MapViewProps } from '../../src/components/MapView';
import { escapeHtml, linePopupHtml, pointPopupHtml } from '../../src/map/popup-content';
import { normaliseRegion, regionPolygon } from '../../src/map/region';
import { FakeMap } from './fake-maplibre';
import { FakeNative } from './fake-native';
import { mapViewProps } from './page-harness';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

beforeEach(() => {
  new FakeNative().install();
  FakeMap.instances = [];
  window.matchMedia = (() => ({ matches: false })) as unknown as typeof window.matchMedia;
});

afterEach(() => cleanup());

function renderMap(over: Partial<MapViewProps> = {}, loaded = true) {
  let p = mapViewProps(over);
  const view = render(<MapView {...p} />);
  const map = FakeMap.last();
  if (loaded) act(() => map.fire('style.load'));
  return {
    map,
    p,
    again: (o: Partial<MapViewProps>) => {
      p = { ...p, ...o };
      view.rerender(<MapView {...p} />);
    },
    unmount: view.unmount,
  };
}

const cursor = (map: FakeMap) => map.getCanvas().style.cursor;
const calls = (f: unknown) => (f as ReturnType<typeof vi.fn>).mock.calls;
const pts = (...ll: Array<[number, number]>) => ll.map(([lat, lon]) => ({ lat, lon }));

describe('the stand-in map', () => {
  it('refuses layer and source calls before the style has loaded, as the real one does', () => {
    const { map } = renderMap({}, false);
    expect(() => map.addLayer({ id: 'x', type: 'line' })).toThrow('Style is not done loading.');
    expect(() => map.addSource('x', { type: 'geojson' })).toThrow('Style is not done loading.');
    expect(() => map.setLayoutProperty('base-osm', 'visibility', 'none')).toThrow('Style is not done loading.');
    expect(map.getSource('base-osm')).toBeUndefined();
  });

  it('the map view makes no such call before the load, whatever props arrive', () => {
    const { again, map } = renderMap({}, false);
    again({ region: [[0, 0], [1, 1]], routeEditPoints: pts([1, 1], [2, 2]), editMarker: { lng: 1, lat: 1 }, basemap: 'osm' });
    expect(map.liveMarkers()).toEqual([]);
    act(() => map.fire('style.load'));
    expect(map.features('wm-region')).toHaveLength(1);
    expect(map.features('wm-route-edit')).toHaveLength(1);
    expect(map.liveMarkers()).toHaveLength(3);
    expect(map.visibleBasemaps()).toEqual(['base-osm']);
  });
});

describe('pin drop', () => {
  it('arms one click: crosshair, one pin per arming, nothing for a second click', () => {
    const { map, p, again } = renderMap();
    expect(cursor(map)).toBe('');
    again({ pinMode: true });
    expect(cursor(map)).toBe('crosshair');
    act(() => map.click(-100.5, 40.25));
    act(() => map.click(-101, 41));
    expect(calls(p.onPinDrop)).toEqual([[-100.5, 40.25]]);
    again({ pinMode: false });
    expect(cursor(map)).toBe('');
    expect(map.listenerCount('click')).toBe(0);
  });

  it('disarms when pin mode goes off without a click', () => {
    const { map, p, again } = renderMap({ pinMode: true });
    again({ pinMode: false });
    act(() => map.click(1, 2));
    expect(calls(p.onPinDrop)).toEqual([]);
  });

  it('a pin dropped onto a point also runs that point’s own click handling', () => {
    const { map, p } = renderMap({ pinMode: true });
    act(() => map.click(1, 2, { 'wm-points': [{ properties: { dataset: 'my-waypoints', wptId: 8, kind: 'waypoint' } }] }));
    expect(calls(p.onPinDrop)).toEqual([[1, 2]]);
    expect(calls(p.onEditWaypoint)).toEqual([[8]]);
  });
});

describe('positions on a repeated copy of the world', () => {
  // The map reports a click east of 180° (or west of -180°) as it is there.
  it.each([
    ['one copy east', 200.5, -159.5],
    ['two copies west', -640, 80],
    ['the antimeridian from the east', 540, 180],
    ['a value in range, kept exactly', -100.123456, -100.123456],
  ])('%s: pins, route points and region corners get longitude %s → %s', (_label, lng, wrapped) => {
    const { map, p, again } = renderMap({ pinMode: true });
    act(() => map.click(lng, 40));
    expect(calls(p.onPinDrop)).toEqual([[wrapped, 40]]);
    again({ pinMode: false, routeEditPoints: [] });
    act(() => map.click(lng, 41));
    expect(calls(p.onRouteAppend)).toEqual([[wrapped, 41]]);
    again({ routeEditPoints: null, selectMode: true });
    map.mouse('mousedown', lng, 30);
    map.mouse('mouseup', lng, 31);
    expect(calls(p.onRegionSelected)).toEqual([[[[wrapped, 30], [wrapped, 31]]]]);
  });

  it('a marker dropped on another copy reports the wrapped position', () => {
    const { map, p, again } = renderMap({ editMarker: { lng: 170, lat: 10 } });
    act(() => map.liveMarkers()[0].dragTo(190, 11));
    expect(calls(p.onEditMarkerMove)).toEqual([[-170, 11]]);
    again({ editMarker: null, routeEditPoints: pts([10, 170], [11, 175]) });
    act(() => map.liveMarkers()[1].dragTo(-185, 12));
    expect(calls(p.onRouteVertexMove)).toEqual([[1, 175, 12]]);
  });
});

describe('edit marker', () => {
  it('is made once, moved on every later position, reports a drop, and goes with the draft', () => {
    const { map, p, again } = renderMap();
    again({ editMarker: { lng: -84, lat: 30 } });
    const [marker] = map.liveMarkers();
    expect([marker.options.color, marker.options.draggable, marker.lngLat]).toEqual(['#e6553a', true, { lng: -84, lat: 30 }]);
    again({ editMarker: { lng: -85, lat: 31 } });
    again({ editMarker: { lng: -86, lat: 32 } });
    expect(map.markers).toEqual([marker]);
    expect(marker.lngLat).toEqual({ lng: -86, lat: 32 });
    marker.dragTo(-87, 33);
    expect(calls(p.onEditMarkerMove)).toEqual([[-87, 33]]);
    again({ editMarker: null });
    expect(marker.removed).toBe(true);
  });
});

describe('route drawing', () => {
  it('adds a point for each click while a draft exists, with a crosshair', () => {
    const { map, p, again } = renderMap({ routeEditPoints: [] });
    expect(cursor(map)).toBe('crosshair');
    act(() => map.click(1, 2));
    act(() => map.click(3, 4));
    expect(calls(p.onRouteAppend)).toEqual([
      [1, 2],
      [3, 4],
    ]);
    again({ routeEditPoints: null });
    act(() => map.click(5, 6));
    expect(calls(p.onRouteAppend)).toHaveLength(2);
    expect(cursor(map)).toBe('');
  });

  it('shows one numbered marker and no line for one point; two markers and a dashed line for two', () => {
    const { map, again } = renderMap({ routeEditPoints: pts([30, -84]) });
    expect(map.liveMarkers().map((m) => [m.element.className, m.element.textContent, m.options.draggable])).toEqual([['route-vertex', '1', true]]);
    expect(map.features('wm-route-edit')).toEqual([]);
    again({ routeEditPoints: pts([30, -84], [31, -85]) });
    expect(map.liveMarkers().map((m) => m.element.textContent)).toEqual(['1', '2']);
    expect(map.features('wm-route-edit')).toEqual([
      { type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates: [[-84, 30], [-85, 31]] } },
    ]);
    expect(map.layer('wm-route-edit')).toMatchObject({
      type: 'line',
      paint: { 'line-color': '#2e86de', 'line-width': 3, 'line-dasharray': [1.5, 1] },
      layout: { 'line-cap': 'round', 'line-join': 'round' },
    });
  });

  it('reports the dragged vertex by its index and rebuilds all markers for the new list', () => {
    const five = pts([1, 1], [2, 2], [3, 3], [4, 4], [5, 5]);
    const { map, p, again } = renderMap({ routeEditPoints: five });
    const first = map.liveMarkers();
    first[2].dragTo(30, 33);
    expect(calls(p.onRouteVertexMove)).toEqual([[2, 30, 33]]);
    again({ routeEditPoints: five.map((q, i) => (i === 2 ? { lat: 33, lon: 30 } : q)) });
    expect(first.every((m) => m.removed)).toBe(true);
    expect(map.liveMarkers().map((m) => m.lngLat)).toEqual([
      { lng: 1, lat: 1 },
      { lng: 2, lat: 2 },
      { lng: 30, lat: 33 },
      { lng: 4, lat: 4 },
      { lng: 5, lat: 5 },
    ]);
  });

  it('removes the markers and empties the line when the draft goes', () => {
    const { map, again } = renderMap({ routeEditPoints: pts([1, 1], [2, 2]) });
    again({ routeEditPoints: null });
    expect(map.liveMarkers()).toEqual([]);
    expect(map.features('wm-route-edit')).toEqual([]);
  });
});

describe('region', () => {
  it.each([
    ['south-west to north-east', [-85, 30], [-84, 31]],
    ['north-east to south-west', [-84, 31], [-85, 30]],
    ['north-west to south-east', [-85, 31], [-84, 30]],
  ])('drags %s into the same normalised rectangle', (_label, from, to) => {
    const { map, p } = renderMap({ selectMode: true });
    expect(map.dragPan.enabled).toBe(false);
    expect(cursor(map)).toBe('crosshair');
    expect(map.mouse('mousedown', from[0], from[1])).toBe(true);
    map.mouse('mousemove', (from[0] + to[0]) / 2, to[1]);
    expect(map.features('wm-region')).toHaveLength(1);
    map.mouse('mouseup', to[0], to[1]);
    expect(calls(p.onRegionSelected)).toEqual([[[[-85, 30], [-84, 31]]]]);
    expect(map.features('wm-region')[0]).toEqual(regionPolygon([[-85, 30], [-84, 31]]));
    // Moves after the release are no longer followed.
    map.mouse('mousemove', 0, 0);
    expect(map.features('wm-region')[0]).toEqual(regionPolygon([[-85, 30], [-84, 31]]));
  });

  it('a press and release at one spot reports a rectangle of zero size', () => {
    const { map, p } = renderMap({ selectMode: true });
    map.mouse('mousedown', -84.5, 30.5);
    map.mouse('mouseup', -84.5, 30.5);
    expect(calls(p.onRegionSelected)).toEqual([[[[-84.5, 30.5], [-84.5, 30.5]]]]);
  });

  it('gives the map its dragging back when selection ends', () => {
    const { map, p, again } = renderMap({ selectMode: true });
    again({ selectMode: false });
    expect(map.dragPan.enabled).toBe(true);
    expect(cursor(map)).toBe('');
    map.mouse('mousedown', 1, 1);
    map.mouse('mouseup', 2, 2);
    expect(calls(p.onRegionSelected)).toEqual([]);
  });

  it('shows the region prop, and nothing for null', () => {
    const { map, again } = renderMap();
    expect(map.layer('wm-region-fill')).toMatchObject({ type: 'fill', source: 'wm-region', paint: { 'fill-color': '#2e86de', 'fill-opacity': 0.12 } });
    expect(map.layer('wm-region-line')).toMatchObject({ type: 'line', paint: { 'line-color': '#2e86de', 'line-width': 2, 'line-dasharray': [2, 2] } });
    again({ region: [[-85, 30], [-84, 31]] });
    expect(map.features('wm-region')).toEqual([
      {
        type: 'Feature',
        properties: {},
        geometry: { type: 'Polygon', coordinates: [[[-85, 30], [-84, 30], [-84, 31], [-85, 31], [-85, 30]]] },
      },
    ]);
    again({ region: null });
    expect(map.features('wm-region')).toEqual([]);
  });

  it('normalises corners', () => {
    expect(normaliseRegion({ lng: 3, lat: -1 }, { lng: -2, lat: 4 })).toEqual([[-2, -1], [3, 4]]);
  });
});

describe('clicks on the user data', () => {
  const point = (properties: Record<string, unknown>) => ({ 'wm-points': [{ properties }] });
  const line = (properties: Record<string, unknown>) => ({ 'wm-lines': [{ properties }] });

  it.each([
    ['a saved waypoint opens its editor', point({ dataset: 'my-waypoints', wptId: 12, kind: 'waypoint' }), 'onEditWaypoint', 12],
    ['a saved waypoint id given as text', point({ dataset: 'my-waypoints', wptId: '12', kind: 'waypoint' }), 'onEditWaypoint', 12],
    ['a saved route opens its editor', line({ dataset: 'my-routes', rteId: 3, kind: 'route' }), 'onEditRoute', 3],
  ])('%s', (_label, under, callback, id) => {
    const { map, p } = renderMap();
    act(() => map.click(1, 2, under));
    expect(calls(p[callback as 'onEditWaypoint'])).toEqual([[id]]);
    expect(map.popups).toEqual([]);
  });

  it.each([
    ['an imported waypoint', point({ dataset: 'x', name: 'Spring', ele: 1234.5, kind: 'waypoint' }), '<strong>Spring</strong><br><small>ele: 1235 m</small>'],
    ['an unsaved My Waypoints entry', point({ dataset: 'my-waypoints', wptId: null, name: 'Lost', kind: 'waypoint' }), '<strong>Lost</strong>'],
    ['an empty id', point({ dataset: 'my-waypoints', wptId: '', name: '', kind: 'waypoint' }), '<strong>(unnamed)</strong>'],
    ['a route point', point({ dataset: 'x', name: 'R1', ele: -2.5, kind: 'routepoint' }), '<strong>R1</strong><br><small>ele: -3 m</small>'],
    ['a track', line({ dataset: 'x', name: 'Walk', kind: 'track' }), '<strong>Walk</strong><br><small>track</small>'],
    ['a route of another dataset', line({ dataset: 'x', rteId: 4, name: '', kind: 'route' }), '<strong>(unnamed)</strong><br><small>route</small>'],
  ])('%s opens its popup at the click', (_label, under, html) => {
    const { map, p } = renderMap();
    act(() => map.click(5, 6, under));
    expect(map.popups.map((q) => [q.html, q.lngLat, q.options])).toEqual([[html, { lng: 5, lat: 6 }, { closeButton: false }]]);
    expect(calls(p.onEditWaypoint)).toEqual([]);
    expect(calls(p.onEditRoute)).toEqual([]);
  });

  it('opens neither popup nor editor while a route is drawn; the click adds a point', () => {
    const { map, p } = renderMap({ routeEditPoints: [] });
    act(() => map.click(1, 2, point({ dataset: 'my-waypoints', wptId: 1 })));
    act(() => map.click(3, 4, line({ dataset: 'x', name: 'T', kind: 'track' })));
    expect(map.popups).toEqual([]);
    expect(calls(p.onEditWaypoint)).toEqual([]);
    expect(calls(p.onRouteAppend)).toEqual([
      [1, 2],
      [3, 4],
    ]);
  });

  it('shows a name with markup as text', () => {
    const { map } = renderMap();
    act(() => map.click(1, 2, point({ dataset: 'x', name: 'a<b', kind: 'waypoint' })));
    const popup = map.popups[0];
    expect(popup.html).toBe('<strong>a&lt;b</strong>');
    expect(popup.element.textContent).toBe('a<b');
    expect(popup.element.querySelectorAll('*')).toHaveLength(1);
  });

  it('sets the pointer over points and lines and the default on leaving', () => {
    const { map } = renderMap();
    for (const layer of ['wm-points', 'wm-lines']) {
      map.fire(`mouseenter:${layer}`);
      expect(cursor(map)).toBe('pointer');
      map.fire(`mouseleave:${layer}`);
      expect(cursor(map)).toBe('');
    }
  });

  it('removes its handlers with the map view', () => {
    const { map, unmount } = renderMap();
    unmount();
    expect(['click:wm-points', 'click:wm-lines', 'mouseenter:wm-points', 'mouseleave:wm-lines'].map((k) => map.listenerCount(k))).toEqual([0, 0, 0, 0]);
  });
});

describe('popup text', () => {
  it('escapes the four characters, ampersand first', () => {
    expect(escapeHtml('a<b & "c" > d &lt;')).toBe('a&lt;b &amp; &quot;c&quot; &gt; d &amp;lt;');
  });

  it.each([
    [{ name: 'W', kind: 'waypoint' }, '<strong>W</strong>'],
    [{ name: 'W', ele: null, kind: 'waypoint' }, '<strong>W</strong>'],
    [{ name: 'W', ele: 'high', kind: 'waypoint' }, '<strong>W</strong>'],
    [{ name: 'W', ele: '', kind: 'waypoint' }, '<strong>W</strong>'],
    [{ name: 'W', ele: '12.5', kind: 'waypoint' }, '<strong>W</strong><br><small>ele: 13 m</small>'],
    [{ name: 'W', ele: 0.4, kind: 'routepoint' }, '<strong>W</strong><br><small>ele: 0 m</small>'],
    [{ name: 'W', ele: 7, kind: 'other' }, '<strong>W</strong>'],
  ])('point %j', (properties, html) => {
    expect(pointPopupHtml(properties)).toBe(html);
  });

  it('line text escapes its kind too', () => {
    expect(linePopupHtml({ name: '"x"', kind: '<i>' })).toBe('<strong>&quot;x&quot;</strong><br><small>&lt;i&gt;</small>');
  });
});
