// One switch-on period of a layer that loads for the part of the map in view:
// a load at once, then one 500 ms after the map settles. A newer load
// supersedes the one before (its requests end, its answer is dropped), and
// the period's end ends the last one.

import type { GeoJSONSource, Map as MlMap } from 'maplibre-gl';
import { debounced, MOVE_FETCH_DEBOUNCE_MS } from './debounced';
import { layerLoad, RequestGate, type Load } from './layer-requests';

/** Called once per period; gives the load that runs at once and after each settled move. */
export type PeriodLoader = (map: MlMap) => (load: Load) => Promise<void>;

export interface LoadingOptions {
  /** Shared by the layers of one map, whose requests go to the same hosts. */
  gate?: RequestGate;
  settleMs?: number;
}

/** Starts a period; the returned function ends it. */
export function startViewportLoading(
  map: MlMap,
  loader: PeriodLoader,
  { gate = new RequestGate(), settleMs = MOVE_FETCH_DEBOUNCE_MS }: LoadingOptions = {},
): () => void {
  const load = loader(map);
  let current = new AbortController();
  const run = () => {
    current.abort();
    current = new AbortController();
    load(layerLoad(gate, current.signal)).catch(() => undefined);
  };
  const settle = debounced(run, settleMs);
  run();
  map.on('moveend', settle.handler);
  return () => {
    current.abort();
    settle.cancel();
    map.off('moveend', settle.handler);
  };
}

type SourceData = Parameters<GeoJSONSource['setData']>[0];

export const EMPTY_COLLECTION = { type: 'FeatureCollection' as const, features: [] };

export function setSourceData(map: MlMap, sourceId: string, data: unknown): void {
  (map.getSource(sourceId) as GeoJSONSource | undefined)?.setData(data as SourceData);
}

export function emptySource(map: MlMap, sourceId: string): void {
  setSourceData(map, sourceId, EMPTY_COLLECTION);
}

/** The view's edges in degrees. */
export function viewBounds(map: MlMap): { west: number; south: number; east: number; north: number } {
  const b = map.getBounds();
  return { west: b.getWest(), south: b.getSouth(), east: b.getEast(), north: b.getNorth() };
}
