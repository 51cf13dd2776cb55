import type { Map as MlMap } from 'maplibre-gl';

/** The cursor over the map's canvas; the empty text is the default. */
export function setCursor(map: MlMap, cursor: '' | 'crosshair' | 'pointer'): void {
  map.getCanvas().style.cursor = cursor;
}
