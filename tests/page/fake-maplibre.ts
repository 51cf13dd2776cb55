// A recording stand-in for MapLibre GL JS, swapped in at the module boundary
// with vi.mock('maplibre-gl'). It keeps the style's layers in order and the
// data of every GeoJSON source, and records camera calls. Like the real one it
// refuses to change sources and layers until the style has loaded (the test
// fires "style.load"), and its markers and popups are page elements. Its camera
// is a centre and a zoom; `jumpTo` ends with "moveend", as a settled move does.
// Positions go through a LngLat as in the real one, which throws on a latitude
// beyond ±90 or a coordinate that is not a number: in the map's centre, markers,
// popups, fits and camera moves alike; its events carry LngLat objects.

/** The real one's wrap of a number into [min, max], min itself becoming max. */
function wrapInto(n: number, min: number, max: number): number {
  const d = max - min;
  const w = (((n - min) % d) + d) % d + min;
  return w === min ? max : w;
}

export class LngLat {
  lng: number;
  lat: number;

  constructor(lng: number, lat: number) {
    if (isNaN(lng) || isNaN(lat)) throw new Error(`Invalid LngLat object: (${lng}, ${lat})`);
    this.lng = +lng;
    this.lat = +lat;
    if (this.lat > 90 || this.lat < -90) throw new Error('Invalid LngLat latitude value: must be between -90 and 90');
  }

  wrap(): LngLat {
    return new LngLat(wrapInto(this.lng, -180, 180), this.lat);
  }

  toArray(): [number, number] {
    return [this.lng, this.lat];
  }

  static convert(input: unknown): LngLat {
    if (input instanceof LngLat) return input;
    if (Array.isArray(input) && (input.length === 2 || input.length === 3)) return new LngLat(Number(input[0]), Number(input[1]));
    if (!Array.isArray(input) && typeof input === 'object' && input !== null) {
      const o = input as Record<string, unknown>;
      return new LngLat(Number('lng' in o ? o.lng : o.lon), Number(o.lat));
    }
    throw new Error(
      '`LngLatLike` argument must be specified as a LngLat instance, an object {lng: <lng>, lat: <lat>}, an object {lon: <lng>, lat: <lat>}, or an array of [<lng>, <lat>]',
    );
  }
}

export class LngLatBounds {
  readonly sw: LngLat;
  readonly ne: LngLat;

  constructor(sw: unknown, ne?: unknown) {
    if (ne !== undefined) {
      this.sw = LngLat.convert(sw);
      this.ne = LngLat.convert(ne);
    } else if (Array.isArray(sw) && sw.length === 4) {
      this.sw = LngLat.convert([sw[0], sw[1]]);
      this.ne = LngLat.convert([sw[2], sw[3]]);
    } else {
      const [a, b] = sw as [unknown, unknown];
      this.sw = LngLat.convert(a);
      this.ne = LngLat.convert(b);
    }
  }

  static convert(input: unknown): LngLatBounds {
    return input instanceof LngLatBounds ? input : new LngLatBounds(input);
  }
}

type Handler = (...args: unknown[]) => void;

export interface FakeLayer {
  id: string;
  type: string;
  source?: string;
  layout?: Record<string, unknown>;
  paint?: Record<string, unknown>;
  filter?: unknown;
}

type FakeFeature = { id?: number | string; properties: Record<string, unknown> };
type FakeDiff = { removeAll?: boolean; remove?: Array<number | string>; add?: FakeFeature[] };

export interface FakeSource {
  spec: Record<string, unknown>;
  data: unknown;
  setData(data: unknown): void;
  /** As the real one: by feature id, the features of the data must all have one; added ones go last. */
  updateData(diff: FakeDiff, waitForCompletion?: boolean): unknown;
  /** The real one is loaded once its worker has taken the last data; this one takes it at once. */
  loaded(): boolean;
}

