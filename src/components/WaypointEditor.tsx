import { useState } from 'react';
import type { Waypoint } from '../types';
import NumberField from './NumberField';

export const GARMIN_SYMBOLS = [
  'Waypoint',
  'Flag, Blue',
  'Flag, Green',
  'Flag, Red',
  'Pin, Blue',
  'Pin, Green',
  'Pin, Red',
  'Campground',
  'Trail Head',
  'Summit',
  'Parking Area',
  'Drinking Water',
  'Gas Station',
  'Lodging',
  'Restaurant',
  'Scenic Area',
  'Photo',
  'Danger Area',
  'Bridge',
  'Fishing Area',
  'Residence',
  'Car',
  'Geocache',
] as const;

export interface WaypointEditorProps {
  wpt: Waypoint;
  onChange: (patch: Partial<Waypoint>) => void;
  onSave: () => void;
  onDelete: () => void;
  onCancel: () => void;
}

/** Opened afresh for each waypoint (keyed by its id): an emptied coordinate stands for the value it had then. */
export default function WaypointEditor({ wpt, onChange, onSave, onDelete, onCancel }: WaypointEditorProps) {
  const [opened] = useState(wpt);
  const sym = wpt.sym ?? 'Waypoint';
  // A stored symbol outside the list is a choice of its own, shown first, so
  // that it reads as itself and any other, "Waypoint" too, can be chosen.
  const symbols: readonly string[] = (GARMIN_SYMBOLS as readonly string[]).includes(sym) ? GARMIN_SYMBOLS : [sym, ...GARMIN_SYMBOLS];
  return (
    <div className="pin-dialog wpt-editor">
      <strong>Edit waypoint</strong>
      <label className="wpt-field">
        <span>Name</span>
        <input
          autoFocus
          placeholder="Waypoint name"
          value={wpt.name ?? ''}
          onChange={(e) => onChange({ name: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter') onSave();
          }}
        />
      </label>
      <label className="wpt-field">
        <span>Symbol</span>
        <select className="wpt-select" value={sym} onChange={(e) => onChange({ sym: e.target.value })}>
          {symbols.map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
      </label>
      <label className="wpt-field">
        <span>Description</span>
        <textarea
          className="wpt-textarea"
          rows={2}
          placeholder="Notes (optional)"
          value={wpt.desc ?? ''}
          onChange={(e) => onChange({ desc: e.target.value })}
        />
      </label>
      <div className="wpt-row">
        <label className="wpt-field">
          <span>Latitude</span>
          <NumberField value={wpt.lat} whenEmpty={opened.lat} step="0.00001" onChange={(lat) => onChange({ lat: lat ?? opened.lat })} />
        </label>
        <label className="wpt-field">
          <span>Longitude</span>
          <NumberField value={wpt.lon} whenEmpty={opened.lon} step="0.00001" onChange={(lon) => onChange({ lon: lon ?? opened.lon })} />
        </label>
      </div>
      <label className="wpt-field">
        <span>Elevation (m)</span>
        <NumberField value={wpt.ele} whenEmpty={null} step="1" placeholder="—" onChange={(ele) => onChange({ ele })} />
      </label>
      <div className="wpt-hint">Drag the marker on the map to reposition.</div>
      <div className="pin-actions">
        <button type="button" className="btn btn-danger" onClick={onDelete}>
          Delete
        </button>
        <span style={{ flex: 1 }} />
        <button type="button" className="btn" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-primary" onClick={onSave}>
          Save
        </button>
      </div>
    </div>
  );
}
