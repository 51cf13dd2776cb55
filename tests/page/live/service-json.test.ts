import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { campsLoader } from '../../../src/live/camps';
import { MAX_ANSWER_BYTES, readText } from '../../../src/live/service-json';
import { startViewportLoading } from '../../../src/live/viewport-loading';
import { asMap, FakeViewMap } from './fake-view-map';
import { settle, TEST_SETTINGS } from './fake-services';

afterEach(() => vi.unstubAllGlobals());

/** A body that never ends: 1 MiB chunks for as long as anyone reads. */
function endless(pulled: { count: number }) {
  const chunk = new Uint8Array(1024 * 1024).fill(0x20);
  return new ReadableStream<Uint8Array>({
    pull(c) {
      pulled.count++;
      c.enqueue(chunk);
    },
  });
}

describe('reading answers', () => {
  it('reads texts split anywhere, multi-byte characters included', async () => {
    const bytes = new TextEncoder().encode('{"name":"Café <b>é</b>"}');
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (let i = 0; i < bytes.length; i += 3) c.enqueue(bytes.slice(i, i + 3));
        c.close();
      },
    });
    expect(await readText(new Response(body))).toBe('{"name":"Café <b>é</b>"}');
  });

  it('stops reading a body past the limit', async () => {
    const pulled = { count: 0 };
    await expect(readText(new Response(endless(pulled)))).rejects.toThrow('The answer is too large');
    expect(pulled.count).toBeLessThanOrEqual(MAX_ANSWER_BYTES / (1024 * 1024) + 2);
    await expect(readText(new Response('[1,2,3]'), 6)).rejects.toThrow('too large');
    await expect(readText(new Response('[1,2]'), 6)).resolves.toBe('[1,2]');
  });

  it('an endless answer leaves the shown campgrounds', async () => {
    const map = new FakeViewMap();
    const pulled = { count: 0 };
    vi.stubGlobal('fetch', () => Promise.resolve(new Response(endless(pulled))));
    onTestFinished(startViewportLoading(asMap(map), campsLoader(TEST_SETTINGS)));
    // Until the reading has gone past the limit, however long that takes here.
    while (pulled.count <= MAX_ANSWER_BYTES / (1024 * 1024)) await new Promise((r) => setTimeout(r, 10));
    await settle();
    expect(map.setDataCalls).toEqual([]);
  });
});
