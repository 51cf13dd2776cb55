// The map's data kept in step with the datasets, against a stand-in for the
// map library's GeoJSON sources: like the real ones, a source takes what it is
// handed in a later task (its worker), merges what it is handed meanwhile and
// copies that all at once when it sends it on, keeps features by id, says on
// the map when it has taken a message (sourcedata), and its tiles can wait
// (pause) and be cut again (resume, reload).

import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { buildGeoJson, type LineFeature, type Position } from '../../src/geojson';
import { createDataSync, HAND_POSITIONS, type DataSync } from '../../src/map/data-sync';
import { thinLine } from '../../src/map/thin-line';
import type { Dataset, TrackPoint } from '../../src/types';
import { recordedTrack } from './recorded-track';

type Feature = { id: number; geometry: { type: string; coordinates: unknown }; properties: Record<string, unknown> };
type Diff = { remove?: number[]; add?: Feature[] };

const positions = (f: Feature) => (f.geometry.type === 'Point' ? 1 : (f.geometry.coordinates as unknown[]).length);

class StandInSource {
  readonly features = new Map<number, Feature>();
  /** Positions in each message to the worker (added ones, and half of the dropped ones'). */
  readonly sent: number[] = [];
  /** When each message went to the worker, and when the worker answered it. */
  readonly sentAt: number[] = [];
  readonly answeredAt: number[] = [];
  private pending: Diff[] = [];
  private busy = false;

  constructor(
    readonly log: string[],
    private readonly answered: () => void,
  ) {}

  loaded() {
    return !this.busy && !this.pending.length;
  }

  updateData(diff: Diff) {
    this.pending.push(diff);
    if (!this.busy) this.send();
    return this;
  }

  private send() {
    const diffs = this.pending.splice(0);
    let n = 0;
    for (const d of diffs) {
      for (const id of d.remove ?? []) n += positions(this.features.get(id)!) / 2;
      for (const f of d.add ?? []) n += positions(f);
      for (const id of d.remove ?? []) this.features.delete(id);
      for (const f of d.add ?? []) this.features.set(f.id, f);
    }
    this.sent.push(n);
    this.sentAt.push(Date.now());
    this.log.push('piece');
    this.busy = true;
    setTimeout(() => {
      this.busy = false;
      this.answeredAt.push(Date.now());
      this.answered();
      if (this.pending.length) this.send();
    }, 1);
  }

  /** The features in the order the map draws them (by id). */
  drawn(): Feature[] {
    return [...this.features.values()].sort((a, b) => a.id - b.id);
  }
}

function standInMap() {
  const log: string[] = [];
  const listeners = new Set<(e: { sourceId: string }) => void>();
  const answered = (sourceId: string) => () => listeners.forEach((fn) => fn({ sourceId }));
  const sources = { 'wm-lines': new StandInSource(log, answered('wm-lines')), 'wm-points': new StandInSource(log, answered('wm-points')) };
  const tiles = (id: string) => ({
    pause: () => log.push(`pause ${id}`),
    resume: () => log.push(`resume ${id}`),
    reload: () => log.push(`reload ${id}`),
  });
  const map = {
    getSource: (id: keyof typeof sources) => sources[id],
    on: (type: string, fn: (e: { sourceId: string }) => void) => type === 'sourcedata' && listeners.add(fn),
    off: (type: string, fn: (e: { sourceId: string }) => void) => type === 'sourcedata' && listeners.delete(fn),
    style: { tileManagers: { 'wm-lines': tiles('wm-lines'), 'wm-points': tiles('wm-points') } },
  };
  return { map: map as never, lines: sources['wm-lines'], points: sources['wm-points'], log, listeners };
}

const track = (id: string, segments: TrackPoint[][], visible = true): Dataset => ({
  id,
  color: '#e6553a',
  visible,
  data: { source: `${id}.gpx`, format: 'gpx', waypoints: [], tracks: [{ name: id, segments }], routes: [] },
});

const segmentsOf = (n: number, points: number, seed: number) =>
  Array.from({ length: n }, (_, i) => recordedTrack(points, { lat: 30 + seed * 0.1, lon: -85 + i * 0.02 }, seed * 100 + i + 1));

// Segments of 20,000 points whose thinned lines make several pieces (about 6,600 positions each).
const MANY = Math.ceil((3 * HAND_POSITIONS) / 6000);

const coordinatesOf = (fs: Feature[]) => fs.map((f) => f.geometry.coordinates);
const thinnedOf = (ds: Dataset) => buildGeoJson([ds]).lines.features.map((f: LineFeature) => thinLine(f.geometry.coordinates));

