// The pointer side of the map view: pin drop, the edit marker, route drawing,
// region selection and display, clicks and cursor over the user's data.

import type { Map as MlMap } from 'maplibre-gl';
import { useLatest } from '../bridge/subscribe';
import type { Bounds, LngLat } from '../types';
import { useDataClicks } from './use-data-clicks';
import { useEditMarker } from './use-edit-marker';
import { usePinDrop } from './use-pin-drop';
import { useRegionDisplay, useRegionSelect } from './use-region';
import { useRouteDraft, type RoutePoint } from './use-route-draft';

export interface MapInteractionProps {
  pinMode: boolean;
  onPinDrop: (lng: number, lat: number) => void;
  editMarker: LngLat | null;
  onEditMarkerMove: (lng: number, lat: number) => void;
  routeEditPoints: RoutePoint[] | null;
  onRouteAppend: (lng: number, lat: number) => void;
  onRouteVertexMove: (index: number, lng: number, lat: number) => void;
  selectMode: boolean;
  region: Bounds | null;
  onRegionSelected: (b: Bounds) => void;
  onEditWaypoint: (id: number) => void;
  onEditRoute: (id: number) => void;
}

export function useMapInteraction(map: MlMap | null, loaded: boolean, props: MapInteractionProps) {
  // Handlers registered once read the props of the moment through these.
  const onPinDrop = useLatest(props.onPinDrop);
  const onMarkerMove = useLatest(props.onEditMarkerMove);
  const onRegionSelected = useLatest(props.onRegionSelected);
  const route = useLatest({ onRouteAppend: props.onRouteAppend, onRouteVertexMove: props.onRouteVertexMove });
  const clicks = useLatest({
    onEditWaypoint: props.onEditWaypoint,
    onEditRoute: props.onEditRoute,
    drawingRoute: props.routeEditPoints !== null,
  });

  usePinDrop(map, props.pinMode, onPinDrop);
  useEditMarker(map, loaded, props.editMarker, onMarkerMove);
  useRouteDraft(map, loaded, props.routeEditPoints, route);
  useRegionSelect(map, props.selectMode, onRegionSelected);
  useRegionDisplay(map, loaded, props.region);
  useDataClicks(map, loaded, clicks);
}
