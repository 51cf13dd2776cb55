import { Fragment } from 'react';
import { SMA_LEGEND, SMA_PRIVATE_NOTE } from '../../shared/landOwnership';
import type { LayerFlags } from '../map/layer-flags';
import { OVERLAY_IDS, OVERLAYS } from '../basemap/overlays';
import { RECREATION_SERVICE_NAME } from '../common/settings';

interface Props {
  flags: LayerFlags;
  /** Flips the switch named like the View menu's "ov:" key. */
  onFlip: (key: string) => void;
}

function Item({ checked, label, onChange }: { checked: boolean; label: string; onChange: () => void }) {
  return (
    <label className="overlay-item">
      <input type="checkbox" checked={checked} onChange={onChange} />
      <span>{label}</span>
    </label>
  );
}

function SmaLegend() {
  return (
    <div className="sma-legend">
      {SMA_LEGEND.map((entry) => (
        <div className="sma-item" key={entry.label}>
          <span className="sma-swatch" style={{ background: entry.color }} />
          {entry.label}
        </div>
      ))}
      <div className="sma-note">{SMA_PRIVATE_NOTE}</div>
    </div>
  );
}

export default function OverlayMenu({ flags, onFlip }: Props) {
  const { dataVis } = flags;
  return (
    <div className="overlay-menu">
      {OVERLAY_IDS.map((id) => (
        <Fragment key={id}>
          <Item checked={flags.overlays[id]} label={OVERLAYS[id].label} onChange={() => onFlip(id)} />
          {id === 'sma' && flags.overlays.sma && <SmaLegend />}
        </Fragment>
      ))}
      <div className="section-label">Live layers</div>
      <Item checked={flags.showCamps} label="Campgrounds (OSM · green = boondocking)" onChange={() => onFlip('camps')} />
      <Item
        checked={flags.showFedcamps}
        label={`${RECREATION_SERVICE_NAME} campgrounds`}
        onChange={() => onFlip('fedcamps')}
      />
      <Item checked={flags.showRadar} label="Weather radar (live)" onChange={() => onFlip('radar')} />
      <div className="section-label">My data</div>
      <Item checked={dataVis.wpts} label="Waypoints" onChange={() => onFlip('wpts')} />
      <Item checked={dataVis.trks} label="Tracks" onChange={() => onFlip('trks')} />
      <Item checked={dataVis.rtes} label="Routes" onChange={() => onFlip('rtes')} />
      <div className="section-label">Drone</div>
      <Item checked={flags.showAirspace} label="FAA airspace (LAANC ceilings)" onChange={() => onFlip('airspace')} />
      <Item checked={flags.showRestrict} label="Restricted airspace & TFRs" onChange={() => onFlip('restrict')} />
      <div className="overlay-hint">
        Right-click the map anywhere for weather & drone flight conditions · zoom in for detail · live layers load for
        the current view
      </div>
    </div>
  );
}
