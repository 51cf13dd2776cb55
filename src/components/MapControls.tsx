import { useEffect, useRef } from 'react';
import { activeLayerCount, type LayerFlags } from '../map/layer-flags';
import { BASEMAP_IDS, BASEMAPS } from '../basemap/map-style';
import type { BasemapId } from '../types';
import OverlayMenu from './OverlayMenu';

interface Props {
  basemap: string;
  onBasemapChange: (id: BasemapId) => void;
  pinMode: boolean;
  onTogglePinMode: () => void;
  drawingRoute: boolean;
  onNewRoute: () => void;
  flags: LayerFlags;
  onFlip: (key: string) => void;
  menuOpen: boolean;
  setMenuOpen: (open: boolean | ((open: boolean) => boolean)) => void;
}

/** The strip over the map's top-left corner. */
export default function MapControls(props: Props) {
  const { menuOpen, setMenuOpen } = props;
  const stripRef = useRef<HTMLDivElement>(null);
  const count = activeLayerCount(props.flags);

  // A press anywhere outside the strip closes the menu; the capture phase
  // sees it before the map's own handlers can.
  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (e: MouseEvent) => {
      if (!stripRef.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', onPress, true);
    return () => document.removeEventListener('mousedown', onPress, true);
  }, [menuOpen, setMenuOpen]);

  return (
    <div className="map-controls" ref={stripRef}>
      <select
        className="basemap-select"
        title="Base map"
        value={props.basemap}
        onChange={(e) => props.onBasemapChange(e.target.value as BasemapId)}
      >
        {BASEMAP_IDS.map((id) => (
          <option key={id} value={id}>
            {BASEMAPS[id].label}
          </option>
        ))}
      </select>
      <button
        type="button"
        className={`btn overlay-btn${props.pinMode ? ' btn-primary' : ''}`}
        title="Drop a pin to create a named waypoint"
        onClick={props.onTogglePinMode}
      >
        {props.pinMode ? 'Click map to place…' : 'Drop pin'}
      </button>
      <button
        type="button"
        className={`btn overlay-btn${props.drawingRoute ? ' btn-primary' : ''}`}
        title="Draw a new route by clicking points on the map"
        disabled={props.drawingRoute}
        onClick={props.onNewRoute}
      >
        {props.drawingRoute ? 'Drawing route…' : 'Draw route'}
      </button>
      <button
        type="button"
        className={`btn overlay-btn${menuOpen ? ' btn-primary' : ''}`}
        title="Toggle trail & public-land overlays"
        onClick={() => setMenuOpen((open) => !open)}
      >
        {'Overlays '}
        {count > 0 ? `(${count})` : ''}
      </button>
      {menuOpen && <OverlayMenu flags={props.flags} onFlip={props.onFlip} />}
    </div>
  );
}
