// Shapes of the data the page holds and exchanges, as JSON, with the native side.
// Coordinates are degrees, longitude east and latitude north.

export interface Waypoint {
  /** Row id; present only on a waypoint saved in the library. */
  id?: number;
  name: string | null;
  lat: number;
  lon: number;
  /** Metres. */
  ele: number | null;
  /** A Garmin symbol name. */
  sym: string | null;
  desc: string | null;
}

export interface TrackPoint {
  lat: number;
  lon: number;
  ele?: number | null;
  time?: string | null;
}

export interface Track {
  name: string | null;
  segments: TrackPoint[][];
}

export interface Route {
  /** Row id; present only on a route saved in the library. */
  id?: number;
  name: string | null;
  points: Waypoint[];
}

export interface GpsData {
  /** A file's display name, or "My Waypoints" / "My Routes". */
  source: string;
  /** "gpx", "kml", "kmz", "gdb" from an import; "user" for the page's own collections. */
  format: string;
  waypoints: Waypoint[];
  tracks: Track[];
  routes: Route[];
}

export interface Dataset {
  id: string;
  /** "#" and six hexadecimal digits. */
  color: string;
  visible: boolean;
  data: GpsData;
}

/** [[west, south], [east, north]]. */
export type Bounds = [[number, number], [number, number]];

export type BasemapId = 'opentopo' | 'usgs' | 'osm' | 'satellite';

export interface RecentFile {
  path: string;
  name: string;
  format: string;
}

export interface GarminDevice {
  name: string;
  root: string;
  gpx_dir: string;
}

/** The colour of the status line. */
export type StatusKind = 'info' | 'ok' | 'error';

/** The answer of `check_build_tools`. */
export interface BuildTools {
  java: boolean;
  mkgmap: boolean;
  mkgmap_path: string | null;
}

/** One row of the library, as `db_load_state` returns it. */
export type StoredDataset = Dataset;

/** The answer of `db_load_state`. */
export interface LibraryState {
  datasets: StoredDataset[];
  my_waypoints: Waypoint[];
  my_routes: Route[];
  prefs: Record<string, string>;
  /** Rows skipped because they could not be read, by table; only when there were any. */
  unreadable?: unknown;
}

/** A map position, longitude first as the map library gives it. */
export interface LngLat {
  lng: number;
  lat: number;
}

/** The route editor's draft. */
export interface RouteDraft {
  /** Row id of the route being edited; null for a new route. */
  id: number | null;
  name: string;
  points: Waypoint[];
}
