// Federal campgrounds: the state under the view's centre (census area
// service), then that state's camping facilities from RIDB, once per state.

import type { ServiceSettings } from '../common/settings';
import { pointFeature, type PointFeature } from './camps';
import type { Load } from './layer-requests';
import { asArray, asObject, isObject, textOf, validCoordinate } from './service-json';
import { setSourceData, type LastingLoad, type PeriodLoader } from './viewport-loading';

export const FEDCAMPS_SOURCE = 'wm-fedcamps';
export const RIDB_PAGE = 50;
export const RIDB_MAX_PAGES = 5;

/** The upper-cased `state_code` of the first result; empty when absent. */
export function stateOf(answer: unknown): string {
  const first = asArray(asObject(answer).results)[0];
  return textOf(asObject(first).state_code).toUpperCase();
}

export function ridbPageUrl(settings: ServiceSettings, state: string, offset: number): string {
  return (
    `${settings.ridb}/api/v1/facilities?state=${encodeURIComponent(state)}&activity=camping` +
    `&limit=${RIDB_PAGE}&offset=${offset}&full=false&apikey=${encodeURIComponent(settings.ridbKey)}`
  );
}

export function facilityFeature(item: unknown): PointFeature | null {
  const f = asObject(item);
  const lat = Number(f.FacilityLatitude);
  const lon = Number(f.FacilityLongitude);
  if (lat === 0 || lon === 0 || !validCoordinate(lat, lon)) return null;
  return pointFeature(lon, lat, {
    name: textOf(f.FacilityName, 'Campground'),
    id: textOf(f.FacilityID),
    reservable: f.Reservable === true ? 'yes' : '',
    phone: textOf(f.FacilityPhone),
  });
}

function totalOf(answer: unknown): number {
  const total = Number(asObject(asObject(asObject(answer).METADATA).RESULTS).TOTAL_COUNT);
  return Number.isFinite(total) ? total : 0;
}

/**
 * Every camping facility of one state, up to five pages; null when the load
 * was ended. A network failure or an answer that is not JSON throws.
 */
export async function fetchStateFacilities(
  settings: ServiceSettings,
  state: string,
  load: Load,
): Promise<PointFeature[] | null> {
  const features: PointFeature[] = [];
  for (let page = 0; page < RIDB_MAX_PAGES; page++) {
    const offset = page * RIDB_PAGE;
    const answer = JSON.parse((await load.fetch(ridbPageUrl(settings, state, offset), { cache: 'no-store' })).text);
    if (load.signal.aborted) return null;
    if (!isObject(answer) || !Array.isArray(answer.RECDATA)) break;
    for (const item of answer.RECDATA) {
      const feature = facilityFeature(item);
      if (feature) features.push(feature);
    }
    if (offset + RIDB_PAGE >= totalOf(answer)) break;
  }
  return features;
}

/**
 * Without a key nothing is asked. Reloads only when the centre moves into
 * another state; a state's pages keep coming in while the view moves within it.
 */
export function fedcampsLoader(settings: ServiceSettings): PeriodLoader {
  return (map, period) => {
    let shownState = '';
    let paging: { state: string; load: LastingLoad } | null = null;
    return async (load) => {
      if (!settings.ridbKey) return;
      const centre = map.getCenter().wrap();
      const census = await load.fetch(`${settings.census}/api/census/area?lat=${centre.lat}&lon=${centre.lng}&format=json`);
      const state = stateOf(JSON.parse(census.text));
      if (load.signal.aborted || !state || state === paging?.state) return;
      paging?.load.end();
      paging = null;
      if (state === shownState) return;
      const mine = { state, load: period.lastingLoad() };
      paging = mine;
      try {
        const features = await fetchStateFacilities(settings, state, mine.load);
        if (!features) return;
        shownState = state;
        setSourceData(map, FEDCAMPS_SOURCE, { type: 'FeatureCollection', features });
      } finally {
        // A failed paging is asked again on the next settled move.
        if (paging === mine) paging = null;
        mine.load.end();
      }
    };
  };
}
