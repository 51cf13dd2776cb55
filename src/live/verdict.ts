// The drone pilot's verdict from the airspace flags, the weather and the K index.

import type { AirspaceFlag } from './faa';

export interface Weather {
  /** °F */
  temperature: number;
  /** mph at 10 m */
  wind: number;
  /** mph at 10 m */
  gusts: number;
  /** inches */
  precipitation: number;
  /** % */
  cloudCover: number;
  /** mph at 120 m this hour; null when unknown */
  wind120: number | null;
  /** % this hour; null when unknown */
  precipChance: number | null;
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

export function decideVerdict(flags: readonly AirspaceFlag[], weather: Weather | null, kIndex: number | null): Verdict {
  const v: Verdict = { level: 0, reasons: [] };
  const raise = (level: Level, reason: string) => {
    v.level = Math.max(v.level, level) as Level;
    v.reasons.push(reason);
  };
  for (const flag of flags) raise(flag.level, flag.msg);
  if (weather) {
    const { precipitation: p, gusts: g, wind: w } = weather;
    const w120 = weather.wind120 ?? 0;
    const chance = weather.precipChance ?? 0;
    if (p > 0) raise(2, 'active precipitation');
    if (g >= 25 || w >= 20) raise(2, `wind ${whole(w)} mph, gusts ${whole(g)} mph`);
    else if (g >= 17 || w120 >= 22) raise(1, `gusty — ${whole(g)} mph gusts, ${whole(w120)} mph at 400 ft`);
    if (chance >= 50 && p === 0) raise(1, `${shortest(chance)}% precip chance this hour`);
    if (weather.temperature <= 20) raise(1, 'cold — reduced battery life');
    if (weather.temperature >= 104) raise(1, 'heat — battery/motor stress');
  } else {
    raise(1, 'weather unavailable — verify wind & precipitation before flying');
  }
  if ((kIndex ?? 0) >= 5) raise(1, `geomagnetic storm (Kp ${shortest(kIndex ?? 0)}) — GPS degraded`);
  return v;
}
