// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { jsonPieces, pieceEnd } from '../../src/bridge/json-pieces';

const points = (n: number) => Array.from({ length: n }, (_, i) => ({ lat: 45 + i * 1e-5, lon: -i, ele: i % 3 ? i * 0.5 : null, time: null }));

describe('JSON in pieces', () => {
  it('writes exactly what JSON.stringify writes, whatever the value holds', () => {
    const date = new Date(Date.UTC(2024, 4, 1));
    const mountains = '\u{1F3D4}'.repeat(50_000);
    const cases: Array<[string, unknown]> = [
      ['a small request', { cmd: 'db_set_pref', args: { key: 'basemap', value: 'osm' } }],
      [
        'a save of a large dataset',
        {
          cmd: 'db_save_dataset',
          args: { id: 'x', color: '#e6553a', visible: true, data: { source: 's', format: 'gpx', waypoints: [], tracks: [{ name: 't', segments: [points(30_000), [], points(7)] }], routes: [] } },
        },
      ],
      ['what JSON leaves out or writes as null', { a: undefined, f: () => 1, s: Symbol('x'), n: NaN, i: -Infinity, z: -0, list: [undefined, () => 1, NaN, ...points(5000)] }],
      ['a sparse array among large ones', [new Array(3), points(4000), { date, nested: { deeper: [points(3000)] } }]],
      ['values with toJSON, whole', { date, big: { toJSON: () => points(5000) }, dates: Array.from({ length: 5000 }, () => date) }],
      ['long strings with escapes and surrogate pairs', { gpx: `<gpx name="q\\"">\n${mountains}\u0001\u2028</gpx>`, end: mountains + 'x' }],
      ['empty ones', { a: [], o: {}, s: '', big: Array.from({ length: 20_000 }, () => ({})) }],
      ['an object without a prototype', Object.assign(Object.create(null), { p: points(3000) })],
    ];
    for (const [name, value] of cases) {
      const pieces = [...jsonPieces(value, 10_000)];
      expect(pieces.join(''), name).toBe(JSON.stringify(value));
      for (const piece of pieces) {
        const last = piece.charCodeAt(piece.length - 1);
        expect(last >= 0xd800 && last <= 0xdbff, name).toBe(false);
      }
    }
  });

  it('cuts a large value into pieces of about the length asked for', () => {
    const value = { data: points(50_000), text: 'y'.repeat(300_000) };
    const pieces = [...jsonPieces(value, 100_000)];
    expect(pieces.length).toBeGreaterThan(20);
    expect(Math.max(...pieces.map((p) => p.length))).toBeLessThan(100_000 + (1 << 17));
  });

  it('refuses a circular value as JSON.stringify does', () => {
    const loop: Record<string, unknown> = { points: points(5000) };
    loop.self = loop;
    expect(() => [...jsonPieces(loop, 1000)]).toThrow(TypeError);
  });

  it('never ends a piece of a text between the halves of a surrogate pair', () => {
    const text = 'ab\u{1F3D4}cd';
    expect(pieceEnd(text, 0, 3)).toBe(2);
    expect(pieceEnd(text, 0, 4)).toBe(4);
    expect(pieceEnd(text, 2, 100)).toBe(text.length);
  });
});
