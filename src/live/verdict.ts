// The drone pilot's verdict from the airspace check, the weather and the K index.
// Whatever is unknown is a reason for caution: the verdict is GO only when
// every value it reads is known and calls for nothing.

import type { AirspaceCheck } from './faa';
import { shown, type Reading } from './reading';

export interface Weather {
  /** °F */
  temperature: Reading;
  /** mph at 10 m */
  wind: Reading;
  /** mph at 10 m */
  gusts: Reading;
  /** inches */
  precipitation: Reading;
  /** % */
  cloudCover: Reading;
  /** mph at 120 m this hour */
  wind120: Reading;
  /** % this hour */
  precipChance: Reading;
}

export type Level = 0 | 1 | 2;

export interface Verdict {
  level: Level;
  reasons: string[];
}

export const VERDICT_LOOK: Record<Level, { text: string; color: string }> = {
  2: { text: 'NO-GO', color: '#e6553a' },
  1: { text: 'CAUTION', color: '#f39c12' },
  0: { text: 'GO', color: '#27ae60' },
};

/** Whole numbers, halves upward. */
export function whole(n: number): number {
  return Math.round(n);
}

/** The shortest decimal text that reads back to the same number (5.00 → "5"). */
export function shortest(n: number): string {
  return String(n);
}

/** The values the verdict reads, by the names its reason gives them; cloud cover decides nothing. */
const WEATHER_NAMES: Array<[Exclude<keyof Weather, 'cloudCover'>, string]> = [
  ['temperature', 'temperature'],
  ['wind', 'wind'],
  ['gusts', 'gusts'],
  ['precipitation', 'precipitation'],
  ['wind120', 'wind at 400 ft'],
  ['precipChance', 'precip chance'],
];

/** Known and at least `limit`: an unknown value trips no threshold (it is a reason of its own). */
const atLeast = (r: Reading, limit: number): boolean => r !== null && r >= limit;

export function decideVerdict(airspace: AirspaceCheck, weather: Weather | null, kIndex: number | null): Verdict {
  const v: Verdict = { level: 0, reasons: [] };
  const raise = (level: Level, reason: string) => {
    v.level = Math.max(v.level, level) as Level;
    v.reasons.push(reason);
  };
  for (const flag of airspace.flags) raise(flag.level, flag.msg);
  if (airspace.unanswered.length > 0) {
    raise(1, `airspace could not be checked — no answer for ${airspace.unanswered.join(', ')}`);
  }
  if (weather) {
    const { precipitation: p, gusts: g, wind: w, wind120: w120, precipChance: chance } = weather;
    const mph = (r: Reading) => shown(r, whole);
    const raining = p !== null && p > 0;
    if (raining) raise(2, 'active precipitation');
    if (atLeast(g, 25) || atLeast(w, 20)) raise(2, `wind ${mph(w)} mph, gusts ${mph(g)} mph`);
    else if (atLeast(g, 17) || atLeast(w120, 22)) raise(1, `gusty — ${mph(g)} mph gusts, ${mph(w120)} mph at 400 ft`);
    // Beside falling precipitation the chance says nothing more.
    if (chance !== null && chance >= 50 && !raining) raise(1, `${shortest(chance)}% precip chance this hour`);
    const t = weather.temperature;
    if (t !== null && t <= 20) raise(1, 'cold — reduced battery life');
    if (atLeast(t, 104)) raise(1, 'heat — battery/motor stress');
    const unknown = WEATHER_NAMES.filter(([key]) => weather[key] === null).map(([, name]) => name);
    if (unknown.length > 0) raise(1, `no reading for ${unknown.join(', ')} — verify before flying`);
  } else {
    raise(1, 'weather unavailable — verify wind & precipitation before flying');
  }
  if (kIndex !== null && kIndex >= 5) raise(1, `geomagnetic storm (Kp ${shortest(kIndex)}) — GPS degraded`);
  return v;
}
