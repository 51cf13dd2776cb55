import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Posted = { cmd?: string; service?: string; args: Record<string, unknown> };

// The native end of the bridge as the shell speaks it: JSON text in, the JSON
// text of an {"ok"} / {"err"} envelope out.
function installNative(answer: (req: Posted) => unknown) {
  const posted: Posted[] = [];
  window.webkit = {
    messageHandlers: {
      wayfarrow: {
        postMessage: async (text: string) => {
          const req = JSON.parse(text) as Posted;
          posted.push(req);
          return JSON.stringify(answer(req));
        },
      },
    },
  };
  return posted;
}

describe('bridge', () => {
  let nextId = 100;
  beforeEach(() => {
    nextId = 100;
  });
  afterEach(() => {
    delete window.webkit;
  });

  it('invokes commands with a JSON object and resolves with the value', async () => {
    const { invoke } = await import('../../src/bridge');
    const posted = installNative((req) => (req.cmd === 'db_add_waypoint' ? { ok: 7 } : { ok: null }));
    await expect(invoke('db_add_waypoint', { wpt: { lat: 1, lon: 2 } })).resolves.toBe(7);
    await expect(invoke('db_clear_waypoints')).resolves.toBeNull();
    expect(posted).toEqual([
      { cmd: 'db_add_waypoint', args: { wpt: { lat: 1, lon: 2 } } },
      { cmd: 'db_clear_waypoints', args: {} },
    ]);
  });

  it('rejects with the message text itself', async () => {
    const { invoke } = await import('../../src/bridge');
    installNative(() => ({ err: 'No route with id 4' }));
    await expect(invoke('db_update_route', { id: 4, route: {} })).rejects.toBe('No route with id 4');
  });

  it('delivers events to every listener until it unsubscribes', async () => {
    const { listen } = await import('../../src/bridge');
    installNative((req) => (req.service === 'event:listen' ? { ok: nextId++ } : { ok: null }));
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await listen<string>('menu', (p) => a.push(p));
    await listen<string>('menu', (p) => b.push(p));
    const logs: unknown[] = [];
    await listen<string>('build-log', (p) => logs.push(p));
    window.__wayfarrowEvent!('menu', 'ov:radar');
    window.__wayfarrowEvent!('build-log', 'Downloading mkgmap…');
    stopA();
    window.__wayfarrowEvent!('menu', 'import');
    expect(a).toEqual(['ov:radar']);
    expect(b).toEqual(['ov:radar', 'import']);
    expect(logs).toEqual(['Downloading mkgmap…']);
  });

  it('asks its yes/no questions through the message dialog', async () => {
    const { ask, open, openUrl } = await import('../../src/bridge');
    const posted = installNative((req) => (req.service === 'dialog:message' ? { ok: true } : { ok: null }));
    await expect(ask('Remove?', { title: 'Remove from library', kind: 'warning' })).resolves.toBe(true);
    await expect(open({ title: 'Import GPS data', multiple: true })).resolves.toBeNull();
    await openUrl('https://example.com/');
    expect(posted.map((p) => p.service)).toEqual(['dialog:message', 'dialog:open', 'opener:open_url']);
    expect(posted[0].args).toEqual({ message: 'Remove?', buttons: 'YesNo', title: 'Remove from library', kind: 'warning' });
  });
});

describe('bridge, large answers', () => {
  afterEach(() => {
    delete window.webkit;
    vi.unstubAllGlobals();
  });

  it('fetches a streamed answer and keeps the answers in the order sent', async () => {
    const { invoke } = await import('../../src/bridge');
    let release: () => void = () => undefined;
    const fetched = new Promise<void>((r) => (release = r));
    vi.stubGlobal('fetch', async (url: string) => {
      expect(url).toBe('wayfarrow://localhost/__answer/1');
      await fetched;
      return { json: async () => ({ ok: { datasets: ['big'] } }) };
    });
    installNative((req) =>
      req.cmd === 'db_load_state' ? { stream: 'wayfarrow://localhost/__answer/1' } : { ok: null },
    );
    const order: string[] = [];
    const restore = invoke('db_load_state').then((v) => order.push(`restore ${JSON.stringify(v)}`));
    const pref = invoke('db_set_pref', { key: 'basemap', value: 'usgs' }).then(() => order.push('pref'));
    await new Promise((r) => setTimeout(r, 10));
    expect(order).toEqual([]);
    release();
    await Promise.all([restore, pref]);
    expect(order).toEqual(['restore {"datasets":["big"]}', 'pref']);
  });

  it('a failed command does not hold back the next', async () => {
    const { invoke } = await import('../../src/bridge');
    installNative((req) => (req.cmd === 'bad' ? { err: 'No route with id 1' } : { ok: 5 }));
    const first = invoke('bad');
    const second = invoke('good');
    await expect(first).rejects.toBe('No route with id 1');
    await expect(second).resolves.toBe(5);
  });
});
