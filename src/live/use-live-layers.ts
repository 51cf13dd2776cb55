// The live layers' switches acting on the loaded map: each switch-on period
// of a viewport layer loads and follows the view, switching off empties it;
// the radar shows while its switch is on.

import type { Map as MlMap } from 'maplibre-gl';
import { useEffect, useState } from 'react';
import type { ServiceSettings } from '../common/settings';
import { CAMPS_SOURCE, campsLoader } from './camps';
import { AIRSPACE_SOURCE, airspaceLoader, RESTRICT_SOURCE, restrictLoader } from './faa';
import { FEDCAMPS_SOURCE, fedcampsLoader } from './fedcamps';
import { layerLoad, type RequestGate } from './layer-requests';
import { removeRadar, showRadar } from './radar';
import { emptySource, ViewportLayers, type PeriodLoader } from './viewport-loading';

export interface LiveFlags {
  showCamps: boolean;
  showFedcamps: boolean;
  showRadar: boolean;
  showAirspace: boolean;
  showRestrict: boolean;
}

/**
 * While `on`, runs switch-on periods of `loader` on the loaded map; when it
 * turns off the source is emptied. Only the period's end touches the map when
 * the map goes away (by then it may be removed).
 */
export function useViewportLayer(
  map: MlMap | null,
  on: boolean,
  sourceId: string,
  loader: (settings: ServiceSettings) => PeriodLoader,
  settings: () => ServiceSettings,
  layers: ViewportLayers,
): void {
  useEffect(() => {
    if (!map) return;
    if (!on) {
      emptySource(map, sourceId);
      return;
    }
    return layers.start(map, loader(settings()));
  }, [map, on, sourceId, loader, settings, layers]);
}

export function useRadar(map: MlMap | null, on: boolean, settings: () => ServiceSettings, gate: RequestGate): void {
  useEffect(() => {
    if (!map) return;
    if (!on) {
      removeRadar(map);
      return;
    }
    const period = new AbortController();
    void showRadar(map, layerLoad(gate, period.signal), settings());
    return () => period.abort();
  }, [map, on, settings, gate]);
}

/** `map` is the map once loaded, null before and after. */
export function useLiveLayers(map: MlMap | null, flags: LiveFlags, settings: () => ServiceSettings): void {
  // One request gate and one settle for all layers: they share hosts.
  const [layers] = useState(() => new ViewportLayers());
  useViewportLayer(map, flags.showCamps, CAMPS_SOURCE, campsLoader, settings, layers);
  // Without a key the federal campgrounds stay empty and nothing is asked.
  useViewportLayer(map, flags.showFedcamps && settings().ridbKey !== '', FEDCAMPS_SOURCE, fedcampsLoader, settings, layers);
  useRadar(map, flags.showRadar, settings, layers.gate);
  useViewportLayer(map, flags.showAirspace, AIRSPACE_SOURCE, airspaceLoader, settings, layers);
  useViewportLayer(map, flags.showRestrict, RESTRICT_SOURCE, restrictLoader, settings, layers);
}
