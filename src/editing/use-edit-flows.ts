// Storing what the pin dialog and the two editors made. Built after the
// library and the editing state, which know nothing of each other.

import { useCallback } from 'react';
import { confirmWarning } from '../common/ask';
import { invoke } from '../bridge/bridge';
import { errorText } from '../common/text';
import type { Route, Waypoint } from '../types';
import type { Editing } from './use-editing';
import type { Library } from '../library/use-library';
import { succeeded, type SetStatus } from '../common/use-status';
import type { OneDialog } from '../common/one-dialog';

export const RANGE_MESSAGE = 'Latitude must be between -90 and 90, longitude between -180 and 180.';

/**
 * The first number field of the editor whose text is not a number (the draft
 * holds NaN for it), or null.
 */
export function unreadableField(w: Waypoint): string | null {
  if (Number.isNaN(w.lat)) return 'Latitude';
  if (Number.isNaN(w.lon)) return 'Longitude';
  if (Number.isNaN(w.ele)) return 'Elevation';
  return null;
}

export const notANumber = (field: string) => `${field} is not a number — write decimals with a point, as in 12.5.`;

/** Within the range the GPX writer keeps, ends included. */
export function inRange(w: { lat: number; lon: number }): boolean {
  return Number.isFinite(w.lat) && Number.isFinite(w.lon) && Math.abs(w.lat) <= 90 && Math.abs(w.lon) <= 180;
}

