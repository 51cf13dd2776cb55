// The user's data kept on the map. Each shown dataset is converted (geojson)
// and its lines thinned (thin-line); then only the features that changed are
// handed to the two sources, a piece at a time. The map library copies every
// position it is handed on the page's thread, and measures every position it
// drops there too, so the work is spread over short tasks, and a piece goes
// out only once the map has taken the last one: at once when the source says
// so, or at the next look.

import type { GeoJSONSource, Map as MlMap } from 'maplibre-gl';
import { buildGeoJsonWith, type LineFeature, type PointFeature, type Position } from '../geojson';
import type { Dataset } from '../types';
import { featureId, INDEX_SPAN, rankDatasets } from './draw-order';
import { finish, THIN_STEP, thinningOf } from './thin-line';

/** Page time that one task spends preparing the map's data, once it has made SLICE_POINTS (give or take a step). */
export const SLICE_MS = 12;
/** Points converted or thinned in one task at least, so that a small change is made at once. */
export const SLICE_POINTS = 20_000;
/** Positions handed to the map in one piece at most (a larger feature goes alone). */
export const HAND_POSITIONS = 60_000;
// Dropping a position costs the map about half of what taking one does.
const DROP_WEIGHT = 0.5;
/** How soon to look again whether the map has taken the last piece. */
const POLL_MS = 16;

type Feature = PointFeature | LineFeature;
type SourceDiff = Parameters<GeoJSONSource['updateData']>[0];
type SourceEvent = { sourceId?: string };
type Points = readonly { lat: number; lon: number }[];
const SOURCES = ['wm-lines', 'wm-points'] as const;
type SourceId = (typeof SOURCES)[number];

// One dataset's map features, as far as they are made: its points at once,
// its lines one by one as they are thinned.
interface Preparation {
  features: Record<SourceId, Feature[]>;
  /** Each step gives the points it converted or thinned. */
  steps: Generator<number, void>;
  done: boolean;
}

export interface DataSync {
  /** Brings the map in step with `datasets`: now as far as one task allows, later for the rest. */
  show(map: MlMap, datasets: readonly Dataset[]): void;
  /** Ends all work; for a map that goes away. */
  stop(): void;
  /** Whether work is left for later tasks. */
  busy(): boolean;
}

function sameProperties(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) if (a[k] !== b[k]) return false;
  return true;
}

function sameFeature(a: Feature, b: Feature): boolean {
  if (a === b) return true;
  const ga = a.geometry;
  const gb = b.geometry;
  if (ga.type !== gb.type || !sameProperties(a.properties, b.properties)) return false;
  if (ga.coordinates === gb.coordinates) return true;
  return ga.type === 'Point' && ga.coordinates[0] === gb.coordinates[0] && ga.coordinates[1] === gb.coordinates[1];
}

const positionsOf = (f: Feature) => (f.geometry.type === 'Point' ? 1 : f.geometry.coordinates.length);

