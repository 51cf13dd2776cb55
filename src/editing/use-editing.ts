// Pin mode, the pending pin and the drafts of the two editors. The flows that
// store what the editors made need the library too: see use-edit-flows.

import { useCallback } from 'react';
import type { LngLat, RouteDraft, Waypoint } from '../types';
import type { SetStatus } from '../common/use-status';
import { useSyncedState } from '../common/use-synced-state';

export const DRAWING_PROMPT = 'Drawing route — click the map to add points';

export function useEditing(setStatus: SetStatus) {
  // Refs hold the newest values, so a second Enter or click sees the dialog already closed.
  const [pinMode, setPinMode, pinModeRef] = useSyncedState(false);
  const [pendingPin, setPendingPin, pendingPinRef] = useSyncedState<LngLat | null>(null);
  const [pinName, setPinName, pinNameRef] = useSyncedState('');
  const [editingWpt, setEditingWpt, editingWptRef] = useSyncedState<Waypoint | null>(null);
  const [editingRoute, setEditingRoute, editingRouteRef] = useSyncedState<RouteDraft | null>(null);

  // Starting pin mode drops any open draft without asking.
  const handleTogglePin = useCallback(() => {
    setEditingRoute(null);
    setEditingWpt(null);
    setPinMode((on) => !on);
  }, [setEditingRoute, setEditingWpt, setPinMode]);

  const handlePinDrop = useCallback(
    (lng: number, lat: number) => {
      setPinMode(false);
      setPinName('');
      setPendingPin({ lng, lat });
    },
    [setPinMode, setPinName, setPendingPin],
  );

  const handleNewRoute = useCallback(() => {
    setPinMode(false);
    setEditingWpt(null);
    setEditingRoute({ id: null, name: '', points: [] });
    setStatus(DRAWING_PROMPT);
  }, [setPinMode, setEditingWpt, setEditingRoute, setStatus]);

  const handleEditChange = useCallback(
    (patch: Partial<Waypoint>) => setEditingWpt((w) => (w ? { ...w, ...patch } : w)),
    [setEditingWpt],
  );

  const handleRouteAppend = useCallback(
    (lng: number, lat: number) =>
      setEditingRoute((r) =>
        r ? { ...r, points: [...r.points, { name: null, lat, lon: lng, ele: null, sym: null, desc: null }] } : r,
      ),
    [setEditingRoute],
  );

  // The point keeps its other fields.
  const handleRouteVertexMove = useCallback(
    (index: number, lng: number, lat: number) =>
      setEditingRoute((r) =>
        r ? { ...r, points: r.points.map((p, i) => (i === index ? { ...p, lat, lon: lng } : p)) } : r,
      ),
    [setEditingRoute],
  );

  const handleRouteDeletePoint = useCallback(
    (index: number) => setEditingRoute((r) => (r ? { ...r, points: r.points.filter((_, i) => i !== index) } : r)),
    [setEditingRoute],
  );

  const handleRouteName = useCallback(
    (name: string) => setEditingRoute((r) => (r ? { ...r, name } : r)),
    [setEditingRoute],
  );

  const closeRouteEditor = useCallback(() => setEditingRoute(null), [setEditingRoute]);
  const closeWaypointEditor = useCallback(() => setEditingWpt(null), [setEditingWpt]);
  const closePinDialog = useCallback(() => setPendingPin(null), [setPendingPin]);

  return {
    pinMode,
    setPinMode,
    pinModeRef,
    pendingPin,
    setPendingPin,
    pendingPinRef,
    pinName,
    setPinName,
    pinNameRef,
    editingWpt,
    setEditingWpt,
    editingWptRef,
    editingRoute,
    setEditingRoute,
    editingRouteRef,
    handleTogglePin,
    handlePinDrop,
    handleNewRoute,
    handleEditChange,
    handleRouteAppend,
    handleRouteVertexMove,
    handleRouteDeletePoint,
    handleRouteName,
    closeRouteEditor,
    closeWaypointEditor,
    closePinDialog,
  };
}

export type Editing = ReturnType<typeof useEditing>;
