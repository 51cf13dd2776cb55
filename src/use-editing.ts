// Pin mode and the drafts of the waypoint and route editors.

import { useCallback, useState } from 'react';
import type { Waypoint } from './types';
import type { SetStatus } from './use-status';

export interface LngLat {
  lng: number;
  lat: number;
}

export interface RouteDraft {
  /** Row id of the route being edited; null for a new route. */
  id: number | null;
  name: string;
  points: Waypoint[];
}

export function useEditing(setStatus: SetStatus) {
  const [pinMode, setPinMode] = useState(false);
  const [pendingPin, setPendingPin] = useState<LngLat | null>(null);
  const [pinName, setPinName] = useState('');
  const [editingWpt, setEditingWpt] = useState<Waypoint | null>(null);
  const [editingRoute, setEditingRoute] = useState<RouteDraft | null>(null);

  // Starting pin mode drops any open draft without asking.
  const handleTogglePin = useCallback(() => {
    setEditingRoute(null);
    setEditingWpt(null);
    setPinMode((on) => !on);
  }, []);

  const handleNewRoute = useCallback(() => {
    setPinMode(false);
    setEditingWpt(null);
    setEditingRoute({ id: null, name: '', points: [] });
    setStatus('Drawing route — click the map to add points');
  }, [setStatus]);

  const closeRouteEditor = useCallback(() => setEditingRoute(null), []);

  return {
    pinMode,
    setPinMode,
    pendingPin,
    setPendingPin,
    pinName,
    setPinName,
    editingWpt,
    setEditingWpt,
    editingRoute,
    setEditingRoute,
    handleTogglePin,
    handleNewRoute,
    closeRouteEditor,
  };
}
