import { memo, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import logo from '../assets/icon.svg';
import { featureCounts, pointBounds, routeLengthMi, trackLengthMi, trackPointCount } from '../geojson';
import { boundsOfPoints, buildRows, trackPoints, type RouteRow, type TrackRow, type WaypointRow } from '../library/sidebar-rows';
import type { Bounds, Dataset, RecentFile } from '../types';
import { useRowWindow } from './use-row-window';

export interface SidebarProps {
  datasets: Dataset[];
  recents: RecentFile[];
  myWaypointsId: string;
  myRoutesId: string;
  busy: boolean;
  /** The library is being restored: the list is not complete yet. */
  loading?: boolean;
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

/** Stands in for the rows above or below the drawn window of a long table. */
function Spacer({ height, columns }: { height: number; columns: number }) {
  if (height <= 0) return null;
  return (
    <tr className="row-spacer" aria-hidden="true">
      <td colSpan={columns} style={{ height }} />
    </tr>
  );
}

function FilesTab(props: SidebarProps) {
  const { datasets, recents, loading } = props;
  return (
    <>
      {datasets.length === 0 && !loading && (
        <div className="empty-hint">
          No data loaded. Import GPX, KML, KMZ, or Garmin GDB files to see waypoints, tracks, and routes on the map.
        </div>
      )}
      {datasets.length > 0 && (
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

/** A long table's body: only the rows near the view are drawn; spacers stand in for the rest. */
function WindowedBody<Row>({
  rows,
  columns,
  scroller,
  row,
}: {
  rows: Row[];
  columns: number;
  scroller: HTMLElement | null;
  row: (r: Row, i: number) => ReactNode;
}) {
  const body = useRef<HTMLTableSectionElement>(null);
  const win = useRowWindow(rows.length, scroller, body);
  return (
    <tbody ref={body}>
      <Spacer height={win.before} columns={columns} />
      {rows.slice(win.first, win.end).map((r, at) => row(r, win.first + at))}
      <Spacer height={win.after} columns={columns} />
    </tbody>
  );
}

/** A row that fits the map to its item on a click or Enter: dot, name, then its own cells. */
function FitRow({
  color,
  name,
  title,
  fit,
  children,
}: {
  color: string;
  name: string | null;
  title?: string;
  fit: () => void;
  children: ReactNode;
}) {
  return (
    // Enter on the row itself: one pressed on its pencil is the pencil's.
    <tr title={title} tabIndex={0} onClick={fit} onKeyDown={(e) => e.target === e.currentTarget && onEnter(fit)(e)}>
      <td>
        <Dot color={color} />
      </td>
      <td className="cell-name">{name || '(unnamed)'}</td>
      {children}
    </tr>
  );
}

/**
 * The pencil of a saved item; its press does not also fit the row. Its keys go
 * on to the window (Escape closes what it opened); the row takes only its own.
 */
function EditButton({ title, onEdit }: { title: string; onEdit: () => void }) {
  return (
    <button
      type="button"
      className="btn-icon"
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        onEdit();
      }}
    >
      ✎
    </button>
  );
}

const WaypointsTab = memo(function WaypointsTab({
  rows,
  myWaypointsId,
  scroller,
  onFit,
  onEditWaypoint,
}: {
  rows: WaypointRow[];
  myWaypointsId: string;
  scroller: HTMLElement | null;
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
      <WindowedBody
        rows={rows}
        columns={3}
        scroller={scroller}
        row={({ color, dataset, wpt }, i) => {
          const id = wpt.id;
          const editable = dataset === myWaypointsId && typeof id === 'number';
          return (
            <FitRow
              key={i}
              color={color}
              name={wpt.name}
              title={`${wpt.lat.toFixed(5)}, ${wpt.lon.toFixed(5)}`}
              fit={() => onFit(pointBounds(wpt.lon, wpt.lat))}
            >
              <td className="cell-dim">
                {editable ? <EditButton title="Edit waypoint" onEdit={() => onEditWaypoint(id)} /> : (wpt.desc ?? '')}
              </td>
            </FitRow>
          );
        }}
      />
    </table>
  );
});

const RoutesTab = memo(function RoutesTab({
  rows,
  myRoutesId,
  scroller,
  onFit,
  onEditRoute,
  onNewRoute,
}: {
  rows: RouteRow[];
  myRoutesId: string;
  scroller: HTMLElement | null;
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
        <WindowedBody
          rows={rows}
          columns={3}
          scroller={scroller}
          row={({ color, dataset, route }, i) => {
            const id = route.id;
            const editable = dataset === myRoutesId && typeof id === 'number';
            const fit = () => {
              const b = boundsOfPoints(route.points);
              if (b) onFit(b);
            };
            return (
              <FitRow key={i} color={color} name={route.name} fit={fit}>
                <td className="cell-num">
                  {editable ? (
                    <EditButton title="Edit route" onEdit={() => onEditRoute(id)} />
                  ) : (
                    `${routeLengthMi(route).toFixed(1)} mi`
                  )}
                </td>
              </FitRow>
            );
          }}
        />
      </table>
    </>
  );
});

const TracksTab = memo(function TracksTab({
  rows,
  scroller,
  onFit,
}: {
  rows: TrackRow[];
  scroller: HTMLElement | null;
  onFit: (b: Bounds) => void;
}) {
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
      <WindowedBody
        rows={rows}
        columns={4}
        scroller={scroller}
        row={({ color, track }, i) => {
          const fit = () => {
            const b = boundsOfPoints(trackPoints(track));
            if (b) onFit(b);
          };
          return (
            <FitRow key={i} color={color} name={track.name} fit={fit}>
              <td className="cell-num">{trackPointCount(track)}</td>
              <td className="cell-num">{trackLengthMi(track).toFixed(1)} mi</td>
            </FitRow>
          );
        }}
      />
    </table>
  );
});

export default function Sidebar(props: SidebarProps) {
  const { datasets, busy } = props;
  const [tab, setTab] = useState<Tab>('files');
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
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
      <div className="panel-body" ref={setScroller}>
        {props.loading && (
          <div className="library-loading" role="status">
            Loading library…
          </div>
        )}
        {tab === 'files' && <FilesTab {...props} />}
        {tab === 'waypoints' && (
          <WaypointsTab
            rows={rows.waypoints}
            myWaypointsId={props.myWaypointsId}
            scroller={scroller}
            onFit={props.onFit}
            onEditWaypoint={props.onEditWaypoint}
          />
        )}
        {tab === 'routes' && (
          <RoutesTab
            rows={rows.routes}
            myRoutesId={props.myRoutesId}
            scroller={scroller}
            onFit={props.onFit}
            onEditRoute={props.onEditRoute}
            onNewRoute={props.onNewRoute}
          />
        )}
        {tab === 'tracks' && <TracksTab rows={rows.tracks} scroller={scroller} onFit={props.onFit} />}
      </div>
    </aside>
  );
}