export class FakeMap {
  static instances: FakeMap[] = [];
  readonly options: Record<string, any>;
  readonly controls: Array<{ control: unknown; position?: string }> = [];
  readonly layers: FakeLayer[] = [];
  readonly sources = new Map<string, FakeSource>();
  readonly calls: Array<{ name: string; args: unknown[] }> = [];
  removed = false;
  styleLoaded = false;
  readonly markers: FakeMarker[] = [];
  readonly popups: FakePopup[] = [];
  readonly canvas = document.createElement('canvas');
  readonly dragPan = {
    enabled: true,
    enable: () => {
      this.dragPan.enabled = true;
    },
    disable: () => {
      this.dragPan.enabled = false;
    },
  };
  zoom: number;
  center: LngLat;
  private readonly handlers = new Map<string, Handler[]>();

  constructor(options: Record<string, any>) {
    this.options = options;
    this.zoom = options.zoom ?? 0;
    this.center = options.center ? LngLat.convert(options.center) : new LngLat(0, 0);
    const style = options.style;
    this.styleLoaded = true;
    for (const [id, spec] of Object.entries(style.sources as Record<string, any>)) this.addSource(id, spec);
    for (const layer of style.layers as FakeLayer[]) this.addLayer(structuredClone(layer));
    this.styleLoaded = false;
    FakeMap.instances.push(this);
  }

  private checkLoaded() {
    if (!this.styleLoaded) throw new Error('Style is not done loading.');
  }

  static last(): FakeMap {
    return FakeMap.instances[FakeMap.instances.length - 1];
  }

  addControl(control: unknown, position?: string) {
    this.controls.push({ control, position });
    return this;
  }

  on(type: string, layerOrHandler: string | Handler, handler?: Handler) {
    const key = typeof layerOrHandler === 'string' ? `${type}:${layerOrHandler}` : type;
    const fn = typeof layerOrHandler === 'string' ? handler! : layerOrHandler;
    this.handlers.set(key, [...(this.handlers.get(key) ?? []), fn]);
    return this;
  }

  private readonly onceWrappers = new Map<Handler, Handler>();

  once(type: string, handler: Handler) {
    const wrapped: Handler = (...args: unknown[]) => {
      this.off(type, handler);
      handler(...args);
    };
    this.onceWrappers.set(handler, wrapped);
    return this.on(type, wrapped);
  }

  off(type: string, layerOrHandler: string | Handler, handler?: Handler) {
    const key = typeof layerOrHandler === 'string' ? `${type}:${layerOrHandler}` : type;
    const fn = typeof layerOrHandler === 'string' ? handler! : layerOrHandler;
    const wrapped = this.onceWrappers.get(fn);
    this.handlers.set(
      key,
      (this.handlers.get(key) ?? []).filter((h) => h !== fn && h !== wrapped),
    );
    return this;
  }

  /** Runs the handlers of `type`; "style.load" first marks the style loaded. */
  fire(type: string, ...args: unknown[]) {
    if (type === 'style.load') this.styleLoaded = true;
    for (const fn of [...(this.handlers.get(type) ?? [])]) fn(...args);
  }

  /** Number of handlers of `type` (with a layer: "click:wm-points"). */
  listenerCount(key: string): number {
    return (this.handlers.get(key) ?? []).length;
  }

  /** A click at a position, as the map reports it: first to the layers' handlers under it, then to the map's. */
  click(lng: number, lat: number, under: Record<string, Array<{ properties: Record<string, unknown> }>> = {}) {
    const lngLat = new LngLat(lng, lat);
    for (const [layer, features] of Object.entries(under)) this.fire(`click:${layer}`, { lngLat, features });
    this.fire('click', { lngLat });
  }

  /** A mouse event with `preventDefault`, returning whether it was called. */
  mouse(type: 'mousedown' | 'mousemove' | 'mouseup', lng: number, lat: number): boolean {
    let prevented = false;
    this.fire(type, { lngLat: new LngLat(lng, lat), preventDefault: () => (prevented = true) });
    return prevented;
  }

