// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { AnswerAssembly, type SliceMessage } from '../../src/bridge/answer-slices';

// The messages as the native side writes them, each parsed from its own text.
function assemble(texts: string[]): unknown {
  const assembly = new AnswerAssembly();
  let done: { value: unknown } | undefined;
  for (const [i, text] of texts.entries()) {
    expect(done).toBeUndefined();
    done = assembly.take(JSON.parse(text) as SliceMessage);
    if (i < texts.length - 1) expect(done).toBeUndefined();
  }
  return done!.value;
}

const pt = (i: number) => `{"lat":${i}.5,"lon":-${i}.0,"ele":null,"time":null}`;
const pts = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => pt(from + i)).join(',');

describe('a large answer in messages', () => {
  it('builds arrays from slices and items in order, nested at any depth', () => {
    // datasets (0) of one dataset whose track's one segment (2) came in three slices;
    // the tracks array (1) holds that track as an item.
    const value = assemble([
      `["slice",2,[${pts(0, 3)}]]`,
      `["slice",2,[${pts(3, 5)}]]`,
      `["item",1,{"name":"long","segments":[{"\\u0000slices":2}]}]`,
      `["slice",1,[{"name":"short","segments":[[${pt(9)}]]}]]`,
      `["slice",2,[${pts(5, 6)}]]`,
      `["item",0,{"id":"big","color":"#e6553a","visible":true,"data":{"source":"a.gpx","format":"gpx","waypoints":[],"tracks":{"\\u0000slices":1},"routes":[]}}]`,
      `["slice",0,[{"id":"small","color":"#000000","visible":false,"data":{"source":"s","format":"kml","waypoints":[],"tracks":[],"routes":[]}}]]`,
      `["root",{"datasets":{"\\u0000slices":0},"my_waypoints":[],"my_routes":[],"prefs":{"basemap":"osm"}}]`,
    ]);
    const segment = JSON.parse(`[${pts(0, 6)}]`);
    expect(value).toEqual({
      datasets: [
        {
          id: 'big',
          color: '#e6553a',
          visible: true,
          data: {
            source: 'a.gpx',
            format: 'gpx',
            waypoints: [],
            tracks: [{ name: 'long', segments: [segment] }, { name: 'short', segments: [[JSON.parse(pt(9))]] }],
            routes: [],
          },
        },
        { id: 'small', color: '#000000', visible: false, data: { source: 's', format: 'kml', waypoints: [], tracks: [], routes: [] } },
      ],
      my_waypoints: [],
      my_routes: [],
      prefs: { basemap: 'osm' },
    });
  });

  it('joins a long string from its chunks, a surrogate pair split between two', () => {
    const value = assemble([
      '["text",0,"<gpx>caf\u00e9 \\"\\ud83c"]',
      '["text",0,"\\udfd4\\n"]',
      '["text",0,"</gpx>"]',
      '["root",{"\\u0000text":0}]',
    ]);
    expect(value).toBe('<gpx>café "\u{1F3D4}\n</gpx>');
  });

  it('takes a small answer as its root alone, and an empty array as an empty slice list', () => {
    expect(assemble(['["root",null]'])).toBeNull();
    expect(assemble(['["root",{"a":[1,2],"b":"x"}]'])).toEqual({ a: [1, 2], b: 'x' });
    expect(assemble(['["root",[{"\\u0000slices":4}]]'])).toEqual([[]]);
  });
});
