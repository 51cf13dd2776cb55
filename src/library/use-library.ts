// The library: imported datasets and the user's saved waypoints and routes,
// restored at start and mirrored into the library database on every change.

import { useCallback, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge/bridge';
import { colorCycle } from './dataset-ids';
import { mergedBoundsOf } from '../geojson';
import { moveLegacyWaypoints } from './legacy-waypoints';
import { restoreReport, unreadableRows } from './restore-report';
import { errorText, ignore } from '../common/text';
import type { Bounds, Dataset, LibraryState, Route, Waypoint } from '../types';
import type { SetStatus } from '../common/use-status';
import { useLatest } from '../bridge/subscribe';
import { useSyncedState } from '../common/use-synced-state';

export const MY_WPTS_ID = 'my-waypoints';
export const MY_RTES_ID = 'my-routes';
export const LOADING_LIBRARY = 'Loading library…';

export interface LibraryDeps {
  setStatus: SetStatus;
  statusMark: () => number;
  setFitTo: (b: Bounds) => void;
  changeBasemap: (id: string) => void;
}

/** The list every view shows: My Waypoints, My Routes (when not empty), then the imports. */
export function combineDatasets(
  datasets: Dataset[],
  myWaypoints: Waypoint[],
  myWptsVisible: boolean,
  myRoutes: Route[],
  myRtesVisible: boolean,
): Dataset[] {
  const all: Dataset[] = [];
  if (myWaypoints.length) {
    all.push({
      id: MY_WPTS_ID,
      color: '#e6553a',
      visible: myWptsVisible,
      data: { source: 'My Waypoints', format: 'user', waypoints: myWaypoints, tracks: [], routes: [] },
    });
  }
  if (myRoutes.length) {
    all.push({
      id: MY_RTES_ID,
      color: '#2e86de',
      visible: myRtesVisible,
      data: { source: 'My Routes', format: 'user', waypoints: [], tracks: [], routes: myRoutes },
    });
  }
  all.push(...datasets);
  return all;
}

export function useLibrary(deps: LibraryDeps) {
  const depsRef = useLatest(deps);
  const [datasets, setDatasets, datasetsRef] = useSyncedState<Dataset[]>([]);
  const [myWaypoints, setMyWaypoints, myWaypointsRef] = useSyncedState<Waypoint[]>([]);
  const [myRoutes, setMyRoutes, myRoutesRef] = useSyncedState<Route[]>([]);
  const [myWptsVisible, setMyWptsVisible] = useState(true);
  const [myRtesVisible, setMyRtesVisible] = useState(true);
  // Restored datasets keep their colours; only imports advance the cycle.
  const nextColor = useRef(colorCycle()).current;
  // From the start until the restore's answer is in the lists (or it failed):
  // until then the lists are not the library's.
  const [restoring, setRestoring, restoringRef] = useSyncedState(true);
  const [restored] = useState(() => {
    let done = () => {};
    const promise = new Promise<void>((resolve) => (done = resolve));
    return { promise, done };
  });

  const allDatasets = useMemo(
    () => combineDatasets(datasets, myWaypoints, myWptsVisible, myRoutes, myRtesVisible),
    [datasets, myWaypoints, myWptsVisible, myRoutes, myRtesVisible],
  );

  const load = useCallback(async () => {
    const { setStatus, statusMark, setFitTo, changeBasemap } = depsRef.current;
    // A failure of what the user did while the library loaded outlasts its report.
    const since = statusMark();
    let state: LibraryState;
    try {
      state = await invoke<LibraryState>('db_load_state');
    } catch (e) {
      setStatus(`Library load failed: ${errorText(e)}`, 'error');
      return;
    }
    const stored = state.datasets ?? [];
    if (stored.length) {
      setDatasets(stored.map(({ id, color, visible, data }) => ({ id, color, visible, data })));
      const bounds = mergedBoundsOf(stored);
      if (bounds) setFitTo(bounds);
    }
    if (state.my_waypoints?.length) setMyWaypoints(state.my_waypoints);
    // Whenever old waypoints are left, they join the list as it is by then:
    // a pin saved meanwhile stays.
    void moveLegacyWaypoints().then((kept) => {
      if (kept.length) setMyWaypoints((list) => [...list, ...kept]);
    });
    if (state.my_routes?.length) setMyRoutes(state.my_routes);
    const pref = state.prefs?.basemap;
    if (pref) changeBasemap(pref);
    const report = restoreReport(stored.length, unreadableRows(state.unreadable));
    if (report) setStatus(...report, since);
  }, [depsRef, setDatasets, setMyWaypoints, setMyRoutes]);

  const restore = useCallback(
    () =>
      load().finally(() => {
        setRestoring(false);
        restored.done();
      }),
    [load, setRestoring, restored],
  );

  /** Resolves once the restore has ended; at once after that. */
  const whenRestored = useCallback(() => restored.promise, [restored]);

  const handleToggle = useCallback(
    (id: string) => {
      if (id === MY_WPTS_ID) return setMyWptsVisible((v) => !v);
      if (id === MY_RTES_ID) return setMyRtesVisible((v) => !v);
      const ds = datasetsRef.current.find((d) => d.id === id);
      if (!ds) return;
      const visible = !ds.visible;
      setDatasets((prev) => prev.map((d) => (d.id === id ? { ...d, visible } : d)));
      invoke('db_set_dataset_visibility', { id, visible }).catch(ignore);
    },
    [datasetsRef, setDatasets],
  );

  return {
    datasets,
    setDatasets,
    datasetsRef,
    myWaypoints,
    setMyWaypoints,
    myWaypointsRef,
    myWptsVisible,
    myRoutes,
    setMyRoutes,
    myRoutesRef,
    myRtesVisible,
    allDatasets,
    nextColor,
    restore,
    restoring,
    restoringRef,
    whenRestored,
    handleToggle,
  };
}

export type Library = ReturnType<typeof useLibrary>;
