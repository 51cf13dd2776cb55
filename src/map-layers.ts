// The user's data on the map: sources, layers, and the data-kind filters.

import type { FilterSpecification, GeoJSONSource, Map as MlMap } from 'maplibre-gl';
import { createGeoJsonBuilder, type FeatureCollection, type LineFeature, type PointFeature } from './geojson';
import type { Dataset } from './types';

export interface DataVis {
  wpts: boolean;
  trks: boolean;
  rtes: boolean;
}

type SourceData = Parameters<GeoJSONSource['setData']>[0];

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
    layout: { 'line-cap': 'round', 'line-join': 'round' },
    paint: { 'line-color': '#ffffff', 'line-width': 5, 'line-opacity': 0.6 },
  });
  map.addLayer({
    id: 'wm-lines',
    type: 'line',
    source: 'wm-lines',
    layout: { 'line-cap': 'round', 'line-join': 'round' },
    paint: { 'line-color': ['get', 'color'], 'line-width': 3 },
  });
}

export function addPointLayer(map: MlMap): void {
  map.addLayer({
    id: 'wm-points',
    type: 'circle',
    source: 'wm-points',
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

type Feature = PointFeature | LineFeature;

function sameProperties(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) if (a[k] !== b[k]) return false;
  return true;
}

function sameCoordinates(a: Feature['geometry'], b: Feature['geometry']): boolean {
  if (a.type !== b.type) return false;
  if (a.coordinates === b.coordinates) return true;
  if (a.type === 'Point') return a.coordinates[0] === b.coordinates[0] && a.coordinates[1] === b.coordinates[1];
  return false;
}

function sameCollection<F extends Feature>(a: FeatureCollection<F>, b: FeatureCollection<F>): boolean {
  if (a.features.length !== b.features.length) return false;
  for (let i = 0; i < a.features.length; i++) {
    const fa = a.features[i];
    const fb = b.features[i];
    if (!sameCoordinates(fa.geometry, fb.geometry) || !sameProperties(fa.properties, fb.properties)) return false;
  }
  return true;
}

export type SyncData = (map: MlMap, datasets: readonly Dataset[]) => void;

/**
 * Keeps both user sources showing the visible datasets. A source whose
 * features came out the same as last time is left alone: handing the map
 * library a large collection costs the page a copy of every position.
 */
export function createDataSync(): SyncData {
  const build = createGeoJsonBuilder();
  let sentTo: MlMap | null = null;
  let sent: ReturnType<typeof build> | null = null;
  return (map, datasets) => {
    const next = build(datasets);
    const last = sentTo === map ? sent : null;
    if (!last || !sameCollection(last.points, next.points)) setSourceData(map, 'wm-points', next.points);
    if (!last || !sameCollection(last.lines, next.lines)) setSourceData(map, 'wm-lines', next.lines);
    sentTo = map;
    sent = next;
  };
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
