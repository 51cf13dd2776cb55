import { describe, expect, it } from 'vitest';
import type { AirspaceCheck } from '../../../src/live/faa';
import { decideVerdict, type Weather } from '../../../src/live/verdict';

const clear: AirspaceCheck = { flags: [], unanswered: [] };
const calm: Weather = { temperature: 60, wind: 5, gusts: 8, precipitation: 0, cloudCover: 10, wind120: 10, precipChance: 0 };
const w = (over: Partial<Weather>): Weather => ({ ...calm, ...over });

describe('the verdict', () => {
  it.each<[string, Weather | null, number | null, 0 | 1 | 2, string[]]>([
    ['calm', calm, null, 0, []],
    ['gusts 24, wind 19, 10 at 120 m', w({ gusts: 24, wind: 19, wind120: 10 }), null, 1, ['gusty — 24 mph gusts, 10 mph at 400 ft']],
    ['gusts 25', w({ gusts: 25, wind: 19 }), null, 2, ['wind 19 mph, gusts 25 mph']],
    ['wind 20', w({ wind: 20, gusts: 12 }), null, 2, ['wind 20 mph, gusts 12 mph']],
    ['wind 19.6 rounds up in the text only', w({ wind: 19.6, gusts: 16.5 }), null, 0, []],
    ['gusts 17', w({ gusts: 17 }), null, 1, ['gusty — 17 mph gusts, 10 mph at 400 ft']],
    ['22 mph at 120 m', w({ wind: 10, gusts: 12, wind120: 22 }), null, 1, ['gusty — 12 mph gusts, 22 mph at 400 ft']],
    ['21.9 mph at 120 m', w({ wind: 10, gusts: 12, wind120: 21.9 }), null, 0, []],
    [
      'gusts 18.5 with the 120 m wind unknown',
      w({ gusts: 18.5, wind120: null }),
      null,
      1,
      ['gusty — 19 mph gusts, ? mph at 400 ft', 'no reading for wind at 400 ft — verify before flying'],
    ],
    ['50 % chance, no precipitation', w({ precipChance: 50 }), null, 1, ['50% precip chance this hour']],
    ['49.5 % chance', w({ precipChance: 49.5 }), null, 0, []],
    ['precipitation with a chance', w({ precipitation: 0.01, precipChance: 90 }), null, 2, ['active precipitation']],
    ['20 °F', w({ temperature: 20 }), null, 1, ['cold — reduced battery life']],
    ['21 °F', w({ temperature: 21 }), null, 0, []],
    ['104 °F', w({ temperature: 104 }), null, 1, ['heat — battery/motor stress']],
    ['103 °F', w({ temperature: 103 }), null, 0, []],
    ['no weather', null, null, 1, ['weather unavailable — verify wind & precipitation before flying']],
    ['Kp 5.00', calm, 5, 1, ['geomagnetic storm (Kp 5) — GPS degraded']],
    ['Kp 5.33', calm, 5.33, 1, ['geomagnetic storm (Kp 5.33) — GPS degraded']],
    ['Kp 4.99', calm, 4.99, 0, []],
    [
      'reasons in rule order, the highest level wins',
      w({ precipitation: 0.2, gusts: 30, wind: 12.5, temperature: 10 }),
      6,
      2,
      ['active precipitation', 'wind 13 mph, gusts 30 mph', 'cold — reduced battery life', 'geomagnetic storm (Kp 6) — GPS degraded'],
    ],
  ])('%s', (_, weather, k, level, reasons) => {
    expect(decideVerdict(clear, weather, k)).toEqual({ level, reasons });
  });

  it.each<[string, Partial<Weather>, 0 | 1 | 2, string[]]>([
    ['temperature', { temperature: null }, 1, ['no reading for temperature — verify before flying']],
    ['wind', { wind: null }, 1, ['no reading for wind — verify before flying']],
    ['gusts', { gusts: null }, 1, ['no reading for gusts — verify before flying']],
    ['precipitation', { precipitation: null }, 1, ['no reading for precipitation — verify before flying']],
    ['120 m wind', { wind120: null }, 1, ['no reading for wind at 400 ft — verify before flying']],
    ['precipitation chance', { precipChance: null }, 1, ['no reading for precip chance — verify before flying']],
    ['cloud cover, which decides nothing', { cloudCover: null }, 0, []],
    [
      'everything',
      { temperature: null, wind: null, gusts: null, precipitation: null, cloudCover: null, wind120: null, precipChance: null },
      1,
      ['no reading for temperature, wind, gusts, precipitation, wind at 400 ft, precip chance — verify before flying'],
    ],
    ['gusts with a wind of 20', { gusts: null, wind: 20 }, 2, ['wind 20 mph, gusts ? mph', 'no reading for gusts — verify before flying']],
    [
      'precipitation with a 60 % chance',
      { precipitation: null, precipChance: 60 },
      1,
      ['60% precip chance this hour', 'no reading for precipitation — verify before flying'],
    ],
  ])('unknown %s: never GO, and the reason names it', (_, over, level, reasons) => {
    expect(decideVerdict(clear, w(over), null)).toEqual({ level, reasons });
  });

  it('starts with the airspace flags, in order, and never drops below them', () => {
    const flags = [
      { level: 1 as const, msg: 'controlled airspace — LAANC authorization required, max 100 ft AGL' },
      { level: 2 as const, msg: 'Prohibited Area: P-40' },
    ];
    expect(decideVerdict({ flags, unanswered: [] }, null, null)).toEqual({
      level: 2,
      reasons: [flags[0].msg, flags[1].msg, 'weather unavailable — verify wind & precipitation before flying'],
    });
  });

  it.each<[string, AirspaceCheck, 0 | 1 | 2, string[]]>([
    [
      'one service unanswered',
      { flags: [], unanswered: ['Stadium TFR (active during events)'] },
      1,
      ['airspace could not be checked — no answer for Stadium TFR (active during events)'],
    ],
    [
      'a prohibited area found while the facility map did not answer',
      { flags: [{ level: 2, msg: 'Prohibited Area: P-40' }], unanswered: ['LAANC ceilings'] },
      2,
      ['Prohibited Area: P-40', 'airspace could not be checked — no answer for LAANC ceilings'],
    ],
  ])('airspace not known (%s): never GO', (_, airspace, level, reasons) => {
    expect(decideVerdict(airspace, calm, null)).toEqual({ level, reasons });
  });
});