export function createDataSync(): DataSync {
  // Thinned positions by the points they come from (a track segment's, a route's).
  const thinned = new WeakMap<Points, Position[]>();
  const preparations = new WeakMap<Dataset, Preparation>();
  let map: MlMap | null = null;
  let datasets: readonly Dataset[] = [];
  let ranks = new Map<string, number>();
  // What each source was handed, by feature id.
  const held: Record<SourceId, Map<number, Feature>> = { 'wm-lines': new Map(), 'wm-points': new Map() };
  let timer: ReturnType<typeof setTimeout> | null = null;
  // Sources whose tiles wait while pieces go out.
  const waiting = new Set<SourceId>();

  // The dataset converted a part at a time (the conversion is the same for
  // each part alone): waypoints and routes, then each track segment, so that
  // a large dataset spreads over tasks too. Lines are thinned from their
  // points first, and the conversion takes the thinned positions.
  function* prepare(ds: Dataset, into: Record<SourceId, Feature[]>): Generator<number, void> {
    const { data } = ds;
    for (const route of data.routes) yield* thin(route.points);
    const rest = buildGeoJsonWith([{ ...ds, data: { ...data, tracks: [] } }], thinnedOf);
    into['wm-points'] = rest.points.features;
    yield data.waypoints.length + data.routes.reduce((n, r) => n + r.points.length, 0);
    for (const track of data.tracks) {
      for (const segment of track.segments) {
        yield* thin(segment);
        const part = { ...data, waypoints: [], routes: [], tracks: [{ ...track, segments: [segment] }] };
        into['wm-lines'].push(...buildGeoJsonWith([{ ...ds, data: part }], thinnedOf).lines.features);
        yield segment.length;
      }
    }
    into['wm-lines'].push(...rest.lines.features);
  }

  function* thin(points: Points): Generator<number, void> {
    if (thinned.has(points)) return;
    const steps = thinningOf(points);
    for (let r = steps.next(); ; r = steps.next()) {
      if (r.done) {
        thinned.set(points, r.value);
        return;
      }
      yield THIN_STEP;
    }
  }

  const thinnedOf = (points: Points): Position[] => {
    let line = thinned.get(points);
    if (!line) thinned.set(points, (line = finish(thinningOf(points))));
    return line;
  };

  function preparationOf(ds: Dataset): Preparation {
    let p = preparations.get(ds);
    if (!p) {
      const features: Record<SourceId, Feature[]> = { 'wm-lines': [], 'wm-points': [] };
      p = { features, steps: prepare(ds, features), done: false };
      preparations.set(ds, p);
    }
    return p;
  }

  // Prepares the shown datasets in order for one slice; true when all are done.
  function prepareSlice(shown: readonly Dataset[]): boolean {
    const deadline = performance.now() + SLICE_MS;
    let work = 0;
    for (const ds of shown) {
      const p = preparationOf(ds);
      while (!p.done) {
        if (work >= SLICE_POINTS && performance.now() > deadline) return false;
        const r = p.steps.next();
        if (r.done) p.done = true;
        else work += r.value;
      }
    }
    return true;
  }

  // The worker's answer to a piece: the next one goes without waiting for the next look.
  function taken(e: SourceEvent) {
    if (timer === null || !SOURCES.includes(e.sourceId as SourceId)) return;
    clearTimeout(timer);
    later(0);
  }

  function show(to: MlMap, list: readonly Dataset[]) {
    if (to !== map) {
      waiting.clear();
      map?.off('sourcedata', taken);
      map = to;
      map.on('sourcedata', taken);
      for (const id of SOURCES) held[id].clear();
      ranks = new Map();
    }
    datasets = list;
    if (timer === null) work();
  }

  function stop() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (map) {
      for (const id of [...waiting]) redraw(map, id);
      map.off('sourcedata', taken);
    }
    map = null;
  }

  // The map cuts its tiles again after every piece it takes, each time over
  // all it holds; while more pieces follow, its tiles wait (showing what they
  // showed), and are cut once the last piece is in.
  function hold(m: MlMap, id: SourceId) {
    if (waiting.has(id)) return;
    m.style?.tileManagers?.[id]?.pause();
    waiting.add(id);
  }

  function redraw(m: MlMap, id: SourceId) {
    const tiles = m.style?.tileManagers?.[id];
    waiting.delete(id);
    if (!tiles) return;
    tiles.resume();
    tiles.reload();
  }

  function later(ms: number) {
    timer = setTimeout(() => {
      timer = null;
      work();
    }, ms);
  }

  function work() {
    if (!map) return;
    const shown = datasets.filter((d) => d.visible);
    const prepared = prepareSlice(shown);
    ranks = rankDatasets(
      shown.map((d) => d.id),
      ranks,
    );
    // A dataset still in preparation keeps what the map holds of it beyond what is made.
    const unsettled = new Set<number>();
    for (const ds of shown) if (!preparationOf(ds).done) unsettled.add(ranks.get(ds.id)!);
    let budget = HAND_POSITIONS;
    let more = false;
    for (const id of SOURCES) {
      const source = map.getSource(id) as GeoJSONSource | undefined;
      if (!source) continue;
      const wanted = new Map<number, Feature>();
      for (const ds of shown) {
        const rank = ranks.get(ds.id)!;
        preparationOf(ds).features[id].forEach((f, i) => wanted.set(featureId(rank, i), f));
      }
      const next = changesOf(held[id], wanted, (fid) => unsettled.has(Math.floor(fid / INDEX_SPAN)), budget);
      const taken = source.loaded();
      if (!next) {
        // In step: tiles that waited are cut once the map has taken the last piece.
        if (waiting.has(id)) {
          if (taken && prepared) redraw(map, id);
          else more = true;
        }
        continue;
      }
      // A piece goes only to a source that has taken the last one, and while this task has room.
      if (!taken || next.positions === 0) {
        more = true;
        continue;
      }
      if (next.left || unsettled.size) hold(map, id);
      const add = next.add.map(([fid, f]) => ({ ...f, id: fid }));
      source.updateData({ remove: next.remove, add } as SourceDiff);
      for (const fid of next.remove) held[id].delete(fid);
      for (const [fid, f] of next.add) held[id].set(fid, f);
      budget -= next.positions;
      more = more || next.left || waiting.has(id);
    }
    if (!prepared) later(0);
    else if (more) later(POLL_MS);
  }

  return { show, stop, busy: () => timer !== null };
}

/**
 * The next piece for a source that holds `held` to come nearer to `wanted`:
 * features to drop (unless `kept`) and features to add or replace, in id
 * order, up to `budget` positions (`left` when more remain; one feature at
 * least with a whole budget, as a feature cannot be cut); null when in step.
 */
function changesOf(
  held: Map<number, Feature>,
  wanted: ReadonlyMap<number, Feature>,
  kept: (id: number) => boolean,
  budget: number,
): { remove: number[]; add: Array<[number, Feature]>; positions: number; left: boolean } | null {
  const whole = budget === HAND_POSITIONS;
  const remove: number[] = [];
  const add: Array<[number, Feature]> = [];
  let positions = 0;
  let left = false;
  const fits = (n: number) => positions + n <= budget || (whole && positions === 0);
  for (const [id, f] of held) {
    if (wanted.has(id) || kept(id)) continue;
    const n = positionsOf(f) * DROP_WEIGHT;
    if (!fits(n)) {
      left = true;
      break;
    }
    remove.push(id);
    positions += n;
  }
  for (const [id, f] of wanted) {
    if (left) break;
    const had = held.get(id);
    if (had && sameFeature(had, f)) {
      held.set(id, f);
      continue;
    }
    const n = positionsOf(f);
    if (!fits(n)) {
      left = true;
      break;
    }
    add.push([id, f]);
    positions += n;
  }
  return remove.length || add.length || left ? { remove, add, positions, left } : null;
}