// The test's own sync, stopped when the test ends.
function newSync(): DataSync {
  const sync = createDataSync();
  onTestFinished(() => sync.stop());
  return sync;
}

// Until the sync has no work left and the sources have taken all.
async function settle(sync: DataSync, ...sources: StandInSource[]) {
  for (let i = 0; i < 20_000; i++) {
    await new Promise((r) => setTimeout(r, 2));
    if (!sync.busy() && sources.every((s) => s.loaded())) return;
  }
  throw new Error('the sync never settled');
}

// Hundreds of thousands of points are prepared on a machine that may be busy:
// the time-out only catches a sync that never settles.
const HEAVY = { timeout: 120_000 };

describe('createDataSync', () => {
  it('hands a large library in pieces the source takes one by one, of its lines the thinned positions', HEAVY, async () => {
    const { map, lines } = standInMap();
    const a = track('a', segmentsOf(12, 20_000, 1));
    const b = track('b', segmentsOf(4, 20_000, 2));
    const sync = newSync();
    sync.show(map, [a, b]);
    // Preparing 320,000 points takes more than one task.
    expect(lines.features.size).toBeLessThan(16);
    await settle(sync, lines);
    expect(lines.sent.length).toBeGreaterThan(2);
    // Each message at most one piece: the library never copies more at once (one feature may go alone).
    const largest = Math.max(...[...lines.features.values()].map(positions));
    for (const n of lines.sent) expect(n).toBeLessThanOrEqual(Math.max(HAND_POSITIONS, largest));
    const drawn = lines.drawn();
    expect(drawn.map((f) => f.properties.dataset)).toEqual([...Array(12).fill('a'), ...Array(4).fill('b')]);
    expect(coordinatesOf(drawn)).toEqual([...thinnedOf(a), ...thinnedOf(b)]);
    expect(drawn.reduce((n, f) => n + positions(f), 0)).toBeLessThan(320_000 / 2);
  });

  it('hands the next piece as soon as the source has taken the last one', HEAVY, () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    try {
      const { map, lines } = standInMap();
      const a = track('a', segmentsOf(MANY, 20_000, 1));
      const sync = newSync();
      const settled = () => {
        for (let i = 0; i < 5000 && (sync.busy() || !lines.loaded()); i++) vi.advanceTimersByTime(1);
        expect(lines.loaded() && !sync.busy()).toBe(true);
      };
      sync.show(map, [a]);
      settled();
      sync.show(map, [{ ...a, visible: false }]);
      settled();
      // Shown again, all is prepared: only the source sets the pace.
      const from = lines.sent.length;
      sync.show(map, [a]);
      settled();
      expect(lines.sent.length - from).toBeGreaterThan(2);
      const waits = lines.sentAt.slice(from + 1).map((at, k) => at - lines.answeredAt[from + k]);
      expect(Math.max(...waits)).toBeLessThanOrEqual(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('lets the tiles wait while pieces go out and cuts them once the last is taken', HEAVY, async () => {
    const { map, lines, log } = standInMap();
    const a = track('a', segmentsOf(12, 20_000, 1));
    const sync = newSync();
    sync.show(map, [a]);
    await settle(sync, lines);
    const mine = log.filter((l) => !l.endsWith('wm-points'));
    expect(mine[0]).toBe('pause wm-lines');
    expect(mine.slice(-2)).toEqual(['resume wm-lines', 'reload wm-lines']);
    expect(mine.filter((l) => l !== 'piece')).toHaveLength(3);
    // A small change goes in one piece, and the tiles are cut as usual.
    log.length = 0;
    sync.show(map, [a, track('c', segmentsOf(1, 500, 3))]);
    await settle(sync, lines);
    expect(log).toEqual(['piece']);
  });

  it('hands a changed dataset alone, and drops a hidden one in pieces too', HEAVY, async () => {
    const { map, lines } = standInMap();
    const a = track('a', segmentsOf(MANY, 20_000, 1));
    const small = track('s', segmentsOf(2, 1000, 4));
    const sync = newSync();
    sync.show(map, [small, a]);
    await settle(sync, lines);
    const before = lines.sent.length;
    const moved = track('s', segmentsOf(2, 1000, 5));
    sync.show(map, [moved, a]);
    await settle(sync, lines);
    expect(lines.sent.slice(before)).toEqual([thinnedOf(moved).reduce((n, c) => n + c.length, 0)]);
    expect(lines.drawn().map((f) => f.properties.dataset)).toEqual([...Array(2).fill('s'), ...Array(MANY).fill('a')]);
    sync.show(map, [moved, { ...a, visible: false }]);
    await settle(sync, lines);
    expect(lines.drawn().map((f) => f.properties.dataset)).toEqual(['s', 's']);
    const dropped = lines.sent.slice(before + 1);
    expect(dropped.length).toBeGreaterThan(1);
    for (const n of dropped) expect(n).toBeLessThanOrEqual(HAND_POSITIONS);
  });

  it('hands nothing again for a track with points the map cannot show, when nothing changed', async () => {
    const { map, lines } = standInMap();
    const segment = recordedTrack(5000, { lat: 30, lon: -84 }, 7);
    segment.splice(2500, 0, { lat: 95, lon: -84 });
    const a = track('a', [segment]);
    const sync = newSync();
    sync.show(map, [a]);
    await settle(sync, lines);
    const sent = lines.sent.length;
    expect(lines.drawn()).toHaveLength(1);
    // The point stays in the data and off the map.
    expect(coordinatesOf(lines.drawn())).toEqual(thinnedOf(a));
    expect((lines.drawn()[0].geometry.coordinates as Position[]).some(([, lat]) => lat > 90)).toBe(false);
    sync.show(map, [{ ...a }]);
    await settle(sync, lines);
    expect(lines.sent.length).toBe(sent);
  });

  it('ends with the latest data when a dataset changes while its pieces go out', HEAVY, async () => {
    const { map, lines } = standInMap();
    const first = track('a', segmentsOf(12, 20_000, 1));
    const second = track('a', segmentsOf(3, 20_000, 6));
    const sync = newSync();
    sync.show(map, [first]);
    await new Promise((r) => setTimeout(r, 30));
    sync.show(map, [second]);
    await settle(sync, lines);
    expect(coordinatesOf(lines.drawn())).toEqual(thinnedOf(second));
  });

  it('stops when the map goes away, and lets waiting tiles go', HEAVY, async () => {
    const { map, lines, log, listeners } = standInMap();
    const sync = newSync();
    sync.show(map, [track('a', segmentsOf(12, 20_000, 1))]);
    while (!lines.sent.length) await new Promise((r) => setTimeout(r, 2));
    expect(log).toContain('pause wm-lines');
    sync.stop();
    expect(log.slice(-2)).toEqual(['resume wm-lines', 'reload wm-lines']);
    expect(listeners.size).toBe(0);
    const sent = lines.sent.length;
    await new Promise((r) => setTimeout(r, 100));
    expect(lines.sent.length).toBe(sent);
    expect(sync.busy()).toBe(false);
  });

  it('puts the features of the conversion on the map, in its order, part by part', () => {
    const { map, lines, points } = standInMap();
    const wpt = (name: string, lat: number, lon: number, id?: number) => ({ id, name, lat, lon, ele: null, sym: null, desc: null });
    const zigzag = (lat: number) => [0, 1, 2, 3].map((i) => ({ lat: lat + (i % 2) * 0.01, lon: -84 + i * 0.01 }));
    const mixed: Dataset = {
      id: 'm',
      color: '#123456',
      visible: true,
      data: {
        source: 'm.gpx',
        format: 'gpx',
        waypoints: [wpt('w1', 30, -84, 7), wpt('w2', 30.1, -84.1)],
        tracks: [
          { name: 'T1', segments: [zigzag(30), [{ lat: 31, lon: -85 }], zigzag(30.2)] },
          { name: null, segments: [zigzag(30.4)] },
        ],
        routes: [{ id: 3, name: 'R', points: [wpt('r1', 30, -84), wpt('r2', 30.3, -84.2)] }, { name: 'one', points: [wpt('r3', 30, -83)] }],
      },
    } as Dataset;
    const other = track('o', [zigzag(32)]);
    const sync = newSync();
    sync.show(map, [mixed, { ...other, visible: false }]);
    const plain = (fs: Array<{ geometry: unknown; properties: unknown }>) => fs.map(({ geometry, properties }) => ({ geometry, properties }));
    const built = buildGeoJson([mixed]);
    expect(plain(lines.drawn())).toEqual(plain(built.lines.features));
    expect(plain(points.drawn())).toEqual(plain(built.points.features));
  });

  it('keeps the positions it was given for a line the thinning keeps whole', () => {
    const { map, lines } = standInMap();
    const line: Position[] = [
      [-84, 30],
      [-84.01, 30.02],
      [-84.03, 30.01],
    ];
    const sync = newSync();
    sync.show(map, [track('a', [line.map(([lon, lat]) => ({ lat, lon }))])]);
    expect(coordinatesOf(lines.drawn())).toEqual([line]);
  });
});
