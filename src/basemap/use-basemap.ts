import { useCallback } from 'react';
import { invoke } from '../bridge/bridge';
import { BASEMAP_IDS } from './map-style';
import { ignore } from '../common/text';
import type { BasemapId } from '../types';
import { useSyncedState } from '../common/use-synced-state';

export function isBasemapId(id: string): id is BasemapId {
  return (BASEMAP_IDS as string[]).includes(id);
}

function writePref(id: string): void {
  invoke('db_set_pref', { key: 'basemap', value: id }).catch(ignore);
}

/** The View menu's four basemap marks, only the shown one checked. */
function sendMarks(shown: string): void {
  for (const id of BASEMAP_IDS) {
    invoke('set_menu_checked', { id: `basemap:${id}`, checked: id === shown }).catch(ignore);
  }
}

/** The basemap shown, its stored preference and its View-menu marks. */
export function useBasemap() {
  const [basemap, setBasemap, basemapRef] = useSyncedState<BasemapId>('usgs');

  // An id outside the four (an old or damaged preference) would blank the map
  // and leave no View item checked: it is ignored.
  const changeBasemap = useCallback(
    (id: string) => {
      if (!isBasemapId(id) || id === basemapRef.current) return;
      setBasemap(id);
      writePref(id);
      sendMarks(id);
    },
    [basemapRef, setBasemap],
  );

  /** Once at start: the preference and the marks of the basemap shown. */
  const announce = useCallback(() => {
    writePref(basemapRef.current);
    sendMarks(basemapRef.current);
  }, [basemapRef]);

  // The menu's check item has flipped its own mark; choosing the shown
  // basemap again must leave it checked.
  const handleBasemapMenu = useCallback(
    (id: string) => {
      if (id === basemapRef.current) sendMarks(id);
      else changeBasemap(id);
    },
    [basemapRef, changeBasemap],
  );

  return { basemap, basemapRef, changeBasemap, announce, handleBasemapChange: changeBasemap, handleBasemapMenu };
}
