// The FAA's feature services: the UAS facility map (LAANC ceilings) and the
// four kinds of restricted airspace, for the view (map layers) and for a
// point (the flight-conditions report).

import type { ServiceSettings } from '../common/settings';
import { fetchTimeout, successJson } from './fetch-timeout';
import { checkedGeometry } from './geometry';
import type { Load } from './layer-requests';
import { asArray, asObject, isObject } from './service-json';
import { emptySource, setSourceData, viewBounds, type PeriodLoader } from './viewport-loading';

export const FAA_BASE = '/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services';
export const FAA_UASFM_QUERY = `${FAA_BASE}/FAA_UAS_FacilityMap_Data/FeatureServer/0/query`;

export interface RestrictionService {
  kind: string;
  path: string;
  level: 1 | 2;
  /** Nautical miles around the point, for the point check only. */
  buffer?: number;
}

export const RESTRICTION_SERVICES: RestrictionService[] = [
  { kind: 'Prohibited Area', path: '/Prohibited_Areas/FeatureServer/0/query', level: 2 },
  {
    kind: 'National Defense TFR',
    path: '/National_Defense_Airspace_TFR_Areas/FeatureServer/0/query',
    level: 2,
  },
  { kind: 'Stadium TFR (active during events)', path: '/Stadiums/FeatureServer/0/query', level: 1, buffer: 3 },
  { kind: 'Special Use Airspace', path: '/Special_Use_Airspace/FeatureServer/0/query', level: 1 },
];

export const AIRSPACE_SOURCE = 'wm-airspace';
export const RESTRICT_SOURCE = 'wm-restrict';
export const AIRSPACE_MIN_ZOOM = 8;
export const RESTRICT_MIN_ZOOM = 6;
export const AIRSPACE_LIMIT = 4000;
export const RESTRICT_LIMIT = 1000;

/** The first non-blank text whose key holds "name" in any case, trimmed; empty when none. */
export function nameOf(attributes: unknown): string {
  for (const [key, value] of Object.entries(asObject(attributes))) {
    if (key.toLowerCase().includes('name') && typeof value === 'string' && value.trim() !== '') return value.trim();
  }
  return '';
}

export function envelopeParams(
  b: { west: number; south: number; east: number; north: number },
  outFields: string,
  count: number,
): string {
  return new URLSearchParams([
    ['where', '1=1'],
    ['geometry', `${b.west},${b.south},${b.east},${b.north}`],
    ['geometryType', 'esriGeometryEnvelope'],
    ['inSR', '4326'],
    ['spatialRel', 'esriSpatialRelIntersects'],
    ['outFields', outFields],
    ['outSR', '4326'],
    ['resultRecordCount', String(count)],
    ['f', 'geojson'],
  ]).toString();
}

export function faaPointParams(lng: number, lat: number, buffer?: number): string {
  const params = new URLSearchParams([
    ['where', '1=1'],
    ['geometry', `${lng},${lat}`],
    ['geometryType', 'esriGeometryPoint'],
    ['inSR', '4326'],
    ['spatialRel', 'esriSpatialRelIntersects'],
    ['outFields', '*'],
    ['returnGeometry', 'false'],
    ['f', 'json'],
  ]);
  if (buffer !== undefined) {
    params.append('distance', String(buffer));
    params.append('units', 'esriSRUnit_NauticalMile');
  }
  return params.toString();
}

type Feature = { type: 'Feature'; geometry: unknown; properties: unknown };

/**
 * The features of a GeoJSON FeatureCollection (at most `limit`), each with its
 * geometry checked: features with nothing drawable are dropped. Null for anything else.
 */
function collectionFeatures(answer: unknown, limit: number): Feature[] | null {
  if (!isObject(answer) || answer.type !== 'FeatureCollection') return null;
  const features: Feature[] = [];
  for (const item of asArray(answer.features).slice(0, limit)) {
    const geometry = isObject(item) ? checkedGeometry(item.geometry) : null;
    if (geometry) features.push({ ...(item as Feature), geometry });
  }
  return features;
}

/** Below zoom 8 the layer is emptied; a failure keeps the shown cells. */
export function airspaceLoader(settings: ServiceSettings): PeriodLoader {
  return (map) => async (load) => {
    if (map.getZoom() < AIRSPACE_MIN_ZOOM) {
      emptySource(map, AIRSPACE_SOURCE);
      return;
    }
    const query = envelopeParams(viewBounds(map), 'CEILING', AIRSPACE_LIMIT);
    const answer = await load.fetch(`${settings.faa}${FAA_UASFM_QUERY}?${query}`);
    if (!answer.ok || load.signal.aborted) return;
    const features = collectionFeatures(JSON.parse(answer.text), AIRSPACE_LIMIT);
    if (!features) return;
    setSourceData(map, AIRSPACE_SOURCE, { type: 'FeatureCollection', features });
  };
}

