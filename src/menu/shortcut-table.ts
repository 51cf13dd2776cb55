// What the shortcuts sheet lists. Every key but Escape is a menu accelerator;
// Escape belongs to the page and the right click to the map.

import { RECREATION_SERVICE_NAME } from '../common/settings';

export interface ShortcutSection {
  title: string;
  rows: Array<[keys: string, description: string]>;
}

/** Decided once, when the script loads. */
export const IS_MAC = typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

export function shortcutSections(mac: boolean): ShortcutSection[] {
  const cmd = (k: string) => (mac ? `⌘${k}` : `Ctrl+${k}`);
  const shiftCmd = (k: string) => (mac ? `⇧⌘${k}` : `Ctrl+Shift+${k}`);
  const alt = (k: string) => (mac ? `⌥${k}` : `Alt+${k}`);
  return [
    {
      title: 'Files & devices',
      rows: [
        [cmd('O'), 'Import GPX / KML / KMZ / GDB'],
        [cmd('E'), 'Export GPX'],
        [cmd('B'), 'Build Garmin IMG'],
        [cmd('R'), 'Detect Garmin devices'],
        [cmd('D'), 'Deploy data to device'],
        [cmd('P'), 'Print map'],
      ],
    },
    {
      title: 'Editing',
      rows: [
        [shiftCmd('P'), 'Drop pin (new waypoint)'],
        [shiftCmd('N'), 'Draw new route'],
        ['Esc', 'Cancel pin drop / region select'],
      ],
    },
    {
      title: 'View',
      rows: [
        [`${cmd('1')} – ${cmd('4')}`, 'Basemaps (Topo · USGS · Streets · Satellite)'],
        [cmd('0'), 'Zoom to all data'],
        [`${cmd('=')} / ${cmd('-')}`, 'Zoom in / out'],
        [shiftCmd('W'), 'Toggle waypoints'],
        [shiftCmd('T'), 'Toggle tracks'],
        [shiftCmd('R'), 'Toggle routes'],
      ],
    },
    {
      // The land-ownership overlay's Alt+L has no row.
      title: 'Overlays',
      rows: [
        [alt('M'), 'USFS MVUM (motorized roads & trails)'],
        [alt('B'), 'BLM roads & trails'],
        [alt('F'), 'National Forest boundaries'],
        [alt('C'), 'Campgrounds (OSM)'],
        [alt('G'), `${RECREATION_SERVICE_NAME} campgrounds`],
        [alt('R'), 'Weather radar'],
        [alt('A'), 'FAA airspace (LAANC)'],
        [alt('T'), 'Restricted airspace & TFRs'],
      ],
    },
    {
      title: 'Map',
      rows: [['Right-click', 'Weather + drone flight conditions at a point']],
    },
  ];
}