  /** A click, hover or right click on a layer's feature, as the map delivers it. */
  fireOn(type: string, layer: string, properties: Record<string, unknown>, lngLat = { lng: -105, lat: 39 }) {
    this.fire(`${type}:${layer}`, { lngLat: LngLat.convert(lngLat), features: [{ properties }] });
  }

  rightClick(lngLat: { lng: number; lat: number }) {
    this.fire('contextmenu', { lngLat: LngLat.convert(lngLat) });
  }

  getCanvas() {
    return this.canvas;
  }

  getZoom() {
    return this.zoom;
  }

  getCenter() {
    return new LngLat(this.center.lng, this.center.lat);
  }

  getBounds() {
    const { lng, lat } = this.center;
    return { getWest: () => lng - 1, getEast: () => lng + 1, getSouth: () => lat - 0.5, getNorth: () => lat + 0.5 };
  }

  jumpTo(to: { zoom?: number; center?: [number, number] }) {
    const center = to.center ? LngLat.convert(to.center) : this.center;
    if (to.zoom !== undefined) this.zoom = to.zoom;
    this.center = center;
    this.fire('moveend');
  }

  isStyleLoaded() {
    return this.styleLoaded;
  }

  addSource(id: string, spec: Record<string, any>) {
    this.checkLoaded();
    if (this.sources.has(id)) throw new Error(`source ${id} exists`);
    const source: FakeSource = {
      spec,
      data: spec.data,
      setData(data) {
        source.data = data;
      },
      updateData(diff, waitForCompletion) {
        const features = ((source.data as { features?: FakeFeature[] })?.features ?? []) as FakeFeature[];
        if (features.some((f) => f.id === undefined || f.id === null)) {
          throw new Error(`GeoJSONSource "${id}": GeoJSON data is not compatible with updateData`);
        }
        const byId = new Map(diff.removeAll ? [] : features.map((f) => [f.id!, f]));
        for (const fid of diff.remove ?? []) byId.delete(fid);
        for (const f of diff.add ?? []) if (f.id !== undefined && f.id !== null) byId.set(f.id, f);
        source.data = { type: 'FeatureCollection', features: [...byId.values()] };
        return waitForCompletion ? Promise.resolve() : source;
      },
      loaded: () => true,
    };
    this.sources.set(id, source);
  }

  getSource(id: string) {
    return this.styleLoaded ? this.sources.get(id) : undefined;
  }

  addLayer(layer: FakeLayer, beforeId?: string) {
    this.checkLoaded();
    if (this.getLayer(layer.id)) throw new Error(`layer ${layer.id} exists`);
    if (layer.source && !this.sources.has(layer.source)) throw new Error(`no source ${layer.source}`);
    const at = beforeId ? this.layers.findIndex((l) => l.id === beforeId) : -1;
    if (at >= 0) this.layers.splice(at, 0, layer);
    else this.layers.push(layer);
  }

  removeLayer(id: string) {
    this.checkLoaded();
    const at = this.layers.findIndex((l) => l.id === id);
    if (at < 0) throw new Error(`no layer ${id}`);
    this.layers.splice(at, 1);
  }

  removeSource(id: string) {
    this.checkLoaded();
    if (this.layers.some((l) => l.source === id)) throw new Error(`source ${id} in use`);
    this.sources.delete(id);
  }

  getLayer(id: string) {
    return this.styleLoaded ? this.layers.find((l) => l.id === id) : undefined;
  }

  setLayoutProperty(id: string, name: string, value: unknown) {
    this.checkLoaded();
    const layer = this.getLayer(id);
    if (!layer) throw new Error(`no layer ${id}`);
    layer.layout = { ...layer.layout, [name]: value };
  }

  setFilter(id: string, filter: unknown) {
    this.checkLoaded();
    const layer = this.getLayer(id);
    if (!layer) throw new Error(`no layer ${id}`);
    layer.filter = filter;
  }

