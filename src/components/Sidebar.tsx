import { memo, useMemo, useState, type KeyboardEvent } from 'react';
import logo from '../assets/icon.svg';
import { featureCounts, pointBounds, routeLengthMi, trackLengthMi, trackPointCount } from '../geojson';
import { boundsOfPoints, buildRows, trackPoints, type RouteRow, type TrackRow, type WaypointRow } from '../sidebar-rows';
import type { Bounds, Dataset, RecentFile } from '../types';

export interface SidebarProps {
  datasets: Dataset[];
  recents: RecentFile[];
  myWaypointsId: string;
  myRoutesId: string;
  busy: boolean;
  onImport: () => void;
  onOpenRecent: (path: string) => void;
  onToggle: (id: string) => void;
  onZoom: (id: string) => void;
  onRemove: (id: string) => void;
  onFit: (bounds: Bounds) => void;
  onEditWaypoint: (id: number) => void;
  onEditRoute: (id: number) => void;
  onNewRoute: () => void;
}

type Tab = 'files' | 'waypoints' | 'routes' | 'tracks';

/** Enter on a focused row acts like a click. */
function onEnter(action: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key === 'Enter') action();
  };
}

const Dot = ({ color }: { color: string }) => <span className="color-dot" style={{ background: color }} />;

function FilesTab(props: SidebarProps) {
  const { datasets, recents } = props;
  return (
    <>
      {datasets.length === 0 ? (
        <div className="empty-hint">
          No data loaded. Import GPX, KML, KMZ, or Garmin GDB files to see waypoints, tracks, and routes on the map.
        </div>
      ) : (
        <div className="dataset-list">
          {datasets.map((ds) => (
            <div className="dataset-row" key={ds.id}>
              <input type="checkbox" checked={ds.visible} title="Show/hide on map" onChange={() => props.onToggle(ds.id)} />
              <Dot color={ds.color} />
              <div
                className="dataset-info"
                title="Zoom to extent"
                tabIndex={0}
                onClick={() => props.onZoom(ds.id)}
                onKeyDown={onEnter(() => props.onZoom(ds.id))}
              >
                <div className="dataset-name">{ds.data.source}</div>
                <div className="dataset-meta">
                  {ds.data.format.toUpperCase()} · {featureCounts(ds.data)}
                </div>
              </div>
              <button type="button" className="btn-icon" title="Remove from library" onClick={() => props.onRemove(ds.id)}>
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      {recents.length > 0 && (
        <>
          <div className="section-label">Recent files</div>
          {recents.map((r) => (
            <div
              className="recent-row"
              key={r.path}
              title={r.path}
              tabIndex={0}
              onClick={() => props.onOpenRecent(r.path)}
              onKeyDown={onEnter(() => props.onOpenRecent(r.path))}
            >
              <span className="recent-format">{r.format.toUpperCase()}</span>
              <span className="recent-name">{r.name}</span>
            </div>
          ))}
        </>
      )}
    </>
  );
}

const WaypointsTab = memo(function WaypointsTab({
  rows,
  myWaypointsId,
  onFit,
  onEditWaypoint,
}: {
  rows: WaypointRow[];
  myWaypointsId: string;
  onFit: (b: Bounds) => void;
  onEditWaypoint: (id: number) => void;
}) {
  if (rows.length === 0) {
    return (
      <div className="empty-hint">
        No waypoints in visible files. Use “Drop pin” on the map (⇧⌘P) or import a file that contains waypoints.
      </div>
    );
  }
  return (
    <table className="data-table">
      <thead>
        <tr>
          <th />
          <th>Name</th>
          <th>Comment</th>
        </tr>
      </thead>
      <tbody>
        {rows.map(({ color, dataset, wpt }, i) => {
          const fit = () => onFit(pointBounds(wpt.lon, wpt.lat));
          const id = wpt.id;
          const editable = dataset === myWaypointsId && typeof id === 'number';
          return (
            <tr key={i} title={`${wpt.lat.toFixed(5)}, ${wpt.lon.toFixed(5)}`} tabIndex={0} onClick={fit} onKeyDown={onEnter(fit)}>
              <td>
                <Dot color={color} />
              </td>
              <td className="cell-name">{wpt.name || '(unnamed)'}</td>
              <td className="cell-dim">
                {editable ? (
                  <button
                    type="button"
                    className="btn-icon"
                    title="Edit waypoint"
                    onClick={(e) => {
                      e.stopPropagation();
                      onEditWaypoint(id);
                    }}
                    onKeyDown={(e) => e.stopPropagation()}
                  >
                    ✎
                  </button>
                ) : (
                  (wpt.desc ?? '')
                )}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
});

const RoutesTab = memo(function RoutesTab({
  rows,
  myRoutesId,
  onFit,
  onEditRoute,
  onNewRoute,
}: {
  rows: RouteRow[];
  myRoutesId: string;
  onFit: (b: Bounds) => void;
  onEditRoute: (id: number) => void;
  onNewRoute: () => void;
}) {
  return (
    <>
      <button type="button" className="btn new-route-btn" onClick={onNewRoute}>
        + New route
      </button>
      {rows.length === 0 && (
        <div className="empty-hint">No routes yet. Click “+ New route”, then click points on the map to draw one.</div>
      )}
      <table className="data-table">
        <thead>
          <tr>
            <th />
            <th>Name</th>
            <th className="cell-num">Length</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(({ color, dataset, route }, i) => {
            const fit = () => {
              const b = boundsOfPoints(route.points);
              if (b) onFit(b);
            };
            const id = route.id;
            const editable = dataset === myRoutesId && typeof id === 'number';
            return (
              <tr key={i} tabIndex={0} onClick={fit} onKeyDown={onEnter(fit)}>
                <td>
                  <Dot color={color} />
                </td>
                <td className="cell-name">{route.name || '(unnamed)'}</td>
                <td className="cell-num">
                  {editable ? (
                    <button
                      type="button"
                      className="btn-icon"
                      title="Edit route"
                      onClick={(e) => {
                        e.stopPropagation();
                        onEditRoute(id);
                      }}
                      onKeyDown={(e) => e.stopPropagation()}
                    >
                      ✎
                    </button>
                  ) : (
                    `${routeLengthMi(route).toFixed(1)} mi`
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </>
  );
});

const TracksTab = memo(function TracksTab({ rows, onFit }: { rows: TrackRow[]; onFit: (b: Bounds) => void }) {
  if (rows.length === 0) {
    return (
      <div className="empty-hint">
        No tracks in visible files. Tracks come from imported GPX/KML/GDB files — recorded trails, not planned routes.
      </div>
    );
  }
  return (
    <table className="data-table">
      <thead>
        <tr>
          <th />
          <th>Name</th>
          <th className="cell-num">Points</th>
          <th className="cell-num">Length</th>
        </tr>
      </thead>
      <tbody>
        {rows.map(({ color, track }, i) => {
          const fit = () => {
            const b = boundsOfPoints(trackPoints(track));
            if (b) onFit(b);
          };
          return (
            <tr key={i} tabIndex={0} onClick={fit} onKeyDown={onEnter(fit)}>
              <td>
                <Dot color={color} />
              </td>
              <td className="cell-name">{track.name || '(unnamed)'}</td>
              <td className="cell-num">{trackPointCount(track)}</td>
              <td className="cell-num">{trackLengthMi(track).toFixed(1)} mi</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
});

export default function Sidebar(props: SidebarProps) {
  const { datasets, busy } = props;
  const [tab, setTab] = useState<Tab>('files');
  const rows = useMemo(() => buildRows(datasets), [datasets]);

  const tabs: Array<[Tab, string]> = [
    ['files', `Files (${datasets.length})`],
    ['waypoints', `Waypoints (${rows.waypoints.length})`],
    ['routes', `Routes (${rows.routes.length})`],
    ['tracks', `Tracks (${rows.tracks.length})`],
  ];

  return (
    <aside className="sidebar">
      <div className="sidebar-header">
        <img className="app-logo" src={logo} alt="" />
        <div>
          <h1>Wayfarrow Maps</h1>
          <div className="tagline">Plan trails · Build maps · Deploy to GPS</div>
        </div>
      </div>
      <button type="button" className="btn btn-primary" disabled={busy} onClick={props.onImport}>
        {busy ? 'Importing…' : 'Import (GPX · KML · KMZ · GDB)'}
      </button>
      <div className="tab-bar">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" className={`tab${tab === id ? ' tab-active' : ''}`} onClick={() => setTab(id)}>
            {label}
          </button>
        ))}
      </div>
      <div className="panel-body">
        {tab === 'files' && <FilesTab {...props} />}
        {tab === 'waypoints' && (
          <WaypointsTab rows={rows.waypoints} myWaypointsId={props.myWaypointsId} onFit={props.onFit} onEditWaypoint={props.onEditWaypoint} />
        )}
        {tab === 'routes' && (
          <RoutesTab
            rows={rows.routes}
            myRoutesId={props.myRoutesId}
            onFit={props.onFit}
            onEditRoute={props.onEditRoute}
            onNewRoute={props.onNewRoute}
          />
        )}
        {tab === 'tracks' && <TracksTab rows={rows.tracks} onFit={props.onFit} />}
      </div>
    </aside>
  );
}
