// Build settings of the page: every outside host it talks to, in one place.

import type { BasemapId } from './types';

/** Tile hosts of the four basemaps (scheme and host, no trailing slash). */
export const BASEMAP_HOSTS: Record<BasemapId, string> = {
  opentopo: 'https://tile.opentopomap.org',
  usgs: 'https://basemap.nationalmap.gov',
  osm: 'https://tile.openstreetmap.org',
  satellite: 'https://basemap.nationalmap.gov',
};

/** ArcGIS server of the Bureau of Land Management; the land-ownership module keeps it beside itself. */
export { BLM_ARCGIS_HOST } from '../shared/landOwnershipSettings';

/** ArcGIS server of the USDA Forest Service. */
export const USFS_ARCGIS_HOST = 'https://apps.fs.usda.gov';

/** Display name of the federal recreation reservation service. */
export const RECREATION_SERVICE_NAME = 'Recreation.gov';
