// A recording stand-in for MapLibre GL JS, swapped in at the module boundary
// with vi.mock('maplibre-gl'). It keeps the style's layers in order and the
// data of every GeoJSON source, and records camera calls.

type Handler = (...args: unknown[]) => void;

export interface FakeLayer {
  id: string;
  type: string;
  source?: string;
  layout?: Record<string, unknown>;
  paint?: Record<string, unknown>;
  filter?: unknown;
}

export interface FakeSource {
  spec: Record<string, unknown>;
  data: unknown;
  setData(data: unknown): void;
}

export class FakeMap {
  static instances: FakeMap[] = [];
  readonly options: Record<string, any>;
  readonly controls: Array<{ control: unknown; position?: string }> = [];
  readonly layers: FakeLayer[] = [];
  readonly sources = new Map<string, FakeSource>();
  readonly calls: Array<{ name: string; args: unknown[] }> = [];
  removed = false;
  private readonly handlers = new Map<string, Handler[]>();

  constructor(options: Record<string, any>) {
    this.options = options;
    const style = options.style;
    for (const [id, spec] of Object.entries(style.sources as Record<string, any>)) this.addSource(id, spec);
    for (const layer of style.layers as FakeLayer[]) this.addLayer(structuredClone(layer));
    FakeMap.instances.push(this);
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

  once(type: string, handler: Handler) {
    const wrapped: Handler = (...args: unknown[]) => {
      this.handlers.set(type, (this.handlers.get(type) ?? []).filter((h) => h !== wrapped));
      handler(...args);
    };
    return this.on(type, wrapped);
  }

  fire(type: string, ...args: unknown[]) {
    for (const fn of this.handlers.get(type) ?? []) fn(...args);
  }

  addSource(id: string, spec: Record<string, any>) {
    if (this.sources.has(id)) throw new Error(`source ${id} exists`);
    const source: FakeSource = {
      spec,
      data: spec.data,
      setData(data) {
        source.data = data;
      },
    };
    this.sources.set(id, source);
  }

  getSource(id: string) {
    return this.sources.get(id);
  }

  addLayer(layer: FakeLayer, beforeId?: string) {
    if (this.getLayer(layer.id)) throw new Error(`layer ${layer.id} exists`);
    if (layer.source && !this.sources.has(layer.source)) throw new Error(`no source ${layer.source}`);
    const at = beforeId ? this.layers.findIndex((l) => l.id === beforeId) : -1;
    if (at >= 0) this.layers.splice(at, 0, layer);
    else this.layers.push(layer);
  }

  getLayer(id: string) {
    return this.layers.find((l) => l.id === id);
  }

  setLayoutProperty(id: string, name: string, value: unknown) {
    const layer = this.getLayer(id);
    if (!layer) throw new Error(`no layer ${id}`);
    layer.layout = { ...layer.layout, [name]: value };
  }

  setFilter(id: string, filter: unknown) {
    const layer = this.getLayer(id);
    if (!layer) throw new Error(`no layer ${id}`);
    layer.filter = filter;
  }

  fitBounds(...args: unknown[]) {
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
    return this.getLayer(id)?.layout?.visibility ?? 'visible';
  }

  visibleBasemaps(): string[] {
    return this.layers.filter((l) => l.id.startsWith('base-') && this.visibility(l.id) === 'visible').map((l) => l.id);
  }

  features(sourceId: string): Array<{ properties: Record<string, unknown> }> {
    return ((this.sources.get(sourceId)?.data as any)?.features ?? []) as Array<{ properties: Record<string, unknown> }>;
  }
}

export class NavigationControl {
  constructor(readonly options?: unknown) {}
}

export class ScaleControl {
  constructor(readonly options?: Record<string, unknown>) {}
}

export const maplibreModule = { default: { Map: FakeMap, NavigationControl, ScaleControl } };
