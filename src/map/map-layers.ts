// The user's data on the map: sources, layers, and the data-kind filters.

import type { FilterSpecification, GeoJSONSource, LineLayerSpecification, Map as MlMap } from 'maplibre-gl';

export interface DataVis {
  wpts: boolean;
  trks: boolean;
  rtes: boolean;
}

type SourceData = Parameters<GeoJSONSource['setData']>[0];

// The data sync hands the map only what changed, which it appends; feature ids
// follow the datasets' order (map/draw-order), and the layers draw by them.
const lineLayout = (): LineLayerSpecification['layout'] => ({
  'line-cap': 'round',
  'line-join': 'round',
  'line-sort-key': ['id'],
});

const EMPTY = { type: 'FeatureCollection' as const, features: [] };

export function addDataSources(map: MlMap): void {
  map.addSource('wm-lines', { type: 'geojson', data: EMPTY });
  map.addSource('wm-points', { type: 'geojson', data: EMPTY });
  map.addSource('wm-route-edit', { type: 'geojson', data: EMPTY });
}

export function addLineLayers(map: MlMap): void {
  map.addLayer({
    id: 'wm-lines-casing',
    type: 'line',
    source: 'wm-lines',
    layout: lineLayout(),
    paint: { 'line-color': '#ffffff', 'line-width': 5, 'line-opacity': 0.6 },
  });
  map.addLayer({
    id: 'wm-lines',
    type: 'line',
    source: 'wm-lines',
    layout: lineLayout(),
    paint: { 'line-color': ['get', 'color'], 'line-width': 3 },
  });
}

export function addPointLayer(map: MlMap): void {
  map.addLayer({
    id: 'wm-points',
    type: 'circle',
    source: 'wm-points',
    layout: { 'circle-sort-key': ['id'] },
    paint: {
      'circle-radius': 6,
      'circle-color': ['get', 'color'],
      'circle-stroke-width': 2,
      'circle-stroke-color': '#ffffff',
    },
  });
}

export function addRouteEditLayer(map: MlMap): void {
  map.addLayer({
    id: 'wm-route-edit',
    type: 'line',
    source: 'wm-route-edit',
    layout: { 'line-cap': 'round', 'line-join': 'round' },
    paint: { 'line-color': '#2e86de', 'line-width': 3, 'line-dasharray': [1.5, 1] },
  });
}

function kindFilter(kinds: string[]): FilterSpecification {
  return ['in', ['get', 'kind'], ['literal', kinds]];
}

/** The routes flag hides route lines and route points together. */
export function applyDataVis(map: MlMap, vis: DataVis): void {
  const lineKinds: string[] = [];
  if (vis.trks) lineKinds.push('track');
  if (vis.rtes) lineKinds.push('route');
  const pointKinds: string[] = [];
  if (vis.wpts) pointKinds.push('waypoint');
  if (vis.rtes) pointKinds.push('routepoint');
  map.setFilter('wm-lines', kindFilter(lineKinds));
  map.setFilter('wm-lines-casing', kindFilter(lineKinds));
  map.setFilter('wm-points', kindFilter(pointKinds));
}

export function addRegionLayers(map: MlMap): void {
  map.addSource('wm-region', { type: 'geojson', data: EMPTY });
  map.addLayer({
    id: 'wm-region-fill',
    type: 'fill',
    source: 'wm-region',
    paint: { 'fill-color': '#2e86de', 'fill-opacity': 0.12 },
  });
  map.addLayer({
    id: 'wm-region-line',
    type: 'line',
    source: 'wm-region',
    paint: { 'line-color': '#2e86de', 'line-width': 2, 'line-dasharray': [2, 2] },
  });
}

/** Replaces the data of a GeoJSON source; nothing when the source is not there (yet). */
export function setSourceData(map: MlMap, id: string, data: unknown): void {
  (map.getSource(id) as GeoJSONSource | undefined)?.setData(data as SourceData);
}

export const EMPTY_COLLECTION = EMPTY;
