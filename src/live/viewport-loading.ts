// One switch-on period of a layer that loads for the part of the map in view:
// a load at once, then one 500 ms after the map settles; stopping marks the
// period cancelled so that late answers are dropped.

import type { GeoJSONSource, Map as MlMap } from 'maplibre-gl';
import { debounced, MOVE_FETCH_DEBOUNCE_MS } from './debounced';

export interface Period {
  readonly cancelled: boolean;
}

/** Called once per period; gives the load that runs at once and after each settled move. */
export type PeriodLoader = (map: MlMap, period: Period) => () => Promise<void>;

/** Starts a period; the returned function ends it. */
export function startViewportLoading(map: MlMap, loader: PeriodLoader, settleMs = MOVE_FETCH_DEBOUNCE_MS): () => void {
  const period = { cancelled: false };
  const load = loader(map, period);
  // Loads are not sequenced: each answer applies when it comes, unless cancelled.
  const run = () => {
    load().catch(() => undefined);
  };
  const settle = debounced(run, settleMs);
  run();
  map.on('moveend', settle.handler);
  return () => {
    period.cancelled = true;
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
