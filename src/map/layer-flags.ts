// The map view's layer switches. They start the same at every start and are
// never stored; the View menu's twelve check items mirror them.

import type { DataVis } from './map-layers';
import { OVERLAY_IDS, type OverlayFlags, type OverlayId } from '../basemap/overlays';

export interface LayerFlags {
  overlays: OverlayFlags;
  showCamps: boolean;
  showFedcamps: boolean;
  showRadar: boolean;
  showAirspace: boolean;
  showRestrict: boolean;
  dataVis: DataVis;
}

export const START_FLAGS: LayerFlags = {
  overlays: { sma: false, mvum: false, blm: false, usfs_ownership: false },
  showCamps: false,
  showFedcamps: false,
  showRadar: false,
  showAirspace: false,
  showRestrict: false,
  dataVis: { wpts: true, trks: true, rtes: true },
};

const LIVE_KEYS = {
  camps: 'showCamps',
  fedcamps: 'showFedcamps',
  radar: 'showRadar',
  airspace: 'showAirspace',
  restrict: 'showRestrict',
} as const;

type LiveKey = keyof typeof LIVE_KEYS;
const DATA_KEYS = ['wpts', 'trks', 'rtes'] as const;

/** The flags with the switch named by `key` (the part after "ov:") flipped; null for an unknown key. */
export function flipFlag(flags: LayerFlags, key: string): LayerFlags | null {
  if ((OVERLAY_IDS as string[]).includes(key)) {
    const id = key as OverlayId;
    return { ...flags, overlays: { ...flags.overlays, [id]: !flags.overlays[id] } };
  }
  if (Object.prototype.hasOwnProperty.call(LIVE_KEYS, key)) {
    const field = LIVE_KEYS[key as LiveKey];
    return { ...flags, [field]: !flags[field] };
  }
  if ((DATA_KEYS as readonly string[]).includes(key)) {
    const k = key as keyof DataVis;
    return { ...flags, dataVis: { ...flags.dataVis, [k]: !flags.dataVis[k] } };
  }
  return null;
}

/** The twelve View-menu marks, in the order they are sent. */
export function layerMarks(flags: LayerFlags): Array<[string, boolean]> {
  const marks: Array<[string, boolean]> = [];
  for (const id of OVERLAY_IDS) marks.push([`ov:${id}`, flags.overlays[id]]);
  for (const key of Object.keys(LIVE_KEYS) as LiveKey[]) marks.push([`ov:${key}`, flags[LIVE_KEYS[key]]]);
  for (const key of DATA_KEYS) marks.push([`ov:${key}`, flags.dataVis[key]]);
  return marks;
}

/** Raster overlays and live layers that are on; the data kinds do not count. */
export function activeLayerCount(flags: LayerFlags): number {
  let n = 0;
  for (const id of OVERLAY_IDS) if (flags.overlays[id]) n++;
  for (const field of Object.values(LIVE_KEYS)) if (flags[field]) n++;
  return n;
}
