import { cleanup, render, act } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import App from '../../src/App';
import { FakeNative } from './fake-native';

vi.mock('maplibre-gl', async () => (await import('./fake-maplibre')).maplibreModule);

afterEach(() => cleanup());

// Development runs every effect twice; the restore and the legacy move must not.
it('restores once under strict mode and keeps one live subscription per event', async () => {
  const native = new FakeNative().install();
  localStorage.setItem('wm-my-waypoints', JSON.stringify([{ name: 'a', lat: 1, lon: 1, ele: null, sym: null, desc: null }]));
  native.on('db_add_waypoint', () => 1);
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
  expect(native.named('db_load_state')).toHaveLength(1);
  expect(native.named('db_add_waypoint')).toHaveLength(1);
  const live = (event: string) =>
    native.named('event:listen').filter((r) => r.args.event === event).length -
    native.named('event:unlisten').filter((r) => r.args.event === event).length;
  expect([live('menu'), live('build-log')]).toEqual([2, 1]);
});
