import maplibregl, { type MapLayerMouseEvent, type Map as MlMap } from 'maplibre-gl';
import { useEffect, type MutableRefObject } from 'react';
import { setCursor } from './cursor';
import { linePopupHtml, pointPopupHtml } from './popup-content';

export const MY_WAYPOINTS = 'my-waypoints';
export const MY_ROUTES = 'my-routes';

export interface DataClickCallbacks {
  onEditWaypoint: (id: number) => void;
  onEditRoute: (id: number) => void;
  /** True while a route is drawn: clicks on the data then only add route points. */
  drawingRoute: boolean;
}

/** A row id from a feature property; null when absent or empty. */
function rowId(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

function openPopup(map: MlMap, e: MapLayerMouseEvent, html: string): void {
  new maplibregl.Popup({ closeButton: false }).setLngLat(e.lngLat).setHTML(html).addTo(map);
}

/**
 * Clicks on the user's points and lines open the editor of a saved waypoint or
 * route, or a popup; the pointer cursor shows over them.
 */
export function useDataClicks(map: MlMap | null, loaded: boolean, latest: MutableRefObject<DataClickCallbacks>) {
  useEffect(() => {
    if (!map || !loaded) return;
    const onPoint = (e: MapLayerMouseEvent) => {
      if (latest.current.drawingRoute) return;
      const f = e.features?.[0];
      if (!f) return;
      const id = f.properties?.dataset === MY_WAYPOINTS ? rowId(f.properties?.wptId) : null;
      if (id !== null) latest.current.onEditWaypoint(id);
      else openPopup(map, e, pointPopupHtml(f.properties));
    };
    const onLine = (e: MapLayerMouseEvent) => {
      if (latest.current.drawingRoute) return;
      const f = e.features?.[0];
      if (!f) return;
      const id = f.properties?.dataset === MY_ROUTES ? rowId(f.properties?.rteId) : null;
      if (id !== null) latest.current.onEditRoute(id);
      else openPopup(map, e, linePopupHtml(f.properties));
    };
    const enter = () => setCursor(map, 'pointer');
    const leave = () => setCursor(map, '');
    map.on('click', 'wm-points', onPoint);
    map.on('click', 'wm-lines', onLine);
    for (const layer of ['wm-points', 'wm-lines']) {
      map.on('mouseenter', layer, enter);
      map.on('mouseleave', layer, leave);
    }
    return () => {
      map.off('click', 'wm-points', onPoint);
      map.off('click', 'wm-lines', onLine);
      for (const layer of ['wm-points', 'wm-lines']) {
        map.off('mouseenter', layer, enter);
        map.off('mouseleave', layer, leave);
      }
    };
  }, [map, loaded, latest]);
}
