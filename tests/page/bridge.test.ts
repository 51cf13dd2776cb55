import { afterEach, describe, expect, it, vi } from 'vitest';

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
  afterEach(() => {
    delete window.webkit;
  });

  it('invokes commands with a JSON object and resolves with the value', async () => {
    const { invoke } = await import('../../src/bridge/bridge');
    const posted = installNative((req) => (req.cmd === 'db_add_waypoint' ? { ok: 7 } : { ok: null }));
    await expect(invoke('db_add_waypoint', { wpt: { lat: 1, lon: 2 } })).resolves.toBe(7);
    await expect(invoke('db_clear_waypoints')).resolves.toBeNull();
    expect(posted).toEqual([
      { cmd: 'db_add_waypoint', args: { wpt: { lat: 1, lon: 2 } } },
      { cmd: 'db_clear_waypoints', args: {} },
    ]);
  });

  it('rejects with the message text itself', async () => {
    const { invoke } = await import('../../src/bridge/bridge');
    installNative(() => ({ err: 'No route with id 4' }));
    await expect(invoke('db_update_route', { id: 4, route: {} })).rejects.toBe('No route with id 4');
  });

  it('takes the answer from the reply message; any other failure of the view rejects with its own text', async () => {
    const { invoke } = await import('../../src/bridge/bridge');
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
    const { listen } = await import('../../src/bridge/bridge');
    let nextId = 100;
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
    const { ask, open, openUrl } = await import('../../src/bridge/bridge');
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
  });

  // The shell's end for large answers: {"stream": id}, then ["part", id] answered
  // with one message after another, each parsed on its own.
  function installLargeNative(large: Record<string, string[]>, answer: (req: Posted) => unknown = () => ({ ok: null })) {
    const posted: Array<Posted | [string, string]> = [];
    const sent = new Map<string, number>();
    let outstanding = 0;
    let most = 0;
    let release: () => void = () => undefined;
    const held = new Promise<void>((r) => (release = r));
    window.webkit = {
      messageHandlers: {
        wayfarrow: {
          postMessage: async (message: string | [string, string]) => {
            if (Array.isArray(message)) {
              posted.push(message);
              outstanding++;
              most = Math.max(most, outstanding);
              await held;
              await new Promise((r) => setTimeout(r, 1));
              outstanding--;
              const parts = large[message[1]] ?? [];
              const i = sent.get(message[1]) ?? 0;
              if (i >= parts.length) throw shellAnswer({ err: 'No answer waits under that id' });
              sent.set(message[1], i + 1);
              throw new Error(`{"ok":[${parts[i]}]}`);
            }
            const req = JSON.parse(message) as Posted;
            posted.push(req);
            if (req.cmd && large[req.cmd]) throw shellAnswer({ stream: req.cmd });
            throw shellAnswer(answer(req));
          },
        },
      },
    };
    return { posted, release, most: () => most };
  }

  it('takes a large answer part by part, two asked at a time, and keeps the answers in the order sent', async () => {
    const { invoke } = await import('../../src/bridge/bridge');
    const native = installLargeNative({
      db_load_state: [
        '["slice",0,[{"lat":1.5},{"lat":2.5}]]',
        '["slice",0,[{"lat":3.5}]]',
        '["text",1,"caf\u00e9 "]',
        '["text",1,"\ud83c\udfd4"]',
        '["root",{"datasets":[{"id":"big","tracks":{"\\u0000slices":0},"desc":{"\\u0000text":1}}],"prefs":{}}]',
      ],
    });
    const order: string[] = [];
    const restore = invoke('db_load_state').then((v) => order.push(`restore ${JSON.stringify(v)}`));
    const pref = invoke('db_set_pref', { key: 'basemap', value: 'usgs' }).then(() => order.push('pref'));
    await new Promise((r) => setTimeout(r, 10));
    expect(order).toEqual([]);
    native.release();
    await Promise.all([restore, pref]);
    expect(order).toEqual([
      'restore {"datasets":[{"id":"big","tracks":[{"lat":1.5},{"lat":2.5},{"lat":3.5}],"desc":"café 🏔"}],"prefs":{}}',
      'pref',
    ]);
    expect(native.most()).toBe(2);
    // Five parts, and one asked past the last while the root was on its way.
    expect(native.posted.filter((p) => Array.isArray(p))).toHaveLength(6);
  });

  it('rejects with the reason when a part cannot be had', async () => {
    const { invoke } = await import('../../src/bridge/bridge');
    const native = installLargeNative({ export_gpx: ['["text",0,"<gpx>"]'] });
    native.release();
    await expect(invoke('export_gpx', { data: {} })).rejects.toBe('The answer could not be read: No answer waits under that id');
    await expect(invoke('db_set_pref', { key: 'a', value: 'b' })).resolves.toBeNull();
  });

  it('sends a kept answer back as its handle, before its value has arrived', async () => {
    const { invoke, invokeKeeping } = await import('../../src/bridge/bridge');
    const native = installLargeNative({ import_file: ['["root",{"source":"big.gpx"}]'] });
    const answer = invokeKeeping<{ source: string }>('import_file', { path: '/big.gpx' });
    const kept = await answer.kept;
    expect(kept).not.toBeNull();
    const saved = invoke('db_save_dataset', { id: 'd1', color: '#e6553a', visible: true, data: kept });
    native.release();
    await expect(answer.value).resolves.toEqual({ source: 'big.gpx' });
    await saved;
    const requests = native.posted.filter((p) => !Array.isArray(p)).map((p) => JSON.stringify(p));
    expect(requests).toEqual([
      '{"cmd":"import_file","keep":true,"args":{"path":"/big.gpx"}}',
      '{"cmd":"db_save_dataset","kept":{"data":"import_file"},"args":{"id":"d1","color":"#e6553a","visible":true}}',
    ]);
    // Anywhere but as a whole argument it cannot stand for its value.
    await expect(invoke('db_save_dataset', { data: { inner: kept } })).rejects.toThrow('as a whole argument');

    // A small answer is not kept.
    installNative(() => ({ ok: { source: 'small.gpx' } }));
    const small = invokeKeeping('import_file', { path: '/small.gpx' });
    await expect(small.kept).resolves.toBeNull();
    await expect(small.value).resolves.toEqual({ source: 'small.gpx' });
  });

  it('a failed command does not hold back the next', async () => {
    const { invoke } = await import('../../src/bridge/bridge');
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
    vi.unstubAllGlobals();
  });

  // The shell's end for long requests: an id for ["upload", ""], the pieces
  // posted to the scheme under it, the answer for ["posted", id].
  function installUploads(refuseFrom = Infinity) {
    const log: string[] = [];
    const bodies: string[] = [];
    vi.stubGlobal('fetch', async (url: string, init: { method: string; body: string }) => {
      log.push(`${init.method} ${url}`);
      await new Promise((r) => setTimeout(r, 1));
      const n = Number(url.split('/').pop());
      if (n >= refuseFrom) throw new TypeError('Load failed');
      bodies[n] = init.body;
      return { ok: true };
    });
    window.webkit = {
      messageHandlers: {
        wayfarrow: {
          postMessage: async (message: string | [string, string]) => {
            if (Array.isArray(message)) {
              log.push(message.join(' '));
              if (message[0] === 'upload') throw shellAnswer({ ok: 'u1' });
              throw shellAnswer(refuseFrom < Infinity ? { err: 'A piece of the request is missing' } : { ok: 'saved' });
            }
            log.push(JSON.parse(message).cmd);
            throw shellAnswer({ ok: null });
          },
        },
      },
    };
    return { log, bodies };
  }

  it('posts a long request in pieces, written as they go, and holds later requests until it has gone', async () => {
    const { invoke, PIECE_LENGTH } = await import('../../src/bridge/bridge');
    const { log, bodies } = installUploads();
    const segment = Array.from({ length: 120_000 }, (_, i) => ({ lat: 45 + i * 1e-6, lon: -120, ele: null, time: '2024-05-01T08:00:00.000000000Z' }));
    // A name of mountains, so that pieces fall between characters of every width.
    const data = { source: '\u{1F3D4}'.repeat(PIECE_LENGTH / 2 + 3), format: 'gpx', waypoints: [], tracks: [{ name: 'Zürich', segments: [segment] }], routes: [] };
    const long = invoke('db_save_dataset', { id: 'big', color: '#e6553a', visible: true, data });
    const after = invoke('db_set_pref', { key: 'basemap', value: 'osm' });
    await expect(long).resolves.toBe('saved');
    await expect(after).resolves.toBeNull();

    expect(bodies.join('')).toBe(JSON.stringify({ cmd: 'db_save_dataset', args: { id: 'big', color: '#e6553a', visible: true, data } }));
    expect(bodies.length).toBeGreaterThan(2);
    for (const body of bodies) {
      const last = body.charCodeAt(body.length - 1);
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false);
    }
    expect(log[0]).toBe('upload ');
    expect(log.slice(1, -2)).toEqual(bodies.map((_, i) => `POST /__request/u1/${i}`));
    expect(log.slice(-2)).toEqual(['posted u1', 'db_set_pref']);
  });

  it("lets the page's timers run between pieces, however fast the shell takes them", async () => {
    const { invoke, PIECE_LENGTH } = await import('../../src/bridge/bridge');
    const { log } = installUploads();
    // The shell takes each piece at once: nothing but the page's own turns lies between them.
    vi.stubGlobal('fetch', async (url: string, init: { method: string }) => {
      log.push(`${init.method} ${url}`);
      return { ok: true };
    });
    const long = invoke('db_save_dataset', { name: 'x'.repeat(4 * PIECE_LENGTH) });
    const ticks = setInterval(() => log.push('tick'), 0);
    await expect(long).resolves.toBe('saved');
    clearInterval(ticks);
    const posts = log.flatMap((line, i) => (line.startsWith('POST') ? [i] : []));
    expect(posts.length).toBeGreaterThan(3);
    for (let k = 1; k < posts.length; k++) expect(log.slice(posts[k - 1], posts[k])).toContain('tick');
  });

  it('a refused piece ends the upload: the rest is not sent, the answer says why, the next request goes', async () => {
    const { invoke, PIECE_LENGTH } = await import('../../src/bridge/bridge');
    const { log } = installUploads(1);
    const long = invoke('db_save_dataset', { name: 'x'.repeat(8 * PIECE_LENGTH) });
    const next = invoke('db_add_waypoint', { wpt: {} });
    await expect(long).rejects.toBe('A piece of the request is missing');
    await expect(next).resolves.toBeNull();
    // At most two pieces are in flight: the third went before the refusal of the second was seen, none after it.
    expect(log).toEqual([
      'upload ',
      'POST /__request/u1/0',
      'POST /__request/u1/1',
      'POST /__request/u1/2',
      'posted u1',
      'db_add_waypoint',
    ]);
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
    window.__wayfarrowPending = [['menu', 'import', 1000]];
    vi.resetModules();
    const { listen } = await import('../../src/bridge/bridge');
    // After the module, before any listener.
    window.__wayfarrowEvent!('menu', 'zoom-in', 2000);
    window.__wayfarrowEvent!('build-log', 'Downloading mkgmap…');

    // Two listeners that start together (one round of effects) both get them,
    // with when the shell sent them.
    const a: unknown[] = [];
    const b: unknown[] = [];
    const sent: unknown[] = [];
    const logs: unknown[] = [];
    const started = [
      listen('menu', (p, at) => {
        a.push(p);
        sent.push(at);
      }),
      listen('menu', (p) => b.push(p)),
    ];
    await Promise.all(started);
    expect(a).toEqual(['import', 'zoom-in']);
    expect(sent).toEqual([1000, 2000]);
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
