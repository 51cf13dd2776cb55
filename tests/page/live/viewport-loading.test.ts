import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debounced } from '../../../src/live/debounced';
import type { Load } from '../../../src/live/layer-requests';
import { startViewportLoading, ViewportLayers } from '../../../src/live/viewport-loading';
import { asMap, FakeViewMap } from './fake-view-map';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('debounced', () => {
  it('runs once, the given time after the last call; cancel clears a pending run', () => {
    const fn = vi.fn();
    const d = debounced(fn, 500);
    d.handler();
    vi.advanceTimersByTime(400);
    d.handler();
    vi.advanceTimersByTime(499);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    d.handler();
    d.cancel();
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(1);
  });
});

describe('a switch-on period', () => {
  function recorder() {
    const loads: Load[] = [];
    const loader = vi.fn(() => async (load: Load) => {
      loads.push(load);
    });
    return { loads, loader };
  }

  it('loads at once, then once 500 ms after a burst of moves settles', () => {
    const map = new FakeViewMap();
    const { loads, loader } = recorder();
    startViewportLoading(asMap(map), loader);
    expect(loads).toHaveLength(1);
    for (let i = 0; i < 20; i++) {
      map.jumpTo({ center: { lng: -105 + i * 0.01, lat: 39.5 } });
      vi.advanceTimersByTime(20);
    }
    expect(loads).toHaveLength(1);
    vi.advanceTimersByTime(499);
    expect(loads).toHaveLength(2);
    // Ten settled moves: one load each.
    for (let i = 0; i < 10; i++) {
      map.jumpTo({ zoom: 9 + (i % 2) });
      vi.advanceTimersByTime(600);
    }
    expect(loads).toHaveLength(12);
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it('a newer load ends the one before; the end of the period ends the last', () => {
    const map = new FakeViewMap();
    const { loads, loader } = recorder();
    const stop = startViewportLoading(asMap(map), loader);
    map.jumpTo({ zoom: 10 });
    vi.advanceTimersByTime(500);
    expect(loads.map((l) => l.signal.aborted)).toEqual([true, false]);
    stop();
    expect(loads.map((l) => l.signal.aborted)).toEqual([true, true]);
  });

  it('ends: the pending timer cleared, the move-end listener removed', () => {
    const map = new FakeViewMap();
    const { loads, loader } = recorder();
    const stop = startViewportLoading(asMap(map), loader);
    map.jumpTo({ zoom: 10 });
    expect(map.listeners()).toBe(1);
    stop();
    expect(map.listeners()).toBe(0);
    vi.advanceTimersByTime(1000);
    map.jumpTo({ zoom: 11 });
    vi.advanceTimersByTime(1000);
    expect(loads).toHaveLength(1);
    // A fresh period starts fresh and loads at once.
    startViewportLoading(asMap(map), loader);
    expect(loads).toHaveLength(2);
    expect(loads[1].signal.aborted).toBe(false);
  });

  it('a failing load neither throws nor stops the period', async () => {
    const map = new FakeViewMap();
    let calls = 0;
    startViewportLoading(asMap(map), () => async () => {
      calls++;
      throw new Error('service down');
    });
    map.jumpTo({ zoom: 10 });
    vi.advanceTimersByTime(500);
    await Promise.resolve();
    expect(calls).toBe(2);
  });
});

describe('the layers of one map', () => {
  it('settle together: every load of the view before ends before any layer asks again', () => {
    const map = new FakeViewMap();
    const layers = new ViewportLayers();
    const loads: Load[] = [];
    // What each new load sees of the others when it starts.
    const seen: boolean[][] = [];
    const loader = () => async (load: Load) => {
      seen.push(loads.map((l) => l.signal.aborted));
      loads.push(load);
    };
    layers.start(asMap(map), loader);
    layers.start(asMap(map), loader);
    layers.start(asMap(map), loader);
    seen.length = 0;
    map.jumpTo({ zoom: 10 });
    vi.advanceTimersByTime(500);
    expect(loads).toHaveLength(6);
    expect(seen.map((s) => s.slice(0, 3))).toEqual([
      [true, true, true],
      [true, true, true],
      [true, true, true],
    ]);
  });

  it('a layer switched on while a move settles loads at once and not again when it settles', () => {
    const map = new FakeViewMap();
    const layers = new ViewportLayers();
    const counts = [0, 0];
    layers.start(asMap(map), () => async () => void counts[0]++);
    map.jumpTo({ zoom: 10 });
    vi.advanceTimersByTime(300);
    const stop = layers.start(asMap(map), () => async () => void counts[1]++);
    vi.advanceTimersByTime(200);
    expect(counts).toEqual([2, 1]);
    // Ending one period leaves the other's settle standing.
    map.jumpTo({ zoom: 11 });
    stop();
    vi.advanceTimersByTime(500);
    expect(counts).toEqual([3, 1]);
  });
});
