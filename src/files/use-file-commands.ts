// Import, export and the zoom commands of the page.

import { useCallback, useRef, type MutableRefObject } from 'react';
import { invoke, invokeKeeping, KeptAnswer, open, save } from '../bridge/bridge';
import { newDatasetId } from '../library/dataset-ids';
import { boundsOf, mergedBoundsOf } from '../geojson';
import { errorText, ignore, plural, withoutGpsExtension } from '../common/text';
import type { Bounds, Dataset, GpsData, RecentFile } from '../types';
import type { SetStatus } from '../common/use-status';
import type { OneDialog } from '../common/one-dialog';

export const SAVE_WARNING = "Warning: couldn't save to the library — this import won't persist after quit";

export interface FileCommandDeps {
  setStatus: SetStatus;
  statusMark: () => number;
  requestFit: (b: Bounds) => void;
  busyRef: MutableRefObject<boolean>;
  setBusy: (on: boolean) => void;
  /** The imported datasets (not the two collections). */
  datasetsRef: MutableRefObject<Dataset[]>;
  appendDatasets: (added: Dataset[]) => void;
  nextColor: () => string;
  /** The combined list as every view shows it. */
  allDatasetsRef: MutableRefObject<Dataset[]>;
  selectedDatasetRef: MutableRefObject<string>;
  setSelectedDataset: (id: string) => void;
  recentsRef: MutableRefObject<RecentFile[]>;
  rememberRecent: (path: string, data: GpsData) => void;
  /** Set until the library is restored; imports wait for it, as they compare with its list. */
  restoringRef: MutableRefObject<boolean>;
  whenRestored: () => Promise<void>;
  oneDialog: OneDialog;
}

/** The export's proposed name: the source without a GPS file extension, with ".gpx". */
export function exportFileName(source: string): string {
  return `${withoutGpsExtension(source)}.gpx`;
}

/** The dataset to export: the selected one, else the first visible one, else the first. */
export function exportChoice(all: readonly Dataset[], selected: string): Dataset | undefined {
  return all.find((d) => d.id === selected) ?? all.find((d) => d.visible) ?? all[0];
}

