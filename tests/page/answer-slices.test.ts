// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AnswerAssembly, SLICE_WEIGHT, sliceAnswer, type SliceMessage } from '../../src/answer-slices';

// Each message goes through a structured clone, as between a worker and the page.
function roundTrip(value: unknown): { value: unknown; messages: SliceMessage[]; weights: number[] } {
  const messages: SliceMessage[] = [];
  const weights: number[] = [];
  sliceAnswer(value, (m) => {
    messages.push(structuredClone(m));
    weights.push(weight(m));
  });
  const assembly = new AnswerAssembly();
  let done: { value: unknown } | undefined;
  for (const [i, m] of messages.entries()) {
    expect(done).toBeUndefined();
    done = assembly.take(m);
    if (i < messages.length - 1) expect(done).toBeUndefined();
  }
  return { value: done!.value, messages, weights };
}

function weight(v: unknown): number {
  if (typeof v !== 'object' || v === null) return 0;
  return 1 + (Array.isArray(v) ? v : Object.values(v)).reduce((n: number, x) => n + weight(x), 0);
}

const points = (n: number, seed = 0) => Array.from({ length: n }, (_, i) => ({ lat: seed + i * 1e-5, lon: -i, ele: i % 7 ? 1.5 : null, time: null }));

describe('a large answer in slices', () => {
  it('comes back equal, whatever its shape, in messages that each hold few objects', () => {
    const library = {
      ok: {
        datasets: [
          {
            id: 'big',
            color: '#e6553a',
            visible: true,
            data: {
              source: 'big.gpx',
              format: 'gpx',
              waypoints: points(3),
              tracks: [
                { name: 'one long', segments: [points(100_000, 1), points(1)] },
                { name: null, segments: [] },
                ...Array.from({ length: 3000 }, (_, t) => ({ name: `T${t}`, segments: [points(5, t)] })),
              ],
              routes: [{ id: 1, name: 'r', points: [] }],
            },
          },
          { id: 'small', color: '#000000', visible: false, data: { source: 's', format: 'kml', waypoints: [], tracks: [], routes: [] } },
        ],
        my_waypoints: points(40_000, 9),
        my_routes: [],
        prefs: { basemap: 'usgs', '\u00e9t\u00e9': '' },
      },
    };
    const { value, messages, weights } = roundTrip(library);
    expect(value).toEqual(library);
    expect(messages.length).toBeGreaterThan(10);
    expect(Math.max(...weights)).toBeLessThan(SLICE_WEIGHT + 100);
  });

  it('keeps a small answer, an error envelope and plain values in one message', () => {
    for (const v of [{ ok: null }, { err: 'no such dataset' }, { ok: [1, 2, 3] }, { ok: 'text' }, { ok: Array.from({ length: 100_000 }, (_, i) => i) }]) {
      const { value, messages } = roundTrip(v);
      expect(value).toEqual(v);
      expect(messages).toHaveLength(1);
    }
  });

  it('keeps arrays of arrays in order, cut at any depth', () => {
    const nested = { ok: Array.from({ length: 50 }, (_, i) => Array.from({ length: 1000 }, (_, j) => [i, j, { k: [j] }])) };
    expect(roundTrip(nested).value).toEqual(nested);
  });
});
