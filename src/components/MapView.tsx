import maplibregl from 'maplibre-gl';
import 'maplibre-gl/dist/maplibre-gl.css';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge/bridge';
import { flipFlag, layerMarks, START_FLAGS, type LayerFlags } from '../map/layer-flags';
import {
  addDataSources,
  addLineLayers,
  addPointLayer,
  addRegionLayers,
  addRouteEditLayer,
  applyDataVis,
} from '../map/map-layers';
import { createDataSync } from '../map/data-sync';
import { addLiveLayers } from '../live/live-layers';
import { useLiveLayers } from '../live/use-live-layers';
import { useMapInteraction, type MapInteractionProps } from '../map/use-map-interaction';
import { applyBasemap, buildStyle } from '../basemap/map-style';
import { addOverlayLayers, applyOverlayVisibility } from '../basemap/overlays';
import { serviceSettings } from '../common/settings';
import { isShowableBounds } from '../map/showable';
import { useLatest, useNativeEvent } from '../bridge/subscribe';
import { ignore } from '../common/text';
import type { BasemapId, Bounds, Dataset } from '../types';
import MapControls from './MapControls';

declare global {
  interface Window {
    /** The loaded map, for tests that drive the real window. */
    __wayfarrowMap?: maplibregl.Map;
  }
}

export interface MapViewProps extends MapInteractionProps {
  datasets: Dataset[];
  fitTo: Bounds | null;
  basemap: string;
  onBasemapChange: (id: BasemapId) => void;
  onTogglePinMode: () => void;
  onNewRoute: () => void;
}

const START_CENTER: [number, number] = [-84.28, 30.44];
const START_ZOOM = 7;

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export default function MapView(props: MapViewProps) {
  const { datasets, basemap, fitTo } = props;
  const containerRef = useRef<HTMLDivElement>(null);
  const mapRef = useRef<maplibregl.Map | null>(null);
  const [map, setMap] = useState<maplibregl.Map | null>(null);
  // Set once the style has loaded; every effect that needs the layers waits for it.
  const [loaded, setLoaded] = useState(false);
  const [flags, setFlags] = useState<LayerFlags>(START_FLAGS);
  const [menuOpen, setMenuOpen] = useState(false);
  const basemapRef = useLatest(basemap);
  const [data] = useState(createDataSync);

  useEffect(() => {
    const map = new maplibregl.Map({
      container: containerRef.current!,
      style: buildStyle(basemapRef.current),
      center: START_CENTER,
      zoom: START_ZOOM,
      attributionControl: { compact: true },
      // The map view handles no key: with the library's own handler on, arrows
      // and +/- would move the map once it has the focus.
      keyboard: false,
      // The page's print command prints the map's picture.
      canvasContextAttributes: { preserveDrawingBuffer: true },
    });
    map.addControl(new maplibregl.NavigationControl(), 'top-right');
    map.addControl(new maplibregl.ScaleControl({ unit: 'imperial' }));
    // The style is inline, so it is ready long before the first tiles: waiting for
    // 'load' (every first tile answered) would leave the user's data off the map
    // whenever the tile servers cannot be reached.
    map.once('style.load', () => {
      // Bottom to top; the overlays lie over the user's lines, the points over everything.
      addDataSources(map);
      addLineLayers(map);
      addOverlayLayers(map);
      addLiveLayers(map, serviceSettings);
      addRegionLayers(map);
      addPointLayer(map);
      addRouteEditLayer(map);
      // The effects below then bring the latest props in: the restore may have answered before the load.
      setLoaded(true);
      window.__wayfarrowMap = map;
    });
    mapRef.current = map;
    setMap(map);
    return () => {
      if (window.__wayfarrowMap === map) delete window.__wayfarrowMap;
      data.stop();
      map.remove();
      mapRef.current = null;
      setMap(null);
      setLoaded(false);
    };
  }, [basemapRef, data]);

  useMapInteraction(map, loaded, props);

  useLiveLayers(loaded ? map : null, flags, serviceSettings);

  useNativeEvent<unknown>('menu', (id) => {
    if (typeof id !== 'string') return;
    if (id === 'zoom-in') mapRef.current?.zoomIn();
    else if (id === 'zoom-out') mapRef.current?.zoomOut();
    else if (id.startsWith('ov:')) flip(id.slice(3));
  });

  // The View menu's check items follow the flags whichever way they changed.
  useEffect(() => {
    for (const [id, checked] of layerMarks(flags)) {
      invoke('set_menu_checked', { id, checked }).catch(ignore);
    }
  }, [flags]);

  useEffect(() => {
    if (map && loaded) data.show(map, datasets);
  }, [map, loaded, datasets, data]);

  useEffect(() => {
    if (map && loaded) applyBasemap(map, basemap);
  }, [map, loaded, basemap]);

  // Works before the load too. A box the map cannot show would throw inside it.
  useEffect(() => {
    if (!isShowableBounds(fitTo) || !mapRef.current) return;
    mapRef.current.fitBounds(fitTo, { padding: 60, maxZoom: 14, duration: prefersReducedMotion() ? 0 : 600 });
  }, [fitTo]);

  useEffect(() => {
    if (map && loaded) applyOverlayVisibility(map, flags.overlays);
  }, [map, loaded, flags.overlays]);

  useEffect(() => {
    if (map && loaded) applyDataVis(map, flags.dataVis);
  }, [map, loaded, flags.dataVis]);

  function flip(key: string) {
    setFlags((f) => flipFlag(f, key) ?? f);
  }

  return (
    <div className="map-wrap">
      <div className="map-container" ref={containerRef} />
      <MapControls
        basemap={basemap}
        onBasemapChange={props.onBasemapChange}
        pinMode={props.pinMode}
        onTogglePinMode={props.onTogglePinMode}
        drawingRoute={props.routeEditPoints !== null}
        onNewRoute={props.onNewRoute}
        flags={flags}
        onFlip={flip}
        menuOpen={menuOpen}
        setMenuOpen={setMenuOpen}
      />
    </div>
  );
}
