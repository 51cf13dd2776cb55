import { plural } from '../common/text';
import type { Waypoint } from '../types';

export interface RouteEditorProps {
  name: string;
  points: Waypoint[];
  isNew: boolean;
  onNameChange: (name: string) => void;
  onDeletePoint: (index: number) => void;
  onSave: () => void;
  onDelete: () => void;
  onCancel: () => void;
}

export default function RouteEditor(props: RouteEditorProps) {
  const { name, points, isNew } = props;
  const n = points.length;
  // Escape is App's: it cancels the drawing wherever it is pressed, once nothing over it is open.
  return (
    <div className="route-editor">
      <strong>{isNew ? 'New route' : 'Edit route'}</strong>
      <input
        className="route-name"
        autoFocus
        placeholder="Route name"
        value={name}
        onChange={(e) => props.onNameChange(e.target.value)}
      />
      <div className="route-hint">Click the map to add points · drag a point to move it.</div>
      <div className="route-points">
        {n === 0 ? (
          <div className="route-empty">No points yet — click the map.</div>
        ) : (
          points.map((p, i) => (
            <div className="route-point" key={i}>
              <span className="route-point-num">{i + 1}</span>
              <span className="route-point-coords">
                {p.lat.toFixed(5)}, {p.lon.toFixed(5)}
              </span>
              <button type="button" className="btn-icon" title="Remove point" onClick={() => props.onDeletePoint(i)}>
                ×
              </button>
            </div>
          ))
        )}
      </div>
      <div className="route-count">
        {n} point{plural(n)}
        {n < 2 ? ' · need at least 2 to save' : ''}
      </div>
      <div className="pin-actions">
        {!isNew && (
          <button type="button" className="btn btn-danger" onClick={props.onDelete}>
            Delete
          </button>
        )}
        <span style={{ flex: 1 }} />
        <button type="button" className="btn" onClick={props.onCancel}>
          Cancel
        </button>
        <button type="button" className="btn btn-primary" disabled={n < 2} onClick={props.onSave}>
          Save
        </button>
      </div>
    </div>
  );
}
