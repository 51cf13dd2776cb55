import maplibregl, { type Map as MlMap } from 'maplibre-gl';
import { useEffect, useRef, type MutableRefObject } from 'react';
import type { LngLat } from '../types';

/**
 * The draggable marker of the waypoint being edited: made once when editing
 * starts, moved on every later position, removed when editing ends.
 */
export function useEditMarker(
  map: MlMap | null,
  loaded: boolean,
  position: LngLat | null,
  onMove: MutableRefObject<(lng: number, lat: number) => void>,
) {
  const markerRef = useRef<maplibregl.Marker | null>(null);
  const editing = position !== null;
  const latest = useRef(position);
  latest.current = position;

  useEffect(() => {
    if (!map || !loaded || !editing) return;
    const start = latest.current!;
    const marker = new maplibregl.Marker({ color: '#e6553a', draggable: true }).setLngLat([start.lng, start.lat]).addTo(map);
    marker.on('dragend', () => {
      const at = marker.getLngLat();
      onMove.current(at.lng, at.lat);
    });
    markerRef.current = marker;
    return () => {
      marker.remove();
      markerRef.current = null;
    };
  }, [map, loaded, editing, onMove]);

  const lng = position?.lng;
  const lat = position?.lat;
  useEffect(() => {
    if (lng !== undefined && lat !== undefined) markerRef.current?.setLngLat([lng, lat]);
  }, [lng, lat]);
}
