// Build setting of the land-ownership module: the Bureau of Land Management's
// ArcGIS server (scheme and host, no trailing slash). The page's own settings
// take it from here, so that this folder never depends on the page.

export const BLM_ARCGIS_HOST = 'https://gis.blm.gov';