  fitBounds(...args: unknown[]) {
    LngLatBounds.convert(args[0]);
    this.calls.push({ name: 'fitBounds', args });
  }

  zoomIn(...args: unknown[]) {
    this.calls.push({ name: 'zoomIn', args });
  }

  zoomOut(...args: unknown[]) {
    this.calls.push({ name: 'zoomOut', args });
  }

  remove() {
    this.removed = true;
  }

  // Helpers for the tests.
  layerIds(): string[] {
    return this.layers.map((l) => l.id);
  }

  visibility(id: string): unknown {
    return this.layers.find((l) => l.id === id)?.layout?.visibility ?? 'visible';
  }

  layer(id: string): FakeLayer | undefined {
    return this.layers.find((l) => l.id === id);
  }

  liveMarkers(): FakeMarker[] {
    return this.markers.filter((m) => !m.removed);
  }

  visibleBasemaps(): string[] {
    return this.layers.filter((l) => l.id.startsWith('base-') && this.visibility(l.id) === 'visible').map((l) => l.id);
  }

  /** A source's features in the order the map draws them: by id where its layers sort by id. */
  features(sourceId: string): Array<{ properties: Record<string, unknown> }> {
    const features = ((this.sources.get(sourceId)?.data as any)?.features ?? []) as FakeFeature[];
    const byId = this.layers.some(
      (l) =>
        l.source === sourceId &&
        Object.entries(l.layout ?? {}).some(([k, v]) => k.endsWith('-sort-key') && JSON.stringify(v) === '["id"]'),
    );
    return byId ? [...features].sort((a, b) => Number(a.id) - Number(b.id)) : features;
  }
}

type LngLatLike = [number, number] | { lng: number; lat: number };

export class FakeMarker {
  readonly element: HTMLElement;
  lngLat = new LngLat(0, 0);
  removed = false;
  map: FakeMap | null = null;
  private readonly handlers = new Map<string, Handler[]>();

  constructor(readonly options: { element?: HTMLElement; color?: string; draggable?: boolean } = {}) {
    this.element = options.element ?? document.createElement('div');
  }

  setLngLat(p: LngLatLike) {
    this.lngLat = LngLat.convert(p);
    return this;
  }

  getLngLat() {
    return this.lngLat;
  }

  addTo(map: FakeMap) {
    this.map = map;
    map.markers.push(this);
    return this;
  }

  on(type: string, fn: Handler) {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), fn]);
    return this;
  }

  remove() {
    this.removed = true;
    return this;
  }

  /** The user drags the marker to a position and lets go. */
  dragTo(lng: number, lat: number) {
    this.lngLat = new LngLat(lng, lat);
    for (const fn of this.handlers.get('dragend') ?? []) fn({ target: this });
  }
}

export class FakePopup {
  static instances: FakePopup[] = [];
  lngLat = new LngLat(0, 0);
  html = '';
  readonly element = document.createElement('div');
  /** What `setDOMContent` was given. */
  content: HTMLElement | null = null;
  open = false;

  constructor(readonly options: Record<string, unknown> = {}) {
    FakePopup.instances.push(this);
  }

  setLngLat(p: LngLatLike) {
    this.lngLat = LngLat.convert(p);
    return this;
  }

  setHTML(html: string) {
    this.html = html;
    this.element.innerHTML = html;
    return this;
  }

  setDOMContent(node: HTMLElement) {
    this.content = node;
    this.element.replaceChildren(node);
    return this;
  }

  addTo(map: FakeMap) {
    map.popups.push(this);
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

export class NavigationControl {
  constructor(readonly options?: unknown) {}
}

export class ScaleControl {
  constructor(readonly options?: Record<string, unknown>) {}
}

const classes = { Map: FakeMap, NavigationControl, ScaleControl, Marker: FakeMarker, Popup: FakePopup, LngLat, LngLatBounds };
export const maplibreModule = { default: classes, ...classes };
