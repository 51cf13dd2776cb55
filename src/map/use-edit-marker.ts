import maplibregl, { type Map as MlMap } from 'maplibre-gl';
import { useEffect, useRef, type MutableRefObject } from 'react';
import { isShowable, wrapped } from './showable';
import type { LngLat } from '../types';

/**
 * The draggable marker of the waypoint being edited: made once editing starts
 * at a position the map can show, moved on every later such position (one
 * typed beyond range leaves it where it was), removed when editing ends.
 */
export function useEditMarker(
  map: MlMap | null,
  loaded: boolean,
  position: LngLat | null,
  onMove: MutableRefObject<(lng: number, lat: number) => void>,
) {
  const markerRef = useRef<maplibregl.Marker | null>(null);
  const editing = position !== null;

  useEffect(() => {
    if (!map || !loaded || !editing) return;
    return () => {
      markerRef.current?.remove();
      markerRef.current = null;
    };
  }, [map, loaded, editing]);

  const lng = position?.lng;
  const lat = position?.lat;
  useEffect(() => {
    if (!map || !loaded || lng === undefined || lat === undefined || !isShowable(lat, lng)) return;
    if (markerRef.current) {
      markerRef.current.setLngLat([lng, lat]);
      return;
    }
    const marker = new maplibregl.Marker({ color: '#e6553a', draggable: true }).setLngLat([lng, lat]).addTo(map);
    marker.on('dragend', () => {
      // Dropped on a repeated copy of the world, it reads beyond ±180.
      const at = wrapped(marker.getLngLat());
      onMove.current(at.lng, at.lat);
    });
    markerRef.current = marker;
  }, [map, loaded, lng, lat, onMove]);
}
