// Removing a dataset or clearing one of the two collections, after a question.
// What the library refuses to let go stays on the page, and the status says
// so: shown gone, it would come back at the next start.

import { useCallback } from 'react';
import { confirmWarning } from '../common/ask';
import { invoke } from '../bridge/bridge';
import { LEGACY_WAYPOINTS_KEY } from './legacy-waypoints';
import { errorText, plural } from '../common/text';
import type { Editing } from '../editing/use-editing';
import { MY_RTES_ID, MY_WPTS_ID, type Library } from './use-library';
import { succeeded, type SetStatus } from '../common/use-status';
import type { OneDialog } from '../common/one-dialog';

export function useRemoval(
  library: Library,
  editing: Editing,
  forgetDataset: (id: string) => void,
  setStatus: SetStatus,
  oneDialog: OneDialog,
) {
  const { datasetsRef, setDatasets, myWaypointsRef, setMyWaypoints, myRoutesRef, setMyRoutes } = library;
  const { closeRouteEditor } = editing;

  return useCallback(
    async (id: string) => {
      if (id === MY_WPTS_ID) {
        const cleared = myWaypointsRef.current;
        const n = cleared.length;
        if (!(await confirmWarning(oneDialog, `Delete all ${n} saved waypoint${plural(n)}? This can't be undone.`, 'Clear My Waypoints'))) return;
        if (!(await succeeded(invoke('db_clear_waypoints'), 'Clear failed', setStatus))) return;
        // A pin saved meanwhile was stored after the clearing: it stays.
        setMyWaypoints((list) => list.filter((w) => !cleared.includes(w)));
        // Old waypoints still waiting to be stored were shown in the list just cleared.
        try {
          localStorage.removeItem(LEGACY_WAYPOINTS_KEY);
        } catch {
          // Storage refused: they come back at the next start.
        }
        setStatus('My Waypoints cleared');
      } else if (id === MY_RTES_ID) {
        const n = myRoutesRef.current.length;
        if (!(await confirmWarning(oneDialog, `Delete all ${n} saved route${plural(n)}? This can't be undone.`, 'Clear My Routes'))) return;
        const routes = myRoutesRef.current;
        closeRouteEditor();
        const results = await Promise.allSettled(
          routes.map((route) => (typeof route.id === 'number' ? invoke('db_delete_route', { id: route.id }) : Promise.resolve())),
        );
        const kept = routes.filter((_, i) => results[i].status === 'rejected');
        setMyRoutes((list) => list.filter((r) => !routes.includes(r) || kept.includes(r)));
        const failure = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
        if (failure) {
          setStatus(`Clear failed: ${kept.length} route${plural(kept.length)} not deleted: ${errorText(failure.reason)}`, 'error');
          return;
        }
        setStatus('My Routes cleared');
      } else {
        const name = datasetsRef.current.find((d) => d.id === id)?.data.source ?? 'this file';
        if (!(await confirmWarning(oneDialog, `Remove ${name} from your library? The original file on disk is untouched.`, 'Remove from library'))) return;
        if (!(await succeeded(invoke('db_remove_dataset', { id }), 'Remove failed', setStatus))) return;
        setDatasets((list) => list.filter((d) => d.id !== id));
      }
      forgetDataset(id);
    },
    [datasetsRef, setDatasets, myWaypointsRef, setMyWaypoints, myRoutesRef, setMyRoutes, closeRouteEditor, forgetDataset, setStatus, oneDialog],
  );
}