export function useFileCommands(deps: FileCommandDeps) {
  const {
    setStatus,
    statusMark,
    requestFit,
    busyRef,
    setBusy,
    datasetsRef,
    appendDatasets,
    nextColor,
    allDatasetsRef,
    selectedDatasetRef,
    setSelectedDataset,
    recentsRef,
    rememberRecent,
    restoringRef,
    whenRestored,
    oneDialog,
  } = deps;

  // `since`: when the user asked, if that was before this call.
  const importPaths = useCallback(
    async (paths: string[], since = statusMark()) => {
      setBusy(true);
      // A save that failed meanwhile is not hidden by the count of files.
      try {
        await whenRestored();
        const noted = selectedDatasetRef.current;
        const added: Dataset[] = [];
        const errors: string[] = [];
        const saveDataset = (id: string, color: string, data: GpsData | KeptAnswer) =>
          invoke('db_save_dataset', { id, color, visible: true, data }).catch(() => setStatus(SAVE_WARNING, 'error'));
        // One file after another: the native side reads them in this order.
        for (const path of paths) {
          const answer = invokeKeeping<GpsData>('import_file', { path });
          // A large import is saved from the answer the native side still
          // holds, at once: the page need neither wait for its data nor send it back.
          const kept = await answer.kept;
          const early = kept ? { id: newDatasetId(), color: nextColor() } : null;
          if (early && kept) saveDataset(early.id, early.color, kept);
          let data: GpsData;
          try {
            data = await answer.value;
          } catch (e) {
            errors.push(errorText(e));
            if (early) invoke('db_remove_dataset', { id: early.id }).catch(ignore);
            continue;
          }
          rememberRecent(path, data);
          const ds: Dataset = { ...(early ?? { id: newDatasetId(), color: nextColor() }), visible: true, data };
          added.push(ds);
          if (!early) saveDataset(ds.id, ds.color, data);
        }
        if (added.length) {
          appendDatasets(added);
          const bounds = boundsOf(added[added.length - 1].data);
          if (bounds) requestFit(bounds);
          if (noted === '') setSelectedDataset(added[0].id);
        }
        const n = added.length;
        if (errors.length === 0) setStatus(`Imported ${n} file${plural(n)}`, 'ok', since);
        else setStatus(`Imported ${n}, failed ${errors.length}: ${errors[0]}`, 'error');
      } finally {
        setBusy(false);
      }
    },
    [
      setBusy,
      statusMark,
      whenRestored,
      selectedDatasetRef,
      rememberRecent,
      nextColor,
      setStatus,
      appendDatasets,
      requestFit,
      setSelectedDataset,
    ],
  );

  const handleImport = useCallback(async () => {
    if (busyRef.current) return;
    let picked: string | string[] | null | undefined;
    try {
      picked = await oneDialog(() =>
        open({
          title: 'Import GPS data',
          multiple: true,
          filters: [{ name: 'GPS data', extensions: ['gpx', 'kml', 'kmz', 'gdb'] }],
        }),
      );
    } catch {
      return;
    }
    if (picked === null || picked === undefined) return;
    const paths = Array.isArray(picked) ? picked : [picked];
    if (paths.length) await importPaths(paths);
  }, [busyRef, oneDialog, importPaths]);

  // Compares display names, not paths, with the restored library: a click made
  // while it loads waits for it. Each click waits for the one before, so a
  // second click on a file being opened finds it loaded.
  const opening = useRef<Promise<void>>(Promise.resolve());
  const openRecent = useCallback(
    async (path: string) => {
      // A restore that fails while the click waits for it is not hidden by the click's answer.
      const since = statusMark();
      if (restoringRef.current) {
        const label = recentsRef.current.find((r) => r.path === path)?.name ?? path;
        setStatus(`${label} will open once the library has loaded`);
        await whenRestored();
      }
      const name = recentsRef.current.find((r) => r.path === path)?.name;
      if (name !== undefined && datasetsRef.current.some((d) => d.data.source === name)) {
        setStatus(`${name} is already loaded`, 'info', since);
        return;
      }
      await importPaths([path], since);
    },
    [statusMark, restoringRef, whenRestored, recentsRef, datasetsRef, setStatus, importPaths],
  );
  const handleOpenRecent = useCallback(
    (path: string) => {
      const run = opening.current.then(() => openRecent(path));
      opening.current = run.catch(ignore);
      return run;
    },
    [openRecent],
  );

  const handleExportFile = useCallback(async () => {
    const ds = exportChoice(allDatasetsRef.current, selectedDatasetRef.current);
    if (!ds) {
      setStatus('Nothing to export — import data first');
      return;
    }
    let path: string | null | undefined;
    try {
      path = await oneDialog(() =>
        save({
          title: 'Export GPX',
          defaultPath: exportFileName(ds.data.source),
          filters: [{ name: 'GPX', extensions: ['gpx'] }],
        }),
      );
    } catch {
      return;
    }
    if (!path) return;
    try {
      const written = await invoke<string>('export_gpx_to_file', { data: ds.data, path });
      setStatus(`Exported → ${written}`, 'ok');
    } catch (e) {
      setStatus(`Export failed: ${errorText(e)}`, 'error');
    }
  }, [allDatasetsRef, selectedDatasetRef, oneDialog, setStatus]);

  const handleZoomAll = useCallback(() => {
    const bounds = mergedBoundsOf(allDatasetsRef.current);
    if (bounds) requestFit(bounds);
    else setStatus('No visible data to zoom to');
  }, [allDatasetsRef, requestFit, setStatus]);

  // Shown or hidden alike.
  const handleZoom = useCallback(
    (id: string) => {
      const ds = allDatasetsRef.current.find((d) => d.id === id);
      const bounds = ds ? boundsOf(ds.data) : null;
      if (bounds) requestFit(bounds);
    },
    [allDatasetsRef, requestFit],
  );

  return { importPaths, handleImport, handleOpenRecent, handleExportFile, handleZoomAll, handleZoom };
}
