// The whole page over the fake native side, with the map stand-in loaded.
import { act, cleanup, render, screen } from '@testing-library/react';
import { test, vi } from 'vitest';
import type { MapViewProps } from '../../src/components/MapView';
import App from '../../src/App';
import type { GpsData } from '../../src/types';
import { FakeMap } from './fake-maplibre';
import { FakeNative } from './fake-native';

/**
 * Tests of the whole page: each gets a fresh fake native side of its own (the
 * `native` of its context), no maps, empty local storage and a light colour
 * scheme, and ends unmounted. Nothing of one test is left for the next.
 */
export const it = test.extend<{ native: FakeNative }>({
  native: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      const native = new FakeNative().install();
      FakeMap.instances = [];
      localStorage.clear();
      window.matchMedia = ((query: string) => ({ matches: false, media: query })) as unknown as typeof window.matchMedia;
      await use(native);
      cleanup();
    },
    { auto: true },
  ],
});

/** The map view's properties: nothing on, no data, every callback a spy. */
export function mapViewProps(over: Partial<MapViewProps> = {}): MapViewProps {
  return {
    datasets: [],
    fitTo: null,
    basemap: 'usgs',
    onBasemapChange: vi.fn(),
    pinMode: false,
    onTogglePinMode: vi.fn(),
    onPinDrop: vi.fn(),
    editMarker: null,
    onEditMarkerMove: vi.fn(),
    routeEditPoints: null,
    onNewRoute: vi.fn(),
    onRouteAppend: vi.fn(),
    onRouteVertexMove: vi.fn(),
    selectMode: false,
    region: null,
    onRegionSelected: vi.fn(),
    onEditWaypoint: vi.fn(),
    onEditRoute: vi.fn(),
    ...over,
  };
}

export async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

/** Renders the page; `native` must be installed already. */
export async function startPage(_native: FakeNative) {
  const view = render(<App />);
  const map = FakeMap.last();
  act(() => map.fire('style.load'));
  await settle();
  return { ...view, map };
}

export const statusLine = () => {
  const el = document.querySelector('.device-bar .status-text') as HTMLElement;
  return [el.textContent, el.className.replace('status-text ', ''), el.title];
};

export const statusOf = () => statusLine().slice(0, 2);

export const gps = (source: string, over: Partial<GpsData> = {}): GpsData => ({
  source,
  format: source.split('.').pop()!.toLowerCase(),
  waypoints: [{ name: source, lat: 10, lon: 20, ele: null, sym: null, desc: null }],
  tracks: [],
  routes: [],
  ...over,
});

export const fileRows = () => [...document.querySelectorAll('.dataset-row .dataset-name')].map((e) => e.textContent);

export const button = (text: string) => screen.getByText(text) as HTMLButtonElement;
