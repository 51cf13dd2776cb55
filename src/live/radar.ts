// The newest past weather-radar picture from RainViewer, drawn below the user's lines.

import type { Map as MlMap } from 'maplibre-gl';
import type { ServiceSettings } from '../common/settings';
import type { Load } from './layer-requests';
import { asArray, asObject } from './service-json';

export const RADAR_ID = 'wm-radar';
const BELOW = 'wm-lines-casing';

/**
 * The path of the last frame of `radar.past`; null when there is none. Only a
 * plain path on the tile host counts, so an answer cannot point the tiles elsewhere.
 */
export function newestFramePath(answer: unknown): string | null {
  const frames = asArray(asObject(asObject(answer).radar).past);
  const path = asObject(frames[frames.length - 1]).path;
  return typeof path === 'string' && /^\/[A-Za-z0-9._~\-/]*$/.test(path) && !path.startsWith('//') ? path : null;
}

export function radarTiles(settings: ServiceSettings, path: string): string {
  return `${settings.rainviewerTiles}${path}/256/{z}/{x}/{y}/2/1_1.png`;
}

export function removeRadar(map: MlMap): void {
  if (map.getLayer(RADAR_ID)) map.removeLayer(RADAR_ID);
  if (map.getSource(RADAR_ID)) map.removeSource(RADAR_ID);
}

/** Fetches the frame index and shows its newest picture, unless switched off meanwhile; silent on failure. */
export async function showRadar(map: MlMap, load: Load, settings: ServiceSettings): Promise<void> {
  try {
    const answer = await load.fetch(`${settings.rainviewerApi}/public/weather-maps.json`);
    const path = newestFramePath(JSON.parse(answer.text));
    if (!path || load.signal.aborted) return;
    removeRadar(map);
    map.addSource(RADAR_ID, {
      type: 'raster',
      tiles: [radarTiles(settings, path)],
      tileSize: 256,
      attribution: 'RainViewer',
      // The free tiles end at zoom 7; the map scales them up beyond.
      maxzoom: 7,
    });
    map.addLayer(
      { id: RADAR_ID, type: 'raster', source: RADAR_ID, paint: { 'raster-opacity': 0.7 } },
      map.getLayer(BELOW) ? BELOW : undefined,
    );
  } catch {
    // No radar.
  }
}
