// Build settings of the page: every outside host it talks to, in one place.

import type { BasemapId } from '../types';

/** Tile hosts of the four basemaps (scheme and host, no trailing slash). */
export const BASEMAP_HOSTS: Record<BasemapId, string> = {
  opentopo: 'https://tile.opentopomap.org',
  usgs: 'https://basemap.nationalmap.gov',
  osm: 'https://tile.openstreetmap.org',
  satellite: 'https://basemap.nationalmap.gov',
};

/** ArcGIS server of the Bureau of Land Management; the land-ownership module keeps it beside itself. */
export { BLM_ARCGIS_HOST } from '../../shared/landOwnershipSettings';

/** ArcGIS server of the USDA Forest Service. */
export const USFS_ARCGIS_HOST = 'https://apps.fs.usda.gov';

/** Display name of the federal recreation reservation service. */
export const RECREATION_SERVICE_NAME = 'Recreation.gov';

/** Public web site of the federal recreation reservation service (facility pages). */
export const RECREATION_SITE_HOST = 'https://www.recreation.gov';

/** Hosts and key of the services behind the live layers and the flight-conditions report. */
export interface ServiceSettings {
  /** Overpass API interpreter (OpenStreetMap campgrounds). */
  overpass: string;
  /** The FCC's census area service (the state under the view's centre). */
  census: string;
  /** RIDB, the federal recreation facilities database. */
  ridb: string;
  /** Key sent to RIDB as `apikey`; empty leaves the federal campgrounds empty, unrequested. */
  ridbKey: string;
  /** RainViewer's public API (the radar frame index). */
  rainviewerApi: string;
  /** RainViewer's tile cache. */
  rainviewerTiles: string;
  /** The FAA's ArcGIS Online feature services. */
  faa: string;
  /** Open-Meteo's forecast API. */
  openMeteo: string;
  /** NOAA's Space Weather Prediction Center products. */
  swpc: string;
}

export const SERVICE_SETTINGS: ServiceSettings = {
  overpass: 'https://overpass-api.de',
  census: 'https://geo.fcc.gov',
  ridb: 'https://ridb.recreation.gov',
  // Supplied when the page is built: VITE_RIDB_API_KEY=… npm run build
  ridbKey: import.meta.env.VITE_RIDB_API_KEY ?? '',
  rainviewerApi: 'https://api.rainviewer.com',
  rainviewerTiles: 'https://tilecache.rainviewer.com',
  faa: 'https://services6.arcgis.com',
  openMeteo: 'https://api.open-meteo.com',
  swpc: 'https://services.swpc.noaa.gov',
};

declare global {
  interface Window {
    /** Loopback test builds only: the origin of the test's own stand-in server. */
    __wayfarrowLoopback?: string;
  }
}

/**
 * The service settings of this build. A loopback test build (vite --mode
 * loopback) sends every request to the stand-in server that the test names at
 * run time; the shipped build never reads that name.
 */
export function serviceSettings(): ServiceSettings {
  if (import.meta.env.MODE === 'loopback' && typeof window !== 'undefined' && window.__wayfarrowLoopback) {
    const origin = window.__wayfarrowLoopback;
    return {
      overpass: origin,
      census: origin,
      ridb: origin,
      ridbKey: 'loopback-key',
      rainviewerApi: origin,
      rainviewerTiles: origin,
      faa: origin,
      openMeteo: origin,
      swpc: origin,
    };
  }
  return SERVICE_SETTINGS;
}
