import { describe, expect, it } from 'vitest';
import * as landOwnership from '../../shared/landOwnership';
import { arcgisExport, OVERLAYS } from '../../src/basemap/overlays';

describe('raster overlays', () => {
  it('asks each export tile as one transparent 256-pixel image of the tile extent', () => {
    expect(arcgisExport('https://h/arcgis/rest/services/x/MapServer')).toBe(
      'https://h/arcgis/rest/services/x/MapServer/export?bbox={bbox-epsg-3857}&bboxSR=3857&imageSR=3857&size=256,256&dpi=96&format=png32&transparent=true&f=image',
    );
  });

  it('lists the four services in drawing order with their paths', () => {
    expect(Object.keys(OVERLAYS)).toEqual(['sma', 'mvum', 'blm', 'usfs_ownership']);
    const path = (url: string) => new URL(url.replace(/\{[^}]+\}/g, '0')).pathname;
    expect(Object.values(OVERLAYS).map((o) => [path(o.url), o.attribution, o.maxzoom, o.opacity])).toEqual([
      ['/arcgis/rest/services/lands/BLM_Natl_SMA_Cached_without_PriUnk/MapServer/tile/0/0/0', 'BLM Surface Management Agency', 14, 0.5],
      ['/arcx/rest/services/EDW/EDW_MVUM_01/MapServer/export', 'USDA Forest Service MVUM', undefined, undefined],
      ['/arcgis/rest/services/transportation/BLM_Natl_GTLF_Public_Display/MapServer/export', 'Bureau of Land Management GTLF', undefined, undefined],
      ['/arcx/rest/services/EDW/EDW_BasicOwnership_01/MapServer/export', 'USDA Forest Service', undefined, undefined],
    ]);
    expect(OVERLAYS.sma.url).toBe(`${landOwnership.SMA_SERVER}/tile/{z}/{y}/{x}`);
    expect(OVERLAYS.sma.url).toBe(landOwnership.SMA_TILES);
    expect(landOwnership.SMA_SERVER).toMatch(/\/arcgis\/rest\/services\/lands\/BLM_Natl_SMA_Cached_without_PriUnk\/MapServer$/);
  });

  it('land ownership exports its five values and nothing else', () => {
    expect(Object.keys(landOwnership).sort()).toEqual(['SMA_ATTRIBUTION', 'SMA_LEGEND', 'SMA_PRIVATE_NOTE', 'SMA_SERVER', 'SMA_TILES']);
    expect(landOwnership.SMA_LEGEND.map((e) => e.label)).toEqual([
      'BLM',
      'US Forest Service',
      'National Park Service',
      'Fish & Wildlife',
      'Dept. of Defense',
      'Bureau of Reclamation',
      'Tribal (BIA)',
      'Other federal',
      'State',
      'Local',
      'Alaska Native lands',
      'Alaska Native allotment',
    ]);
    expect(landOwnership.SMA_LEGEND.every((e) => /^#[0-9a-f]{6}$/.test(e.color))).toBe(true);
  });
});

// CSS imports are emptied under test, so the file is read as text.
async function readStylesheet(): Promise<string> {
  const fsModule = 'node:fs/promises';
  const fs = (await import(/* @vite-ignore */ fsModule)) as { readFile(p: URL | string, enc: string): Promise<string> };
  const cwd = (globalThis as unknown as { process: { cwd(): string } }).process.cwd();
  return fs.readFile(`${cwd}/src/styles.css`, 'utf8');
}

const css = await readStylesheet();

describe('stylesheet', () => {
  const classes = `btn btn-primary btn-danger btn-small btn-icon sidebar-header app-logo tagline tab-bar tab tab-active
    panel-body data-table cell-name cell-dim cell-num dataset-list dataset-row color-dot dataset-info dataset-name
    dataset-meta empty-hint section-label recent-row recent-format recent-name new-route-btn overlay-btn overlay-menu
    overlay-item overlay-hint basemap-select sma-legend sma-item sma-note device-bar status-text status-ok status-error
    build-panel build-header build-row ok bad build-region build-name build-log pin-dialog pin-coords pin-actions
    wpt-editor wpt-field wpt-row wpt-select wpt-textarea wpt-hint route-editor route-name route-hint route-points
    route-empty route-point route-point-num route-point-coords route-count route-vertex shortcuts-scrim
    shortcuts-panel shortcuts-cols shortcuts-section shortcut-row app-shell sidebar main-area map-wrap map-container
    map-controls page-error page-error-detail`.split(/\s+/);

  it('styles every component class', () => {
    const missing = classes.filter((cls) => !new RegExp(`\\.${cls}(?![\\w-])[^{]*\\{`).test(css));
    expect(missing).toEqual([]);
  });

  it('has focus rings, reduced motion and a print rule that hides all but the map', () => {
    expect(css).toMatch(/:focus-visible[^{]*\{\s*outline: 2px solid #6ab0f3;\s*outline-offset: 1px;/);
    expect(css).toMatch(/@media \(prefers-reduced-motion: reduce\)[\s\S]*transition-duration: 0\.01ms/);
    const print = css.slice(css.indexOf('@media print'));
    for (const cls of ['.sidebar', '.device-bar', '.map-controls', '.build-panel', '.maplibregl-control-container']) {
      expect(print.split('display: none')[0]).toContain(cls);
    }
  });
});
