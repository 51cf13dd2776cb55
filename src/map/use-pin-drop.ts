import type { MapMouseEvent, Map as MlMap } from 'maplibre-gl';
import { useEffect, type MutableRefObject } from 'react';
import { wrapped } from './showable';
import { setCursor } from './cursor';

/** While `pinMode` is on, the next click anywhere on the map drops one pin, its longitude wrapped into -180…180. */
export function usePinDrop(map: MlMap | null, pinMode: boolean, onPinDrop: MutableRefObject<(lng: number, lat: number) => void>) {
  useEffect(() => {
    if (!map || !pinMode) return;
    setCursor(map, 'crosshair');
    const drop = (e: MapMouseEvent) => {
      const at = wrapped(e.lngLat);
      onPinDrop.current(at.lng, at.lat);
    };
    map.once('click', drop);
    return () => {
      map.off('click', drop);
      setCursor(map, '');
    };
  }, [map, pinMode, onPinDrop]);
}
