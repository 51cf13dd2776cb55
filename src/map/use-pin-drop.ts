import type { MapMouseEvent, Map as MlMap } from 'maplibre-gl';
import { useEffect, type MutableRefObject } from 'react';
import { setCursor } from './cursor';

/** While `pinMode` is on, the next click anywhere on the map drops one pin. */
export function usePinDrop(map: MlMap | null, pinMode: boolean, onPinDrop: MutableRefObject<(lng: number, lat: number) => void>) {
  useEffect(() => {
    if (!map || !pinMode) return;
    setCursor(map, 'crosshair');
    const drop = (e: MapMouseEvent) => onPinDrop.current(e.lngLat.lng, e.lngLat.lat);
    map.once('click', drop);
    return () => {
      map.off('click', drop);
      setCursor(map, '');
    };
  }, [map, pinMode, onPinDrop]);
}
