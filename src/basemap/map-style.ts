// The four basemaps and the style that holds all of them; switching only
// changes which one is visible, so loaded tiles stay.

import type { Map as MlMap, StyleSpecification } from 'maplibre-gl';
import { BASEMAP_HOSTS } from '../common/settings';
import type { BasemapId } from '../types';

export interface Basemap {
  label: string;
  url: string;
  attribution: string;
  maxzoom: number;
}

export const BASEMAPS: Record<BasemapId, Basemap> = {
  opentopo: {
    label: 'Topo (OpenTopoMap)',
    url: `${BASEMAP_HOSTS.opentopo}/{z}/{x}/{y}.png`,
    attribution: '© OpenStreetMap contributors, SRTM | © OpenTopoMap (CC-BY-SA)',
    maxzoom: 17,
  },
  usgs: {
    label: 'USGS Topo',
    // The ArcGIS caches take the row before the column.
    url: `${BASEMAP_HOSTS.usgs}/arcgis/rest/services/USGSTopo/MapServer/tile/{z}/{y}/{x}`,
    attribution: 'USGS The National Map',
    maxzoom: 16,
  },
  osm: {
    label: 'Streets (OSM)',
    url: `${BASEMAP_HOSTS.osm}/{z}/{x}/{y}.png`,
    attribution: '© OpenStreetMap contributors',
    maxzoom: 19,
  },
  satellite: {
    label: 'Satellite (USGS)',
    url: `${BASEMAP_HOSTS.satellite}/arcgis/rest/services/USGSImageryOnly/MapServer/tile/{z}/{y}/{x}`,
    attribution: 'USGS The National Map: Orthoimagery',
    maxzoom: 16,
  },
};

export const BASEMAP_IDS = Object.keys(BASEMAPS) as BasemapId[];

export function buildStyle(shown: string): StyleSpecification {
  const style: StyleSpecification = { version: 8, sources: {}, layers: [] };
  for (const id of BASEMAP_IDS) {
    const b = BASEMAPS[id];
    style.sources[`base-${id}`] = {
      type: 'raster',
      tiles: [b.url],
      tileSize: 256,
      attribution: b.attribution,
      maxzoom: b.maxzoom,
    };
    style.layers.push({
      id: `base-${id}`,
      type: 'raster',
      source: `base-${id}`,
      layout: { visibility: id === shown ? 'visible' : 'none' },
    });
  }
  return style;
}

/** Shows the basemap named by `shown`; an unknown id hides all four. */
export function applyBasemap(map: MlMap, shown: string): void {
  for (const id of BASEMAP_IDS) {
    map.setLayoutProperty(`base-${id}`, 'visibility', id === shown ? 'visible' : 'none');
  }
}
