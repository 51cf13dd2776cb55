import { useState } from 'react';
import MapView from './components/MapView';
import type { Bounds, Dataset, Route, Waypoint } from './types';
import { useBasemap } from './use-basemap';
import { useBuild } from './use-build';
import { useDevices } from './use-devices';
import { useEditing } from './use-editing';
import { useLibrary } from './use-library';
import { useRecents } from './use-recents';
import { useShortcuts } from './use-shortcuts';
import { useStartRequests } from './use-start';
import { useBusy, useStatus } from './use-status';

export type StatusKind = 'info' | 'ok' | 'error';

/** One row of the library, as `db_load_state` returns it. */
export type StoredDataset = Dataset;

export interface LibraryState {
  datasets: StoredDataset[];
  my_waypoints: Waypoint[];
  my_routes: Route[];
  prefs: Record<string, string>;
}

export interface BuildTools {
  java: boolean;
  mkgmap: boolean;
  mkgmap_path: string | null;
}

export default function App() {
  const { setStatus } = useStatus();
  // Held here for the sidebar, the device bar and the shortcuts sheet.
  useBusy();
  useRecents();
  useShortcuts();
  const [fitTo, setFitTo] = useState<Bounds | null>(null);
  const basemap = useBasemap();
  const editing = useEditing(setStatus);
  const devices = useDevices();
  const build = useBuild();
  const library = useLibrary({
    setStatus,
    setFitTo,
    changeBasemap: basemap.changeBasemap,
    onRemoved: devices.forgetDataset,
    closeRouteEditor: editing.closeRouteEditor,
  });

  // Acts on the state of the moment the event arrives.
  const handleMenu = (id: unknown) => {
    if (typeof id !== 'string') return;
    if (id.startsWith('basemap:')) basemap.handleBasemapMenu(id.slice('basemap:'.length));
  };

  useStartRequests({
    onBuildLog: build.appendLogEvent,
    restore: library.restore,
    announceBasemap: basemap.announce,
    onMenu: handleMenu,
  });

  return (
    <div className="app-shell">
      <main className="main-area">
        <MapView
          datasets={library.allDatasets}
          fitTo={fitTo}
          basemap={basemap.basemap}
          onBasemapChange={basemap.handleBasemapChange}
          pinMode={editing.pinMode}
          onTogglePinMode={editing.handleTogglePin}
          routeEditPoints={editing.editingRoute?.points ?? null}
          onNewRoute={editing.handleNewRoute}
        />
      </main>
    </div>
  );
}
