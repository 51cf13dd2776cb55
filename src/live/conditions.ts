// The flight-conditions report's data: weather at the point, the airspace
// check and the planetary K index, each through the report's time-out.

import type { ServiceSettings } from '../settings';
import { checkAirspace, type AirspaceFlag } from './faa';
import { fetchTimeout, successJson } from './fetch-timeout';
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

/** Anything that is not a number becomes NaN; absent is 0. */
function current(value: unknown): number {
  return value === undefined ? 0 : Number(value);
}

function hourly(list: unknown, index: number): number | null {
  if (index < 0) return null;
  const value = asArray(list)[index];
  return value === undefined || value === null ? null : Number(value);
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
  return {
    temperature: current(now.temperature_2m),
    wind: current(now.wind_speed_10m),
    gusts: current(now.wind_gusts_10m),
    precipitation: current(now.precipitation),
    cloudCover: current(now.cloud_cover),
    wind120: hourly(hours.wind_speed_120m, index),
    precipChance: hourly(hours.precipitation_probability, index),
  };
}

const DECIMAL = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$/;

/** The second column of the last row, as a finite number; null otherwise. */
export function readKIndex(answer: unknown): number | null {
  const rows = asArray(answer);
  const value = asArray(rows[rows.length - 1])[1];
  const text = typeof value === 'number' ? String(value) : typeof value === 'string' ? value : '';
  if (!DECIMAL.test(text)) return null;
  const k = Number(text);
  return Number.isFinite(k) ? k : null;
}

export interface Conditions {
  weather: Weather | null;
  flags: AirspaceFlag[];
  kIndex: number | null;
  verdict: Verdict;
}

/** Weather and airspace together, then the K index: at most two time-outs in a row. */
export async function fetchConditions(settings: ServiceSettings, lng: number, lat: number): Promise<Conditions> {
  const [forecast, flags] = await Promise.all([
    fetchTimeout(weatherUrl(settings, lng, lat)),
    checkAirspace(settings, lng, lat),
  ]);
  const parsed = successJson(forecast);
  const weather = parsed ? readWeather(parsed.json) : null;
  const k = successJson(await fetchTimeout(`${settings.swpc}${K_INDEX_PATH}`));
  const kIndex = k ? readKIndex(k.json) : null;
  return { weather, flags, kIndex, verdict: decideVerdict(flags, weather, kIndex) };
}
