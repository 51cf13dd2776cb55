import { useCallback, useEffect, useMemo, useState } from 'react';
import { print } from './bridge/bridge';
import BuildPanel from './components/BuildPanel';
import DeviceBar from './components/DeviceBar';
import MapView from './components/MapView';
import PinDialog from './components/PinDialog';
import RouteEditor from './components/RouteEditor';
import ShortcutsPanel from './components/ShortcutsPanel';
import Sidebar from './components/Sidebar';
import WaypointEditor from './components/WaypointEditor';
import { runMenuCommand } from './menu/menu-commands';
import { useLatest } from './bridge/subscribe';
import type { Bounds, Dataset } from './types';
import { useBasemap } from './basemap/use-basemap';
import { useBuild } from './map-build/use-build';
import { useDevices } from './devices/use-devices';
import { useEditFlows } from './editing/use-edit-flows';
import { DRAWING_PROMPT, useEditing } from './editing/use-editing';
import { useEscapeOrder } from './editing/use-escape';
import { useFileCommands } from './files/use-file-commands';
import { LOADING_LIBRARY, MY_RTES_ID, MY_WPTS_ID, useLibrary } from './library/use-library';
import { useRecents } from './files/use-recents';
import { useRemoval } from './library/use-removal';
import { useShortcuts } from './menu/use-shortcuts';
import { useStartRequests } from './library/use-start';
import { useBusy, useStatus } from './common/use-status';
import { useOneDialog } from './common/one-dialog';

export const STILL_LOADING = 'The library is still loading — try again when it is done';

