import { describe, expect, it } from 'vitest';
import { featureId, INDEX_SPAN, rankDatasets } from '../../src/map/draw-order';

const increasing = (ranks: Map<string, number>, order: string[]) =>
  order.every((id, i) => i === 0 || ranks.get(order[i - 1])! < ranks.get(id)!);

describe('rankDatasets', () => {
  // [what happens, the order before, the order after, the datasets that keep their rank]
  const CASES: Array<[string, string[], string[], string[]]> = [
    ['an import is added last', ['a', 'b'], ['a', 'b', 'c'], ['a', 'b']],
    ['the saved waypoints appear first', ['a', 'b'], ['w', 'r', 'a', 'b'], ['a', 'b']],
    ['a hidden dataset is shown again between two', ['a', 'c'], ['a', 'b', 'c'], ['a', 'c']],
    ['one is hidden', ['a', 'b', 'c'], ['a', 'c'], ['a', 'c']],
    ['two swap places: all ranked afresh', ['a', 'b', 'c'], ['b', 'a', 'c'], []],
  ];

  it.each(CASES)('%s', (_what, before, after, keep) => {
    const held = rankDatasets(before, new Map());
    const ranks = rankDatasets(after, held);
    expect(increasing(ranks, after)).toBe(true);
    expect([...ranks.keys()].sort()).toEqual([...after].sort());
    for (const id of after) expect(ranks.get(id) === held.get(id), id).toBe(keep.includes(id));
  });

  it('ranks afresh once a gap is full, and stays in order', () => {
    let ranks = rankDatasets(['a', 'z'], new Map());
    const order = ['a', 'z'];
    for (let i = 0; i < 40; i++) {
      order.splice(1, 0, `n${i}`);
      ranks = rankDatasets(order, ranks);
      expect(increasing(ranks, order)).toBe(true);
    }
  });

  it('gives feature ids that sort by rank, then index, exactly', () => {
    const ranks = rankDatasets(['a', 'b'], new Map());
    const last = featureId(ranks.get('a')!, INDEX_SPAN - 1);
    expect(last).toBeLessThan(featureId(ranks.get('b')!, 0));
    expect(Number.isSafeInteger(featureId(2 ** 21 - 1, INDEX_SPAN - 1))).toBe(true);
  });
});
