import { useLayoutEffect, useRef } from 'react';
import { buildReady, regionLine, regionTooLarge } from '../map-build/build-region';
import type { Bounds, BuildTools } from '../types';

export interface BuildPanelProps {
  /** None before the first check answers and after a failed check. */
  tools: BuildTools | null;
  selectMode: boolean;
  region: Bounds | null;
  mapName: string;
  building: boolean;
  log: string[];
  /** The path of the last built map. */
  builtImg: string | null;
  deviceSelected: boolean;
  onToggleSelect: () => void;
  onMapName: (name: string) => void;
  onGetMkgmap: () => void;
  onBuild: () => void;
  onInstallBuilt: () => void;
  onClose: () => void;
}

function Mark({ ok, text, missing }: { ok: boolean; text: string; missing: string }) {
  return <span className={ok ? 'ok' : 'bad'}>{ok ? `✓ ${text}` : `✗ ${missing}`}</span>;
}

/** Floating over the map: builds a Garmin IMG map of a rectangle dragged on the map. */
export default function BuildPanel(props: BuildPanelProps) {
  const { tools, selectMode, region, building, log, builtImg, deviceSelected } = props;
  const regionLabel = selectMode ? 'Drag a rectangle on the map…' : region ? 'Re-select region' : 'Select region';
  // The newest line in view, as each arrives.
  const logRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = logRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [log]);
  return (
    <div className="build-panel">
      <div className="build-header">
        <strong>Build Garmin IMG</strong>
        <button type="button" className="btn-icon" title="Close" onClick={props.onClose}>
          ×
        </button>
      </div>
      <div className="build-row">
        <Mark ok={!!tools?.java} text="Java" missing="Java — apt install default-jre" />
        <Mark ok={!!tools?.mkgmap} text="mkgmap" missing="mkgmap" />
        {tools && !tools.mkgmap && (
          <button type="button" className="btn btn-small" disabled={building} onClick={props.onGetMkgmap}>
            Get mkgmap
          </button>
        )}
      </div>
      <button
        type="button"
        className={selectMode ? 'btn btn-primary' : 'btn'}
        disabled={building}
        onClick={props.onToggleSelect}
      >
        {regionLabel}
      </button>
      {region && <div className={regionTooLarge(region) ? 'build-region bad' : 'build-region'}>{regionLine(region)}</div>}
      <input
        className="build-name"
        placeholder="Map name"
        value={props.mapName}
        disabled={building}
        onChange={(e) => props.onMapName(e.target.value)}
      />
      <button
        type="button"
        className="btn btn-primary"
        disabled={!buildReady(tools, region, building)}
        onClick={props.onBuild}
      >
        {building ? 'Building…' : 'Build IMG'}
      </button>
      {log.length > 0 && (
        <div className="build-log" ref={logRef}>
          {log.map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </div>
      )}
      {builtImg && (
        <button
          type="button"
          className="btn btn-primary"
          title={deviceSelected ? '' : 'Detect and select a device first'}
          disabled={!deviceSelected || building}
          onClick={props.onInstallBuilt}
        >
          Install built map to device
        </button>
      )}
    </div>
  );
}