export default function App() {
  const { status, statusKind, setStatus, replaceStatus, statusMark } = useStatus();
  const { busy, busyRef, setBusy, busyForMenu } = useBusy();
  const { recents, recentsRef, rememberRecent } = useRecents();
  const oneDialog = useOneDialog();
  const { showShortcuts, setShowShortcuts } = useShortcuts();
  const [fitTo, setFitTo] = useState<Bounds | null>(null);
  // Every request is a new value, so the map fits again to an equal box.
  const requestFit = useCallback((b: Bounds) => setFitTo([[b[0][0], b[0][1]], [b[1][0], b[1][1]]]), []);
  const basemap = useBasemap();
  const library = useLibrary({ setStatus, statusMark, setFitTo: requestFit, changeBasemap: basemap.changeBasemap });
  const allDatasetsRef = useLatest(library.allDatasets);
  const devices = useDevices({ setStatus, busyRef, setBusy, allDatasetsRef, oneDialog });
  const build = useBuild({ selectedDeviceRef: devices.selectedDeviceRef });
  const editing = useEditing(setStatus);
  // Built after both: the flows reach the library's lists and the editors' drafts.
  const flows = useEditFlows(library, editing, setStatus, oneDialog);
  const handleRemove = useRemoval(library, editing, devices.forgetDataset, setStatus, oneDialog);
  const { setDatasets } = library;
  const appendDatasets = useCallback((added: Dataset[]) => setDatasets((list) => [...list, ...added]), [setDatasets]);
  const files = useFileCommands({
    setStatus,
    statusMark,
    requestFit,
    busyRef,
    setBusy,
    datasetsRef: library.datasetsRef,
    appendDatasets,
    nextColor: library.nextColor,
    allDatasetsRef,
    selectedDatasetRef: devices.selectedDatasetRef,
    setSelectedDataset: devices.setSelectedDataset,
    recentsRef,
    rememberRecent,
    restoringRef: library.restoringRef,
    whenRestored: library.whenRestored,
    oneDialog,
  });

  const { pinMode, setPinMode, closeRouteEditor } = editing;
  const { selectMode, setSelectMode } = build;
  const route = editing.editingRoute;
  // However the drawing closes, its prompt goes with it; Cancel and Escape say so.
  const cancelDrawing = useCallback(() => {
    closeRouteEditor();
    replaceStatus(DRAWING_PROMPT, 'Cancelled');
  }, [closeRouteEditor, replaceStatus]);
  const drawing = route !== null;
  useEffect(() => {
    if (!drawing) replaceStatus(DRAWING_PROMPT, 'Ready');
  }, [drawing, replaceStatus]);
  const closeShortcuts = useCallback(() => setShowShortcuts(false), [setShowShortcuts]);
  const cancelled = (end: () => void) => () => {
    end();
    setStatus('Cancelled');
  };
  // One Escape closes one thing: the topmost of these that is open.
  useEscapeOrder([
    [showShortcuts, closeShortcuts],
    [editing.pendingPin !== null, editing.closePinDialog],
    [editing.editingWpt !== null, editing.closeWaypointEditor],
    [selectMode, cancelled(() => setSelectMode(false))],
    [pinMode, cancelled(() => setPinMode(false))],
    [drawing, cancelDrawing],
  ]);

  // Export and zoom choose from the library's list, which is not there yet.
  const onceLoaded = (run: () => void) => () => {
    if (library.restoringRef.current) setStatus(STILL_LOADING);
    else run();
  };
  // Acts on the state of the moment the event arrives.
  const handleMenu = (id: unknown, sentAt?: number) => {
    // A menu event may have waited while the page was held up: see busyForMenu.
    const unlessBusy = (run: () => Promise<void>) => () => {
      if (!busyForMenu(sentAt)) void run();
    };
    runMenuCommand(id, {
      import: unlessBusy(files.handleImport),
      export: onceLoaded(() => void files.handleExportFile()),
      print,
      buildImg: build.showBuild,
      installMap: unlessBusy(devices.handleInstallMap),
      detect: unlessBusy(devices.handleDetect),
      deploy: unlessBusy(devices.handleDeploy),
      zoomData: onceLoaded(files.handleZoomAll),
      dropPin: editing.handleTogglePin,
      newRoute: editing.handleNewRoute,
      shortcuts: () => setShowShortcuts(true),
      basemap: basemap.handleBasemapMenu,
    });
  };

  useStartRequests({
    onBuildLog: build.appendLogEvent,
    restore: library.restore,
    announceBasemap: basemap.announce,
    onMenu: handleMenu,
  });

  const wpt = editing.editingWpt;
  const wptLon = wpt?.lon;
  const wptLat = wpt?.lat;
  const editMarker = useMemo(
    () => (wptLon !== undefined && wptLat !== undefined ? { lng: wptLon, lat: wptLat } : null),
    [wptLon, wptLat],
  );
  const { handleEditChange } = editing;
  const onEditMarkerMove = useCallback((lng: number, lat: number) => handleEditChange({ lon: lng, lat }), [handleEditChange]);
  // Until a flow has said anything, the status line tells that the library is loading.
  const shownStatus = library.restoring && status === 'Ready' ? LOADING_LIBRARY : status;

  return (
    <div className="app-shell">
      <Sidebar
        datasets={library.allDatasets}
        recents={recents}
        myWaypointsId={MY_WPTS_ID}
        myRoutesId={MY_RTES_ID}
        busy={busy}
        loading={library.restoring}
        onOpenRecent={files.handleOpenRecent}
        onImport={files.handleImport}
        onToggle={library.handleToggle}
        onZoom={files.handleZoom}
        onRemove={handleRemove}
        onFit={requestFit}
        onEditWaypoint={flows.handleEditWaypoint}
        onEditRoute={flows.handleEditRoute}
        onNewRoute={editing.handleNewRoute}
      />
      <main className="main-area">
        <MapView
          datasets={library.allDatasets}
          fitTo={fitTo}
          basemap={basemap.basemap}
          onBasemapChange={basemap.handleBasemapChange}
          selectMode={selectMode}
          region={build.region}
          onRegionSelected={build.handleRegionSelected}
          pinMode={pinMode}
          onTogglePinMode={editing.handleTogglePin}
          onPinDrop={editing.handlePinDrop}
          onEditWaypoint={flows.handleEditWaypoint}
          editMarker={editMarker}
          onEditMarkerMove={onEditMarkerMove}
          onNewRoute={editing.handleNewRoute}
          onEditRoute={flows.handleEditRoute}
          routeEditPoints={route?.points ?? null}
          onRouteAppend={editing.handleRouteAppend}
          onRouteVertexMove={editing.handleRouteVertexMove}
        />
        {wpt && (
          <WaypointEditor
            key={wpt.id}
            wpt={wpt}
            onChange={handleEditChange}
            onSave={flows.handleEditSave}
            onDelete={() => void flows.handleEditDelete()}
            onCancel={editing.closeWaypointEditor}
          />
        )}
        {route && (
          <RouteEditor
            name={route.name}
            points={route.points}
            isNew={route.id === null}
            onNameChange={editing.handleRouteName}
            onDeletePoint={editing.handleRouteDeletePoint}
            onSave={() => void flows.handleRouteSave()}
            onDelete={() => void flows.handleRouteDelete()}
            onCancel={cancelDrawing}
          />
        )}
        {editing.pendingPin && (
          <PinDialog
            pin={editing.pendingPin}
            name={editing.pinName}
            onNameChange={editing.setPinName}
            onSave={() => void flows.handleSavePin()}
            onCancel={editing.closePinDialog}
          />
        )}
        {build.buildOpen && (
          <BuildPanel
            tools={build.tools}
            selectMode={selectMode}
            region={build.region}
            mapName={build.mapName}
            building={build.building}
            log={build.buildLog}
            builtImg={build.builtImg}
            deviceSelected={devices.selectedDevice !== ''}
            onToggleSelect={build.toggleSelect}
            onMapName={build.setMapName}
            onGetMkgmap={() => void build.handleGetMkgmap()}
            onBuild={() => void build.handleBuild()}
            onInstallBuilt={() => void build.handleInstallBuilt()}
            onClose={build.closeBuild}
          />
        )}
        {showShortcuts && <ShortcutsPanel onClose={closeShortcuts} />}
        <DeviceBar
          devices={devices.devices}
          datasets={library.allDatasets}
          selectedDevice={devices.selectedDevice}
          selectedDataset={devices.selectedDataset}
          status={shownStatus}
          statusKind={statusKind}
          busy={busy}
          onSelectDevice={devices.setSelectedDevice}
          onSelectDataset={devices.setSelectedDataset}
          onDetect={() => void devices.handleDetect()}
          onDeploy={() => void devices.handleDeploy()}
          onInstallMap={() => void devices.handleInstallMap()}
          onToggleBuild={build.handleOpenBuild}
        />
      </main>
    </div>
  );
}