/** One service's features with their properties replaced by `__kind` and `__name`; none on any failure. */
async function restrictionFeatures(
  settings: ServiceSettings,
  service: RestrictionService,
  query: string,
  load: Load,
  into: Feature[],
): Promise<void> {
  try {
    const answer = await load.fetch(`${settings.faa}${FAA_BASE}${service.path}?${query}`);
    if (!answer.ok) return;
    for (const f of collectionFeatures(JSON.parse(answer.text), RESTRICT_LIMIT) ?? []) {
      into.push({
        type: 'Feature',
        geometry: f.geometry,
        properties: { __kind: service.kind, __name: nameOf(f.properties) },
      });
    }
  } catch {
    // A failed or timed-out service contributes nothing.
  }
}

/** Below zoom 6 the layer is emptied; otherwise the four services' answers make one list. */
export function restrictLoader(settings: ServiceSettings): PeriodLoader {
  return (map) => async (load) => {
    if (map.getZoom() < RESTRICT_MIN_ZOOM) {
      emptySource(map, RESTRICT_SOURCE);
      return;
    }
    const query = envelopeParams(viewBounds(map), '*', RESTRICT_LIMIT);
    // Each answer appends as it arrives, so the list is in arrival order.
    const features: Feature[] = [];
    await Promise.all(RESTRICTION_SERVICES.map((s) => restrictionFeatures(settings, s, query, load, features)));
    if (load.signal.aborted) return;
    setSourceData(map, RESTRICT_SOURCE, { type: 'FeatureCollection', features });
  };
}

/**
 * A point query's features; null when it gave no usable answer: a time-out, a
 * failure, an error status, an answer that is not JSON, the service's error
 * form (`{"error": …}`, sent with a success status) or features that are not a list of objects.
 */
export async function queryFaaPoint(settings: ServiceSettings, path: string, params: string): Promise<unknown[] | null> {
  const answer = successJson(await fetchTimeout(`${settings.faa}${path}?${params}`));
  if (!answer || !isObject(answer.json) || 'error' in answer.json) return null;
  const features = answer.json.features;
  return Array.isArray(features) && features.every(isObject) ? features : null;
}

export interface AirspaceFlag {
  level: 1 | 2;
  msg: string;
}

export interface AirspaceCheck {
  /** Empty with nothing unanswered means uncontrolled airspace. */
  flags: AirspaceFlag[];
  /** The services that gave no usable answer: while any is listed, the airspace is not known. */
  unanswered: string[];
}

/** How the airspace reason names the facility map when it did not answer. */
export const UASFM_NAME = 'LAANC ceilings';

function ceilingOf(feature: unknown): number {
  const c = Number(asObject(asObject(feature).attributes).CEILING);
  // A missing or unreadable ceiling counts as 0, the strictest reading.
  return Number.isFinite(c) ? c : 0;
}

/** The lowest ceiling among the cells (any number of them). */
function lowestCeiling(cells: readonly unknown[]): number {
  let lowest = Infinity;
  for (const cell of cells) lowest = Math.min(lowest, ceilingOf(cell));
  return lowest;
}

/** The airspace flags at a point, and which services could not tell. */
export async function checkAirspace(settings: ServiceSettings, lng: number, lat: number): Promise<AirspaceCheck> {
  const [cells, ...restrictions] = await Promise.all([
    queryFaaPoint(settings, FAA_UASFM_QUERY, faaPointParams(lng, lat)),
    ...RESTRICTION_SERVICES.map((s) => queryFaaPoint(settings, FAA_BASE + s.path, faaPointParams(lng, lat, s.buffer))),
  ]);
  const flags: AirspaceFlag[] = [];
  const unanswered: string[] = [];
  if (cells === null) unanswered.push(UASFM_NAME);
  else if (cells.length > 0) {
    const ceiling = lowestCeiling(cells);
    flags.push(
      ceiling <= 0
        ? { level: 2, msg: 'controlled airspace — LAANC ceiling 0 ft, no authorization available' }
        : { level: 1, msg: `controlled airspace — LAANC authorization required, max ${ceiling} ft AGL` },
    );
  }
  RESTRICTION_SERVICES.forEach((service, i) => {
    const found = restrictions[i];
    if (found === null) unanswered.push(service.kind);
    else if (found.length > 0) {
      const name = nameOf(asObject(found[0]).attributes);
      flags.push({ level: service.level, msg: name ? `${service.kind}: ${name}` : service.kind });
    }
  });
  return { flags, unanswered };
}
