// Removing a dataset or clearing one of the two collections, after a question.

import { useCallback } from 'react';
import { confirmWarning } from './ask';
import { invoke } from './bridge';
import { LEGACY_WAYPOINTS_KEY } from './legacy-waypoints';
import { ignore, plural } from './text';
import type { Editing } from './use-editing';
import { MY_RTES_ID, MY_WPTS_ID, type Library } from './use-library';
import type { SetStatus } from './use-status';

export function useRemoval(library: Library, editing: Editing, forgetDataset: (id: string) => void, setStatus: SetStatus) {
  const { datasetsRef, setDatasets, myWaypointsRef, setMyWaypoints, myRoutesRef, setMyRoutes } = library;
  const { closeRouteEditor } = editing;

  return useCallback(
    async (id: string) => {
      if (id === MY_WPTS_ID) {
        const n = myWaypointsRef.current.length;
        if (!(await confirmWarning(`Delete all ${n} saved waypoint${plural(n)}? This can't be undone.`, 'Clear My Waypoints'))) return;
        setMyWaypoints([]);
        invoke('db_clear_waypoints').catch(ignore);
        // Old waypoints still waiting to be stored were shown in the list just cleared.
        try {
          localStorage.removeItem(LEGACY_WAYPOINTS_KEY);
        } catch {
          // Storage refused: they come back at the next start.
        }
        setStatus('My Waypoints cleared');
      } else if (id === MY_RTES_ID) {
        const n = myRoutesRef.current.length;
        if (!(await confirmWarning(`Delete all ${n} saved route${plural(n)}? This can't be undone.`, 'Clear My Routes'))) return;
        for (const route of myRoutesRef.current) {
          if (typeof route.id === 'number') invoke('db_delete_route', { id: route.id }).catch(ignore);
        }
        setMyRoutes([]);
        closeRouteEditor();
        setStatus('My Routes cleared');
      } else {
        const name = datasetsRef.current.find((d) => d.id === id)?.data.source ?? 'this file';
        if (!(await confirmWarning(`Remove ${name} from your library? The original file on disk is untouched.`, 'Remove from library'))) return;
        setDatasets((list) => list.filter((d) => d.id !== id));
        invoke('db_remove_dataset', { id }).catch(ignore);
      }
      forgetDataset(id);
    },
    [datasetsRef, setDatasets, myWaypointsRef, setMyWaypoints, myRoutesRef, setMyRoutes, closeRouteEditor, forgetDataset, setStatus],
  );
}
