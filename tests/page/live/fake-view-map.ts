// The few parts of a map that the live loaders use: the camera, move-end
// listeners and GeoJSON sources whose data is recorded.

type Handler = () => void;

export class FakeViewMap {
  zoom = 9;
  center = { lng: -105, lat: 39.5 };
  /** Half the view's width and height in degrees. */
  span = { lng: 0.5, lat: 0.25 };
  readonly data = new Map<string, unknown>();
  readonly setDataCalls: string[] = [];
  private moveEnd: Handler[] = [];

  constructor(sources: string[] = ['wm-camps', 'wm-fedcamps', 'wm-airspace', 'wm-restrict']) {
    for (const id of sources) this.data.set(id, { type: 'FeatureCollection', features: [] });
  }

  on(type: string, fn: Handler) {
    if (type === 'moveend') this.moveEnd.push(fn);
    return this;
  }

  off(type: string, fn: Handler) {
    if (type === 'moveend') this.moveEnd = this.moveEnd.filter((h) => h !== fn);
    return this;
  }

  listeners(): number {
    return this.moveEnd.length;
  }

  /** Moves the camera and ends the move, as the map does. */
  jumpTo(to: { zoom?: number; center?: { lng: number; lat: number } }) {
    if (to.zoom !== undefined) this.zoom = to.zoom;
    if (to.center) this.center = to.center;
    for (const fn of [...this.moveEnd]) fn();
  }

  getZoom() {
    return this.zoom;
  }

  getCenter() {
    const c = this.center;
    return { ...c, wrap: () => ({ lng: ((((c.lng + 180) % 360) + 360) % 360) - 180, lat: c.lat }) };
  }

  getBounds() {
    const { lng, lat } = this.center;
    return {
      getWest: () => lng - this.span.lng,
      getEast: () => lng + this.span.lng,
      getSouth: () => lat - this.span.lat,
      getNorth: () => lat + this.span.lat,
    };
  }

  getSource(id: string) {
    if (!this.data.has(id)) return undefined;
    return {
      setData: (d: unknown) => {
        this.data.set(id, d);
        this.setDataCalls.push(id);
      },
    };
  }

  features(id: string): Array<{ geometry: any; properties: Record<string, unknown> }> {
    return ((this.data.get(id) as any)?.features ?? []) as Array<{ geometry: any; properties: Record<string, unknown> }>;
  }
}

/** The fake as the map type the loaders take. */
export function asMap(map: FakeViewMap): import('maplibre-gl').Map {
  return map as unknown as import('maplibre-gl').Map;
}
