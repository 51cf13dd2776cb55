import maplibregl, { type MapMouseEvent, type Map as MlMap } from 'maplibre-gl';
import { useEffect, useState, type MutableRefObject } from 'react';
import { EMPTY_COLLECTION, setSourceData } from './map-layers';
import { isShowable, nearestCopy, wrapped } from './showable';
import { setCursor } from './cursor';

export type RoutePoint = { lat: number; lon: number };

/**
 * The showable points with the longitude the line gives each: on the copy of
 * the world nearest the point before, so the line takes the short way across
 * ±180° as a route does, not once around the world.
 */
function lineOf(points: readonly RoutePoint[]): Array<{ index: number; point: RoutePoint; lon: number }> {
  const line: Array<{ index: number; point: RoutePoint; lon: number }> = [];
  points.forEach((point, index) => {
    if (!isShowable(point.lat, point.lon)) return;
    const before = line[line.length - 1];
    line.push({ index, point, lon: before ? nearestCopy(point.lon, before.lon) : point.lon });
  });
  return line;
}

/** The dashed preview through the points the map can show; no line for fewer than two. */
export function routePreview(points: readonly RoutePoint[]) {
  const line = lineOf(points);
  if (line.length < 2) return EMPTY_COLLECTION;
  return {
    type: 'FeatureCollection' as const,
    features: [
      {
        type: 'Feature' as const,
        properties: {},
        geometry: { type: 'LineString' as const, coordinates: line.map((l) => [l.lon, l.point.lat]) },
      },
    ],
  };
}

export interface RouteDraftCallbacks {
  onRouteAppend: (lng: number, lat: number) => void;
  onRouteVertexMove: (index: number, lng: number, lat: number) => void;
}

/**
 * Where the user put each point of the draft: the draft keeps a position
 * wrapped into -180…180, its marker the longitude on the copy of the world
 * where it was clicked or dropped.
 */
class PutPlaces {
  // Put, but not in the draft's points yet.
  private unclaimed: Array<{ lon: number; lat: number; shownLon: number }> = [];
  // By the point itself: a moved point is a new one.
  private shown = new WeakMap<RoutePoint, number>();

  /** The position for the draft. */
  put(at: { lng: number; lat: number }): { lng: number; lat: number } {
    const w = wrapped(at);
    this.unclaimed.push({ lon: w.lng, lat: w.lat, shownLon: at.lng });
    return w;
  }

  /**
   * The longitude to show `p` at: where it was put (a point new to the draft
   * is claimed by the put it came from), else `lon`, where it keeps being shown.
   */
  shownLon(p: RoutePoint, lon: number): number {
    const known = this.shown.get(p);
    if (known !== undefined) return known;
    const i = this.unclaimed.findIndex((u) => u.lon === p.lon && u.lat === p.lat);
    const shown = i < 0 ? lon : this.unclaimed.splice(i, 1)[0].shownLon;
    this.shown.set(p, shown);
    return shown;
  }

  /** Forgets the puts no point has claimed: they did not become points. */
  forgetUnclaimed() {
    this.unclaimed = [];
  }
}

/**
 * While a route draft is open every click adds a point; the points show as
 * numbered draggable markers, rebuilt on every change, joined by a dashed line.
 * Positions are taken wrapped into -180…180, whichever copy of the world was
 * clicked, but each marker stays on the copy where its point was clicked or
 * dropped (the map would show a wrapped position on whichever copy it likes),
 * and a point not put in this drawing (a stored route's) stays where the line
 * first had it; a stored point the map cannot show gets no marker.
 */
export function useRouteDraft(
  map: MlMap | null,
  loaded: boolean,
  points: readonly RoutePoint[] | null,
  callbacks: MutableRefObject<RouteDraftCallbacks>,
) {
  const drawing = points !== null;
  const [places] = useState(() => new PutPlaces());

  useEffect(() => {
    if (!map || !loaded || !drawing) return;
    setCursor(map, 'crosshair');
    const append = (e: MapMouseEvent) => {
      const at = places.put(e.lngLat);
      callbacks.current.onRouteAppend(at.lng, at.lat);
    };
    map.on('click', append);
    return () => {
      map.off('click', append);
      setCursor(map, '');
    };
  }, [map, loaded, drawing, callbacks, places]);

  useEffect(() => {
    if (!map || !loaded) return;
    if (!points || points.length === 0) {
      setSourceData(map, 'wm-route-edit', EMPTY_COLLECTION);
      return;
    }
    setSourceData(map, 'wm-route-edit', routePreview(points));
    const markers = lineOf(points).map(({ index, point, lon }) => {
      const element = document.createElement('div');
      element.className = 'route-vertex';
      element.textContent = String(index + 1);
      const shown = places.shownLon(point, lon);
      const marker = new maplibregl.Marker({ element, draggable: true }).setLngLat([shown, point.lat]).addTo(map);
      marker.on('dragend', () => {
        const at = places.put(marker.getLngLat());
        callbacks.current.onRouteVertexMove(index, at.lng, at.lat);
      });
      return marker;
    });
    places.forgetUnclaimed();
    return () => {
      for (const m of markers) m.remove();
      setSourceData(map, 'wm-route-edit', EMPTY_COLLECTION);
    };
  }, [map, loaded, points, callbacks, places]);
}
