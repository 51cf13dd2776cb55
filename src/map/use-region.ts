import type { MapMouseEvent, Map as MlMap } from 'maplibre-gl';
import { useEffect, type MutableRefObject } from 'react';
import { EMPTY_COLLECTION, setSourceData } from './map-layers';
import { wrapped } from './showable';
import type { Bounds } from '../types';
import { setCursor } from './cursor';
import { normaliseRegion, regionPolygon } from './region';

function showRegion(map: MlMap, region: Bounds | null): void {
  setSourceData(
    map,
    'wm-region',
    region ? { type: 'FeatureCollection', features: [regionPolygon(region)] } : EMPTY_COLLECTION,
  );
}

/**
 * While `selectMode` is on, a press, drag and release on the map draws a
 * rectangle and reports it; the map does not pan meanwhile. Its corners are
 * taken wrapped into -180…180, whichever copy of the world was dragged on.
 */
export function useRegionSelect(map: MlMap | null, selectMode: boolean, onSelected: MutableRefObject<(b: Bounds) => void>) {
  useEffect(() => {
    if (!map || !selectMode) return;
    map.dragPan.disable();
    setCursor(map, 'crosshair');
    let start: { lng: number; lat: number } | null = null;
    const move = (e: MapMouseEvent) => {
      if (start) showRegion(map, normaliseRegion(start, wrapped(e.lngLat)));
    };
    const release = (e: MapMouseEvent) => {
      map.off('mousemove', move);
      if (!start) return;
      const region = normaliseRegion(start, wrapped(e.lngLat));
      start = null;
      showRegion(map, region);
      onSelected.current(region);
    };
    const press = (e: MapMouseEvent) => {
      // The map starts none of its own gestures for this press.
      e.preventDefault();
      const at = wrapped(e.lngLat);
      start = { lng: at.lng, lat: at.lat };
      map.on('mousemove', move);
      map.once('mouseup', release);
    };
    map.on('mousedown', press);
    return () => {
      map.off('mousedown', press);
      map.off('mousemove', move);
      map.off('mouseup', release);
      map.dragPan.enable();
      setCursor(map, '');
    };
  }, [map, selectMode, onSelected]);
}

/** The build rectangle on the map, or none. */
export function useRegionDisplay(map: MlMap | null, loaded: boolean, region: Bounds | null) {
  useEffect(() => {
    if (map && loaded) showRegion(map, region);
  }, [map, loaded, region]);
}
