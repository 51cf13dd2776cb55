// The switchable raster overlays of public-land services, lowest first.

import type { Map as MlMap } from 'maplibre-gl';
import { SMA_ATTRIBUTION, SMA_TILES } from '../../shared/landOwnership';
import { BLM_ARCGIS_HOST, USFS_ARCGIS_HOST } from '../common/settings';

export type OverlayId = 'sma' | 'mvum' | 'blm' | 'usfs_ownership';

export interface Overlay {
  label: string;
  url: string;
  attribution: string;
  maxzoom?: number;
  opacity?: number;
}

const DEFAULT_OPACITY = 0.85;

/** One dynamic export per 256-pixel tile, for the tile's extent in Web Mercator metres. */
export function arcgisExport(base: string): string {
  return `${base}/export?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&dpi=96&format=png32&transparent=true&f=image`;
}

export const OVERLAYS: Record<OverlayId, Overlay> = {
  sma: {
    label: 'Land ownership (BLM · USFS · private)',
    url: SMA_TILES,
    attribution: SMA_ATTRIBUTION,
    maxzoom: 14,
    opacity: 0.5,
  },
  mvum: {
    label: 'USFS MVUM (motorized roads & trails)',
    url: arcgisExport(`${USFS_ARCGIS_HOST}/arcx/rest/services/EDW/EDW_MVUM_01/MapServer`),
    attribution: 'USDA Forest Service MVUM',
  },
  blm: {
    label: 'BLM roads & trails',
    url: arcgisExport(`${BLM_ARCGIS_HOST}/arcgis/rest/services/transportation/BLM_Natl_GTLF_Public_Display/MapServer`),
    attribution: 'Bureau of Land Management GTLF',
  },
  usfs_ownership: {
    label: 'National Forest boundaries',
    url: arcgisExport(`${USFS_ARCGIS_HOST}/arcx/rest/services/EDW/EDW_BasicOwnership_01/MapServer`),
    attribution: 'USDA Forest Service',
  },
};

export const OVERLAY_IDS = Object.keys(OVERLAYS) as OverlayId[];

export type OverlayFlags = Record<OverlayId, boolean>;

/** Adds every overlay's source and hidden layer, in table order, on top of the layers so far. */
export function addOverlayLayers(map: MlMap): void {
  for (const id of OVERLAY_IDS) {
    const ov = OVERLAYS[id];
    map.addSource(`ov-${id}`, {
      type: 'raster',
      tiles: [ov.url],
      tileSize: 256,
      attribution: ov.attribution,
      ...(ov.maxzoom !== undefined ? { maxzoom: ov.maxzoom } : {}),
    });
    map.addLayer({
      id: `ov-${id}`,
      type: 'raster',
      source: `ov-${id}`,
      layout: { visibility: 'none' },
      paint: { 'raster-opacity': ov.opacity ?? DEFAULT_OPACITY },
    });
  }
}

/** Shows the overlays whose flag is on; hidden sources stay in the map. */
export function applyOverlayVisibility(map: MlMap, flags: OverlayFlags): void {
  for (const id of OVERLAY_IDS) {
    if (map.getLayer(`ov-${id}`)) {
      map.setLayoutProperty(`ov-${id}`, 'visibility', flags[id] ? 'visible' : 'none');
    }
  }
}
