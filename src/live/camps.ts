// Campgrounds from OpenStreetMap through the Overpass API.

import type { ServiceSettings } from '../common/settings';
import { asArray, asObject, textOf, validCoordinate } from './service-json';
import { setSourceData, viewBounds, type PeriodLoader } from './viewport-loading';

export const CAMPS_SOURCE = 'wm-camps';
export const CAMPS_MIN_ZOOM = 7;
export const CAMPS_LIMIT = 500;

export interface Edges {
  west: number;
  south: number;
  east: number;
  north: number;
}

/** Overpass wants the box as south, west, north, east. */
export function overpassQuery(b: Edges): string {
  const bbox = `${b.south},${b.west},${b.north},${b.east}`;
  return `[out:json][timeout:25];(node["tourism"="camp_site"](${bbox});way["tourism"="camp_site"](${bbox}););out center ${CAMPS_LIMIT};`;
}

export interface PointFeature {
  type: 'Feature';
  geometry: { type: 'Point'; coordinates: [number, number] };
  properties: Record<string, string>;
}

export function pointFeature(lon: number, lat: number, properties: Record<string, string>): PointFeature {
  return { type: 'Feature', geometry: { type: 'Point', coordinates: [lon, lat] }, properties };
}

function coordinate(value: unknown): number {
  return typeof value === 'number' ? value : NaN;
}

/** Campground features of an Overpass answer: nodes by their position, ways by their centre. */
export function campFeatures(answer: unknown): PointFeature[] {
  const features: PointFeature[] = [];
  for (const item of asArray(asObject(answer).elements)) {
    const element = asObject(item);
    const center = asObject(element.center);
    const lat = coordinate(element.lat ?? center.lat);
    const lon = coordinate(element.lon ?? center.lon);
    if (!validCoordinate(lat, lon)) continue;
    const tags = asObject(element.tags);
    const yes = (key: string) => textOf(tags[key]) === 'yes';
    features.push(
      pointFeature(lon, lat, {
        name: textOf(tags.name),
        fee: textOf(tags.fee),
        power: textOf(tags.power_supply),
        water: textOf(tags.drinking_water),
        boondocking: yes('backcountry') || yes('informal') ? 'yes' : '',
      }),
    );
    if (features.length === CAMPS_LIMIT) break;
  }
  return features;
}

/** Below zoom 7 nothing is asked and the shown campgrounds stay; any failure keeps them too. */
export function campsLoader(settings: ServiceSettings): PeriodLoader {
  return (map) => async (load) => {
    if (map.getZoom() < CAMPS_MIN_ZOOM) return;
    const answer = await load.fetch(`${settings.overpass}/api/interpreter`, {
      method: 'POST',
      body: overpassQuery(viewBounds(map)),
    });
    if (!answer.ok || load.signal.aborted) return;
    const features = campFeatures(JSON.parse(answer.text));
    setSourceData(map, CAMPS_SOURCE, { type: 'FeatureCollection', features });
  };
}
