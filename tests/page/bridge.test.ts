import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Posted = { cmd?: string; service?: string; args: Record<string, unknown> };

// The shell's answer as the page receives it: the envelope's JSON text as the
// message of the reply's rejection.
function shellAnswer(envelope: unknown): Error {
  return new Error(JSON.stringify(envelope));
}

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
          throw shellAnswer(answer(req));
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

  it('takes the answer from the reply message; any other failure of the view rejects with its own text', async () => {
    const { invoke } = await import('../../src/bridge');
    const failures: unknown[] = [new Error('{"ok":3}'), new Error('InvalidAccessError'), new Error(''), 'odd'];
    window.webkit = {
      messageHandlers: {
        wayfarrow: {
          postMessage: async () => {
            throw failures.shift();
          },
        },
      },
    };
    await expect(invoke('db_add_waypoint', { wpt: {} })).resolves.toBe(3);
    await expect(invoke('db_add_waypoint', { wpt: {} })).rejects.toBe('InvalidAccessError');
    await expect(invoke('db_add_waypoint', { wpt: {} })).rejects.toBe('');
    await expect(invoke('db_add_waypoint', { wpt: {} })).rejects.toBe('odd');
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

describe('bridge, long requests', () => {
  afterEach(() => {
    delete window.webkit;
  });

  it('sends a long request in pieces, never splitting a character, and holds later requests until it has gone', async () => {
    const { invoke, PIECE_LENGTH } = await import('../../src/bridge');
    const posted: unknown[] = [];
    window.webkit = {
      messageHandlers: {
        wayfarrow: {
          postMessage: async (message: string | [string, string]) => {
            posted.push(message);
            await new Promise((r) => setTimeout(r, 1));
            if (Array.isArray(message)) throw shellAnswer(message[0] === 'piece' ? { ok: null } : { ok: 'saved' });
            throw shellAnswer({ ok: null });
          },
        },
      },
    };
    const prefix = '{"cmd":"db_save_dataset","args":{"name":"';
    // The high half of the mountain's surrogate pair falls on the last unit of the first piece.
    const name = 'a'.repeat(PIECE_LENGTH - 1 - prefix.length) + '\u{1F3D4}' + 'b'.repeat(PIECE_LENGTH);
    const long = invoke('db_save_dataset', { name });
    const after = invoke('db_set_pref', { key: 'basemap', value: 'osm' });
    await expect(long).resolves.toBe('saved');
    await expect(after).resolves.toBeNull();

    const pieces = posted.slice(0, -1) as Array<[string, string]>;
    expect(pieces.map(([tag]) => tag)).toEqual(['piece', 'piece', 'last']);
    expect(pieces[0][1].length).toBe(PIECE_LENGTH - 1);
    expect(pieces.map(([, text]) => text).join('')).toBe(JSON.stringify({ cmd: 'db_save_dataset', args: { name } }));
    for (const [, text] of pieces) {
      const lastUnit = text.charCodeAt(text.length - 1);
      expect(lastUnit >= 0xd800 && lastUnit <= 0xdbff).toBe(false);
    }
    expect(JSON.parse(posted[posted.length - 1] as string)).toEqual({
      cmd: 'db_set_pref',
      args: { key: 'basemap', value: 'osm' },
    });
  });

  it('a refused piece ends the request with an empty last piece and lets the next one go', async () => {
    const { invoke, PIECE_LENGTH } = await import('../../src/bridge');
    const posted: Array<[string, number]> = [];
    window.webkit = {
      messageHandlers: {
        wayfarrow: {
          postMessage: async (message: string | [string, string]) => {
            if (!Array.isArray(message)) {
              posted.push([JSON.parse(message).cmd, message.length]);
              throw shellAnswer({ ok: 3 });
            }
            posted.push([message[0], message[1].length]);
            // The shell refuses the second piece and everything after it.
            const refused = posted.filter(([tag]) => tag === 'piece').length >= 2 || message[0] === 'last';
            throw shellAnswer(refused ? { err: 'The request is too large' } : { ok: null });
          },
        },
      },
    };
    const long = invoke('db_save_dataset', { name: 'x'.repeat(8 * PIECE_LENGTH) });
    const next = invoke('db_add_waypoint', { wpt: {} });
    await expect(long).rejects.toBe('The request is too large');
    await expect(next).resolves.toBe(3);
    const tags = posted.map(([tag]) => tag);
    // At most two pieces are in flight: the third goes only after the first was
    // answered, and none after the refusal is seen.
    expect(tags).toEqual(['piece', 'piece', 'piece', 'last', 'db_add_waypoint']);
    expect(posted[3][1]).toBe(0);
  });
});

describe('bridge, events before the page listens', () => {
  afterEach(() => {
    delete window.webkit;
    delete window.__wayfarrowPending;
    vi.resetModules();
  });

  it('keeps them for the first listeners of their name, in order', async () => {
    let nextListenerId = 1;
    window.webkit = {
      messageHandlers: {
        wayfarrow: {
          postMessage: async () => {
            throw shellAnswer({ ok: nextListenerId++ });
          },
        },
      },
    };
    // Queued by the document-start script before the module ran.
    window.__wayfarrowPending = [['menu', 'import']];
    vi.resetModules();
    const { listen } = await import('../../src/bridge');
    // After the module, before any listener.
    window.__wayfarrowEvent!('menu', 'zoom-in');
    window.__wayfarrowEvent!('build-log', 'Downloading mkgmap…');

    // Two listeners that start together (one round of effects) both get them.
    const a: unknown[] = [];
    const b: unknown[] = [];
    const logs: unknown[] = [];
    const started = [listen('menu', (p) => a.push(p)), listen('menu', (p) => b.push(p))];
    await Promise.all(started);
    expect(a).toEqual(['import', 'zoom-in']);
    expect(b).toEqual(['import', 'zoom-in']);
    expect(logs).toEqual([]);

    // The other name waited for its own first listener; a later listener gets no old events.
    await listen('build-log', (p) => logs.push(p));
    const late: unknown[] = [];
    await listen('menu', (p) => late.push(p));
    window.__wayfarrowEvent!('menu', 'ov:radar');
    expect(logs).toEqual(['Downloading mkgmap…']);
    expect(late).toEqual(['ov:radar']);
    expect(a).toEqual(['import', 'zoom-in', 'ov:radar']);
  });
});
