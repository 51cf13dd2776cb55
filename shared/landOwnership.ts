// The Surface Management Agency service of the Bureau of Land Management and
// what its colours mean. The page draws the service's tiles as they come.

import { BLM_ARCGIS_HOST } from './landOwnershipSettings';

export const SMA_SERVER = `${BLM_ARCGIS_HOST}/arcgis/rest/services/lands/BLM_Natl_SMA_Cached_without_PriUnk/MapServer`;

/** A cached Web Mercator pyramid: row before column. */
export const SMA_TILES = `${SMA_SERVER}/tile/{z}/{y}/{x}`;

export const SMA_ATTRIBUTION = 'BLM Surface Management Agency';

export interface SmaLegendEntry {
  label: string;
  color: string;
}

export const SMA_LEGEND: readonly SmaLegendEntry[] = [
  { label: 'BLM', color: '#fee679' },
  { label: 'US Forest Service', color: '#ccebc5' },
  { label: 'National Park Service', color: '#cabddc' },
  { label: 'Fish & Wildlife', color: '#7fcca7' },
  { label: 'Dept. of Defense', color: '#fbb4ce' },
  { label: 'Bureau of Reclamation', color: '#ffffb3' },
  { label: 'Tribal (BIA)', color: '#fdb46c' },
  { label: 'Other federal', color: '#e4c49f' },
  { label: 'State', color: '#b3e3ee' },
  { label: 'Local', color: '#8fb5be' },
  { label: 'Alaska Native lands', color: '#cf8c4b' },
  { label: 'Alaska Native allotment', color: '#895a44' },
];

// The service leaves private and unknown land transparent.
export const SMA_PRIVATE_NOTE =
  'Uncolored land is private or unknown — treat it as private. Boundaries are approximate; verify ownership before you camp, drive, or cross.';
