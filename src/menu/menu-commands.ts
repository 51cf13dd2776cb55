// What the application state does for each menu id. The map view answers
// "zoom-in", "zoom-out" and the "ov:" ids itself; "website" never reaches the page.

export interface MenuHandlers {
  import: () => void;
  export: () => void;
  print: () => void;
  buildImg: () => void;
  installMap: () => void;
  detect: () => void;
  deploy: () => void;
  zoomData: () => void;
  dropPin: () => void;
  newRoute: () => void;
  shortcuts: () => void;
  /** The rest of a "basemap:" id. */
  basemap: (id: string) => void;
}

const TABLE: Record<string, keyof Omit<MenuHandlers, 'basemap'>> = {
  import: 'import',
  export: 'export',
  print: 'print',
  'build-img': 'buildImg',
  'install-map': 'installMap',
  detect: 'detect',
  deploy: 'deploy',
  'zoom-data': 'zoomData',
  'drop-pin': 'dropPin',
  'new-route': 'newRoute',
  shortcuts: 'shortcuts',
};

const BASEMAP_PREFIX = 'basemap:';

/** Runs the handler of `id`; any other payload is ignored. */
export function runMenuCommand(id: unknown, handlers: MenuHandlers): void {
  if (typeof id !== 'string') return;
  if (id.startsWith(BASEMAP_PREFIX)) {
    handlers.basemap(id.slice(BASEMAP_PREFIX.length));
    return;
  }
  if (Object.prototype.hasOwnProperty.call(TABLE, id)) handlers[TABLE[id]]();
}
