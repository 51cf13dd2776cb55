import maplibregl, { type MapMouseEvent, type Map as MlMap } from 'maplibre-gl';
import { useEffect, type MutableRefObject } from 'react';
import { EMPTY_COLLECTION, setSourceData } from './map-layers';
import { isShowable, wrapped } from './showable';
import { setCursor } from './cursor';

export type RoutePoint = { lat: number; lon: number };

/** The dashed preview through the points the map can show; no line for fewer than two. */
export function routePreview(points: readonly RoutePoint[]) {
  const shown = points.filter((p) => isShowable(p.lat, p.lon));
  if (shown.length < 2) return EMPTY_COLLECTION;
  return {
    type: 'FeatureCollection' as const,
    features: [
      {
        type: 'Feature' as const,
        properties: {},
        geometry: { type: 'LineString' as const, coordinates: shown.map((p) => [p.lon, p.lat]) },
      },
    ],
  };
}

export interface RouteDraftCallbacks {
  onRouteAppend: (lng: number, lat: number) => void;
  onRouteVertexMove: (index: number, lng: number, lat: number) => void;
}

/**
 * While a route draft is open every click adds a point; the points show as
 * numbered draggable markers, rebuilt on every change, joined by a dashed line.
 * Positions are taken wrapped into -180…180, whichever copy of the world was
 * clicked; a stored point the map cannot show gets no marker.
 */
export function useRouteDraft(
  map: MlMap | null,
  loaded: boolean,
  points: readonly RoutePoint[] | null,
  callbacks: MutableRefObject<RouteDraftCallbacks>,
) {
  const drawing = points !== null;

  useEffect(() => {
    if (!map || !loaded || !drawing) return;
    setCursor(map, 'crosshair');
    const append = (e: MapMouseEvent) => {
      const at = wrapped(e.lngLat);
      callbacks.current.onRouteAppend(at.lng, at.lat);
    };
    map.on('click', append);
    return () => {
      map.off('click', append);
      setCursor(map, '');
    };
  }, [map, loaded, drawing, callbacks]);

  useEffect(() => {
    if (!map || !loaded) return;
    if (!points || points.length === 0) {
      setSourceData(map, 'wm-route-edit', EMPTY_COLLECTION);
      return;
    }
    setSourceData(map, 'wm-route-edit', routePreview(points));
    const markers = points.flatMap((p, index) => {
      if (!isShowable(p.lat, p.lon)) return [];
      const element = document.createElement('div');
      element.className = 'route-vertex';
      element.textContent = String(index + 1);
      const marker = new maplibregl.Marker({ element, draggable: true }).setLngLat([p.lon, p.lat]).addTo(map);
      marker.on('dragend', () => {
        const at = wrapped(marker.getLngLat());
        callbacks.current.onRouteVertexMove(index, at.lng, at.lat);
      });
      return [marker];
    });
    return () => {
      for (const m of markers) m.remove();
      setSourceData(map, 'wm-route-edit', EMPTY_COLLECTION);
    };
  }, [map, loaded, points, callbacks]);
}
