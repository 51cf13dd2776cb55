// The recording map stand-in of the map-view tests, with what the live layers
// add: a camera, listener removal, layer and source removal, the canvas's
// cursor and popups.

import { FakeMap, NavigationControl, ScaleControl } from '../fake-maplibre';

type Handler = (...args: unknown[]) => void;

export class LiveFakeMap extends FakeMap {
  zoom: number;
  center: { lng: number; lat: number };
  readonly canvas = { style: { cursor: '' } };

  constructor(options: Record<string, any>) {
    super(options);
    this.zoom = options.zoom;
    this.center = { lng: options.center[0], lat: options.center[1] };
  }

  static lastLive(): LiveFakeMap {
    return FakeMap.last() as LiveFakeMap;
  }

  off(type: string, layerOrHandler: string | Handler, handler?: Handler) {
    const key = typeof layerOrHandler === 'string' ? `${type}:${layerOrHandler}` : type;
    const fn = typeof layerOrHandler === 'string' ? handler : layerOrHandler;
    const handlers = this['handlers'];
    handlers.set(key, (handlers.get(key) ?? []).filter((h) => h !== fn));
    return this;
  }

  listenerCount(key: string): number {
    return this['handlers'].get(key)?.length ?? 0;
  }

  removeLayer(id: string) {
    const at = this.layers.findIndex((l) => l.id === id);
    if (at < 0) throw new Error(`no layer ${id}`);
    this.layers.splice(at, 1);
  }

  removeSource(id: string) {
    if (this.layers.some((l) => l.source === id)) throw new Error(`source ${id} in use`);
    this.sources.delete(id);
  }

  getCanvas() {
    return this.canvas;
  }

  getZoom() {
    return this.zoom;
  }

  getCenter() {
    const c = this.center;
    return { ...c, wrap: () => ({ ...c }) };
  }

  getBounds() {
    const { lng, lat } = this.center;
    return { getWest: () => lng - 1, getEast: () => lng + 1, getSouth: () => lat - 0.5, getNorth: () => lat + 0.5 };
  }

  jumpTo(to: { zoom?: number; center?: [number, number] }) {
    if (to.zoom !== undefined) this.zoom = to.zoom;
    if (to.center) this.center = { lng: to.center[0], lat: to.center[1] };
    this.fire('moveend');
  }

  /** A click, hover or right click on a layer's feature, as the map delivers it. */
  fireOn(type: string, layer: string, properties: Record<string, unknown>, lngLat = { lng: -105, lat: 39 }) {
    this.fire(`${type}:${layer}`, { lngLat: withWrap(lngLat), features: [{ properties }] });
  }

  rightClick(lngLat: { lng: number; lat: number }) {
    this.fire('contextmenu', { lngLat: withWrap(lngLat) });
  }
}

function withWrap(p: { lng: number; lat: number }) {
  return { ...p, wrap: () => ({ lng: p.lng, lat: p.lat }) };
}

export class FakePopup {
  static instances: FakePopup[] = [];
  lngLat: unknown = null;
  content: HTMLElement | null = null;
  open = false;
  constructor(readonly options: Record<string, unknown>) {
    FakePopup.instances.push(this);
  }
  setLngLat(p: unknown) {
    this.lngLat = p;
    return this;
  }
  setDOMContent(node: HTMLElement) {
    this.content = node;
    return this;
  }
  addTo() {
    this.open = true;
    return this;
  }
  isOpen() {
    return this.open;
  }
  remove() {
    this.open = false;
    return this;
  }
}

export const liveMaplibreModule = {
  default: { Map: LiveFakeMap, NavigationControl, ScaleControl, Popup: FakePopup },
};