export function useEditFlows(library: Library, editing: Editing, setStatus: SetStatus, oneDialog: OneDialog) {
  const { myWaypointsRef, setMyWaypoints, myRoutesRef, setMyRoutes } = library;
  const {
    pendingPinRef,
    pinNameRef,
    setPendingPin,
    editingWptRef,
    setEditingWpt,
    editingRouteRef,
    setEditingRoute,
    pinModeRef,
    setPinMode,
  } = editing;

  const handleSavePin = useCallback(async () => {
    const pin = pendingPinRef.current;
    if (!pin) return;
    const wpt: Waypoint = {
      name: pinNameRef.current.trim() || `Waypoint ${myWaypointsRef.current.length + 1}`,
      lat: pin.lat,
      lon: pin.lng,
      ele: null,
      sym: 'Flag, Blue',
      desc: null,
    };
    // Closed before the command, so a second Enter stores nothing.
    setPendingPin(null);
    try {
      const id = await invoke<number>('db_add_waypoint', { wpt });
      setMyWaypoints((list) => [...list, { ...wpt, id }]);
      setStatus(`Saved waypoint: ${wpt.name}`, 'ok');
    } catch (e) {
      // Kept for this page, unsaved and not editable.
      setMyWaypoints((list) => [...list, wpt]);
      setStatus(`Save failed: ${errorText(e)}`, 'error');
    }
  }, [pendingPinRef, pinNameRef, myWaypointsRef, setPendingPin, setMyWaypoints, setStatus]);

  const handleEditWaypoint = useCallback(
    (id: number) => {
      const found = myWaypointsRef.current.find((w) => w.id === id);
      if (!found) return;
      setEditingRoute(null);
      setEditingWpt({ ...found });
    },
    [myWaypointsRef, setEditingRoute, setEditingWpt],
  );

  const handleEditSave = useCallback(() => {
    const draft = editingWptRef.current;
    if (!draft || typeof draft.id !== 'number') {
      setEditingWpt(null);
      return;
    }
    const unreadable = unreadableField(draft);
    if (unreadable) {
      setStatus(notANumber(unreadable), 'error');
      return;
    }
    // The library would keep such a point, but the GPX writer drops it.
    if (!inRange(draft)) {
      setStatus(RANGE_MESSAGE, 'error');
      return;
    }
    const id = draft.id;
    setMyWaypoints((list) => list.map((w) => (w.id === id ? draft : w)));
    invoke('db_update_waypoint', { id, wpt: draft }).catch((e) => setStatus(`Save failed: ${errorText(e)}`, 'error'));
    setEditingWpt(null);
    setStatus(`Updated waypoint: ${draft.name ?? '(unnamed)'}`, 'ok');
  }, [editingWptRef, setEditingWpt, setMyWaypoints, setStatus]);

  const handleEditDelete = useCallback(async () => {
    const draft = editingWptRef.current;
    if (!draft || typeof draft.id !== 'number') {
      setEditingWpt(null);
      return;
    }
    const id = draft.id;
    if (!(await confirmWarning(oneDialog, `Delete waypoint "${draft.name ?? '(unnamed)'}"? This can't be undone.`, 'Delete waypoint'))) return;
    // Closed before the command, so a second click deletes nothing more. The
    // waypoint leaves the list only once the library has let it go: shown
    // gone, it would come back at the next start.
    setEditingWpt(null);
    if (!(await succeeded(invoke('db_delete_waypoint', { id }), 'Delete failed', setStatus))) return;
    setMyWaypoints((list) => list.filter((w) => w.id !== id));
    setStatus('Waypoint deleted');
  }, [editingWptRef, oneDialog, setEditingWpt, setMyWaypoints, setStatus]);

  const handleEditRoute = useCallback(
    (id: number) => {
      const found = myRoutesRef.current.find((r) => r.id === id);
      if (!found) return;
      setPinMode(false);
      setEditingWpt(null);
      setEditingRoute({ id, name: found.name ?? '', points: found.points.map((p) => ({ ...p })) });
    },
    [myRoutesRef, setPinMode, setEditingWpt, setEditingRoute],
  );

  const handleRouteSave = useCallback(async () => {
    const draft = editingRouteRef.current;
    if (!draft) return;
    if (draft.points.length < 2) {
      setStatus('A route needs at least 2 points', 'error');
      return;
    }
    const route: Route = {
      name: draft.name.trim() || `Route ${myRoutesRef.current.length + 1}`,
      points: draft.points,
    };
    // Closed before the command, so a double click stores one route.
    setEditingRoute(null);
    try {
      if (draft.id === null) {
        const id = await invoke<number>('db_add_route', { route });
        setMyRoutes((list) => [...list, { id, ...route }]);
      } else {
        const id = draft.id;
        await invoke('db_update_route', { id, route });
        setMyRoutes((list) => list.map((r) => (r.id === id ? { id, ...route } : r)));
      }
      setStatus(`Saved route: ${route.name}`, 'ok');
    } catch (e) {
      // The drawing comes back, unless another editor or pin mode was opened meanwhile.
      if (!editingRouteRef.current && !editingWptRef.current && !pinModeRef.current) setEditingRoute(draft);
      setStatus(`Route save failed: ${errorText(e)}`, 'error');
    }
  }, [editingRouteRef, editingWptRef, pinModeRef, myRoutesRef, setEditingRoute, setMyRoutes, setStatus]);

  const handleRouteDelete = useCallback(async () => {
    const draft = editingRouteRef.current;
    if (!draft) return;
    if (draft.id !== null) {
      const id = draft.id;
      const name = draft.name.trim() || '(unnamed)';
      if (!(await confirmWarning(oneDialog, `Delete route "${name}"? This can't be undone.`, 'Delete route'))) return;
      // As for a waypoint: gone from the page only once gone from the library.
      setEditingRoute(null);
      if (!(await succeeded(invoke('db_delete_route', { id }), 'Delete failed', setStatus))) return;
      setMyRoutes((list) => list.filter((r) => r.id !== id));
    } else {
      setEditingRoute(null);
    }
    setStatus('Route deleted');
  }, [editingRouteRef, oneDialog, setMyRoutes, setEditingRoute, setStatus]);

  return { handleSavePin, handleEditWaypoint, handleEditSave, handleEditDelete, handleEditRoute, handleRouteSave, handleRouteDelete };
}
