// The flight-conditions report's data: weather at the point, the airspace
// check and the planetary K index, each through the report's time-out.

import type { ServiceSettings } from '../common/settings';
import { checkAirspace, type AirspaceCheck } from './faa';
import { fetchTimeout, successJson } from './fetch-timeout';
import { readNumber, type Reading } from './reading';
import { asArray, asObject, isObject } from './service-json';
import { decideVerdict, type Verdict, type Weather } from './verdict';

export function weatherUrl(settings: ServiceSettings, lng: number, lat: number): string {
  return (
    `${settings.openMeteo}/v1/forecast?latitude=${lat.toFixed(4)}&longitude=${lng.toFixed(4)}` +
    '&current=temperature_2m,precipitation,cloud_cover,wind_speed_10m,wind_gusts_10m' +
    '&hourly=wind_speed_120m,precipitation_probability' +
    '&temperature_unit=fahrenheit&wind_speed_unit=mph&precipitation_unit=inch&forecast_days=1&timezone=auto'
  );
}

export const K_INDEX_PATH = '/products/noaa-planetary-k-index.json';

/** The value at the current hour's index; unknown without one. */
function hourly(list: unknown, index: number, min: number, max = Infinity): Reading {
  return index < 0 ? null : readNumber(asArray(list)[index], min, max);
}

/** The weather of a forecast answer; null when it has no `current` block. */
export function readWeather(answer: unknown): Weather | null {
  if (!isObject(answer) || !isObject(answer.current)) return null;
  const now = answer.current;
  const hours = asObject(answer.hourly);
  // Date and hour of the current time; a shorter text names no hour.
  const time = typeof now.time === 'string' ? now.time : '';
  const hour = time.length >= 13 ? time.slice(0, 13) : null;
  const index = hour === null ? -1 : asArray(hours.time).findIndex((t) => typeof t === 'string' && t.startsWith(hour));
  // A speed, an amount or a share that no weather can have is as unknown as a missing one.
  return {
    temperature: readNumber(now.temperature_2m),
    wind: readNumber(now.wind_speed_10m, 0),
    gusts: readNumber(now.wind_gusts_10m, 0),
    precipitation: readNumber(now.precipitation, 0),
    cloudCover: readNumber(now.cloud_cover, 0, 100),
    wind120: hourly(hours.wind_speed_120m, index, 0),
    precipChance: hourly(hours.precipitation_probability, index, 0, 100),
  };
}

/** The second column of the last row, as a finite number; null otherwise. */
export function readKIndex(answer: unknown): number | null {
  const rows = asArray(answer);
  return readNumber(asArray(rows[rows.length - 1])[1]);
}

export interface Conditions {
  weather: Weather | null;
  airspace: AirspaceCheck;
  kIndex: number | null;
  verdict: Verdict;
}

/** Weather and airspace together, then the K index: at most two time-outs in a row. */
export async function fetchConditions(settings: ServiceSettings, lng: number, lat: number): Promise<Conditions> {
  const [forecast, airspace] = await Promise.all([
    fetchTimeout(weatherUrl(settings, lng, lat)),
    checkAirspace(settings, lng, lat),
  ]);
  const parsed = successJson(forecast);
  const weather = parsed ? readWeather(parsed.json) : null;
  const k = successJson(await fetchTimeout(`${settings.swpc}${K_INDEX_PATH}`));
  const kIndex = k ? readKIndex(k.json) : null;
  return { weather, airspace, kIndex, verdict: decideVerdict(airspace, weather, kIndex) };
}
