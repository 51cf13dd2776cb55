// The layers that load for the part of the map in view. Each switch-on period
// loads at once, then once 500 ms after the map settles. The layers of one
// map settle together: a settled move first ends every layer's load of the
// view before (its requests end, its answer is dropped), then each asks
// again, so a connection that one layer gives up never goes to another
// layer's out-of-date load. From the move's end to then, such a load sends
// nothing more; what it has in flight may still answer. The period's end
// ends its last load.

import type { GeoJSONSource, Map as MlMap } from 'maplibre-gl';
import { debounced, MOVE_FETCH_DEBOUNCE_MS } from './debounced';
import { layerLoad, RequestGate, type Load } from './layer-requests';

/** A load that no settled move ends: only `end` or the end of its period. */
export interface LastingLoad extends Load {
  end(): void;
}

export interface Period {
  lastingLoad(): LastingLoad;
}

/** Called once per period; gives the load that runs at once and after each settled move. */
export type PeriodLoader = (map: MlMap, period: Period) => (load: Load) => Promise<void>;

interface Running {
  current: {
    end: AbortController;
    /** A move ended since the load began: its requests not sent yet wait for its end. */
    moved: boolean;
  };
  run(): void;
}

/** The viewport layers of one map: one request gate and one settle for all of them. */
export class ViewportLayers {
  private readonly running = new Set<Running>();
  private readonly settle = debounced(() => this.reload(), MOVE_FETCH_DEBOUNCE_MS);
  readonly gate = new RequestGate();

  /** Starts a period of `loader`; the returned function ends it. */
  start(map: MlMap, loader: PeriodLoader): () => void {
    const ended = new AbortController();
    const load = loader(map, { lastingLoad: () => lastingLoad(this.gate, ended.signal) });
    const period: Running = {
      current: { end: new AbortController(), moved: false },
      run: () => {
        const current = { end: new AbortController(), moved: false };
        period.current = current;
        load(layerLoad(this.gate, current.end.signal, undefined, () => current.moved)).catch(() => undefined);
      },
    };
    const moved = () => {
      period.current.moved = true;
      this.settle.handler();
    };
    this.running.add(period);
    period.run();
    map.on('moveend', moved);
    return () => {
      ended.abort();
      period.current.end.abort();
      map.off('moveend', moved);
      this.running.delete(period);
      if (this.running.size === 0) this.settle.cancel();
    };
  }

  private reload(): void {
    const moved = [...this.running].filter((p) => p.current.moved);
    // Every out-of-date load lets go of its connections before any new one asks.
    for (const p of moved) p.current.end.abort();
    for (const p of moved) p.run();
  }
}

function lastingLoad(gate: RequestGate, periodEnd: AbortSignal): LastingLoad {
  const own = new AbortController();
  const end = () => own.abort();
  if (periodEnd.aborted) end();
  periodEnd.addEventListener('abort', end, { once: true });
  own.signal.addEventListener('abort', () => periodEnd.removeEventListener('abort', end), { once: true });
  return { ...layerLoad(gate, own.signal), end };
}

/** A period of a layer that has the map to itself. */
export function startViewportLoading(map: MlMap, loader: PeriodLoader): () => void {
  return new ViewportLayers().start(map, loader);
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
