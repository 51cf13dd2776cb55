import { describe, expect, vi } from 'vitest';
import { airspaceLoader, restrictLoader } from '../../../src/live/faa';
import { RequestGate } from '../../../src/live/layer-requests';
import { startViewportLoading, ViewportLayers } from '../../../src/live/viewport-loading';
import { asMap, FakeViewMap } from './fake-view-map';
import { FakeServices, it, settle, TEST_SETTINGS } from './fake-services';

const inFlight = (services: FakeServices) => services.sent.filter((s) => !services.aborted.includes(s));

describe('the request gate', () => {
  function tasks() {
    const started: string[] = [];
    const finish = new Map<string, () => void>();
    const task = (name: string) => () =>
      new Promise<string>((resolve) => {
        started.push(name);
        finish.set(name, () => resolve(name));
      });
    return { started, finish, task };
  }

  it('runs three per host at once, the others in order as slots free; hosts apart', async () => {
    const gate = new RequestGate();
    const { started, finish, task } = tasks();
    const signal = new AbortController().signal;
    const done = ['a1', 'a2', 'a3', 'a4', 'a5'].map((n) => gate.run('a', signal, task(n)));
    void gate.run('b', signal, task('b1'));
    await settle();
    expect(started).toEqual(['a1', 'a2', 'a3', 'b1']);
    finish.get('a2')!();
    expect(await done[1]).toBe('a2');
    await settle();
    expect(started).toEqual(['a1', 'a2', 'a3', 'b1', 'a4']);
    finish.get('a1')!();
    await settle();
    expect(started.slice(-1)).toEqual(['a5']);
  });

  it('a task aborted while it waits never runs and gives its place up', async () => {
    const gate = new RequestGate(1);
    const { started, finish, task } = tasks();
    const keep = new AbortController();
    const drop = new AbortController();
    void gate.run('a', keep.signal, task('first'));
    const dropped = gate.run('a', drop.signal, task('dropped'));
    void gate.run('a', keep.signal, task('third'));
    drop.abort();
    await expect(dropped).rejects.toThrow('superseded');
    finish.get('first')!();
    await settle();
    expect(started).toEqual(['first', 'third']);
    await expect(gate.run('a', drop.signal, task('late'))).rejects.toThrow('superseded');
  });
  it('a held task waits, lets those behind it go first and never runs once aborted', async () => {
    const gate = new RequestGate(1);
    const { started, finish, task } = tasks();
    const keep = new AbortController().signal;
    const held = new AbortController();
    void gate.run('a', keep, task('first'));
    const waiting = gate.run('a', held.signal, task('held'), () => true);
    void gate.run('a', keep, task('third'));
    finish.get('first')!();
    await settle();
    expect(started).toEqual(['first', 'third']);
    finish.get('third')!();
    await settle();
    // A free slot is no turn for it either.
    const late = gate.run('a', held.signal, task('held later'), () => true);
    await settle();
    expect(started).toEqual(['first', 'third']);
    held.abort();
    await expect(waiting).rejects.toThrow('superseded');
    await expect(late).rejects.toThrow('superseded');
    void gate.run('a', keep, task('after'));
    await settle();
    expect(started).toEqual(['first', 'third', 'after']);
  });
});

describe('layer loads', () => {
  const FAA = 'https://faa.test';

  it('take at most three requests of one host, however many loads and layers', async ({ services }) => {
    vi.useFakeTimers();
    services.on(FAA, { hang: true });
    const map = new FakeViewMap();
    const layers = new ViewportLayers();
    layers.start(asMap(map), airspaceLoader(TEST_SETTINGS));
    layers.start(asMap(map), restrictLoader(TEST_SETTINGS));
    await settle();
    expect(inFlight(services)).toHaveLength(3);
    for (let i = 1; i <= 5; i++) {
      map.jumpTo({ zoom: 9 + i / 10 });
      await vi.advanceTimersByTimeAsync(500);
      expect(inFlight(services).length).toBeLessThanOrEqual(3);
    }
    // What is in flight belongs to the newest loads: every older request was ended.
    expect(inFlight(services)).toHaveLength(3);
    expect(services.aborted.length).toBe(services.sent.length - 3);
  });

  it('of a view the map has left send nothing more; their answers in flight still come', async ({ services }) => {
    vi.useFakeTimers();
    const cell = { type: 'Feature', geometry: { type: 'Point', coordinates: [-105, 39] }, properties: {} };
    services.on(FAA, { hang: true }).on(`${FAA}/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services/FAA_UAS`, {
      json: { type: 'FeatureCollection', features: [cell] },
      delayMs: 300,
    });
    const map = new FakeViewMap();
    const layers = new ViewportLayers();
    layers.start(asMap(map), airspaceLoader(TEST_SETTINGS));
    layers.start(asMap(map), restrictLoader(TEST_SETTINGS));
    await settle();
    const view = (s: { query: URLSearchParams }) => s.query.get('geometry');
    const before = view(services.sent[0]);
    expect(services.sent.map(view)).toEqual([before, before, before]);
    // Moved: the airspace answer frees its slot 300 ms later, before the move settles.
    map.jumpTo({ center: { lng: -104, lat: 39.5 } });
    await vi.advanceTimersByTimeAsync(300);
    expect(map.features('wm-airspace')).toHaveLength(1);
    expect(services.sent).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(200);
    expect(services.sent.slice(3).map(view)).toEqual(Array(3).fill(view(services.sent[3])));
    expect(view(services.sent[3])).not.toBe(before);
    expect(services.sent).toHaveLength(6);
  });

  it('end a request that gives no answer within 30 s; the shown cells stay', async ({ services }) => {
    vi.useFakeTimers();
    const cells = { json: { type: 'FeatureCollection', features: [{ type: 'Feature', geometry: { type: 'Point', coordinates: [-105, 39] }, properties: {} }] } };
    services.on(FAA, cells);
    const map = new FakeViewMap();
    startViewportLoading(asMap(map), airspaceLoader(TEST_SETTINGS));
    await settle();
    services.on(FAA, { hang: true });
    map.jumpTo({ zoom: 10 });
    await vi.advanceTimersByTimeAsync(500 + 29_999);
    expect(services.aborted).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(services.aborted).toHaveLength(1);
    expect(map.features('wm-airspace')).toHaveLength(1);
  });
});
