import type { LngLat } from '../types';

export interface PinDialogProps {
  pin: LngLat;
  name: string;
  onNameChange: (name: string) => void;
  onSave: () => void;
  onCancel: () => void;
}

export default function PinDialog({ pin, name, onNameChange, onSave, onCancel }: PinDialogProps) {
  return (
    <div className="pin-dialog">
      <strong>New waypoint</strong>
      <div className="pin-coords">
        {pin.lat.toFixed(5)}, {pin.lng.toFixed(5)}
      </div>
      <input
        autoFocus
        placeholder="Waypoint name"
        value={name}
        onChange={(e) => onNameChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onSave();
        }}
      />
      <div className="pin-actions">
        <button type="button" className="btn" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-primary" onClick={onSave}>
          Save waypoint
        </button>
      </div>
    </div>
  );
}
