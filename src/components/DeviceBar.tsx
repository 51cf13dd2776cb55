import type { Dataset, GarminDevice, StatusKind } from '../types';

export interface DeviceBarProps {
  devices: GarminDevice[];
  /** Every dataset, the two collections and hidden ones included. */
  datasets: Dataset[];
  /** A device's root, or empty text for none. */
  selectedDevice: string;
  /** A dataset's id, or empty text for none. */
  selectedDataset: string;
  status: string;
  statusKind: StatusKind;
  busy: boolean;
  onSelectDevice: (root: string) => void;
  onSelectDataset: (id: string) => void;
  onDetect: () => void;
  onDeploy: () => void;
  onInstallMap: () => void;
  onToggleBuild: () => void;
}

/** The main area's footer: device and dataset choices, device actions, the status line. */
export default function DeviceBar(props: DeviceBarProps) {
  const { devices, datasets, selectedDevice, selectedDataset, status, statusKind, busy } = props;
  return (
    <footer className="device-bar">
      <button type="button" className="btn" disabled={busy} onClick={props.onDetect}>
        Detect Garmin devices
      </button>
      <select
        aria-label="Device"
        value={selectedDevice}
        disabled={devices.length === 0}
        onChange={(e) => props.onSelectDevice(e.target.value)}
      >
        <option value="">{devices.length === 0 ? 'No device detected' : 'Select device…'}</option>
        {devices.map((d) => (
          <option key={d.root} value={d.root}>
            {d.name} ({d.root})
          </option>
        ))}
      </select>
      <select
        aria-label="Dataset to deploy"
        value={selectedDataset}
        disabled={datasets.length === 0}
        onChange={(e) => props.onSelectDataset(e.target.value)}
      >
        <option value="">{datasets.length === 0 ? 'Nothing to deploy' : 'Select dataset…'}</option>
        {datasets.map((d) => (
          <option key={d.id} value={d.id}>
            {d.data.source}
          </option>
        ))}
      </select>
      <button
        type="button"
        className="btn btn-primary"
        title="Exports in Garmin-compatible GPX format to the device's Garmin/GPX folder"
        disabled={!selectedDevice || !selectedDataset || busy}
        onClick={props.onDeploy}
      >
        Deploy to device
      </button>
      <button
        type="button"
        className="btn"
        title="Copy a .img (vector map) or .kmz (Custom Map) onto the device"
        disabled={!selectedDevice || busy}
        onClick={props.onInstallMap}
      >
        Install map…
      </button>
      <button
        type="button"
        className="btn"
        title="Build a custom Garmin IMG map from OpenStreetMap data"
        onClick={props.onToggleBuild}
      >
        Build IMG…
      </button>
      <span className={`status-text status-${statusKind}`} title={status}>
        {status}
      </span>
    </footer>
  );
}
