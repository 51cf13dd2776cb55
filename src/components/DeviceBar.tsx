import type { StatusKind } from '../types';

export interface DeviceBarProps {
  status: string;
  statusKind: StatusKind;
}

/** The main area's footer; the status line sits at its right end. */
export default function DeviceBar({ status, statusKind }: DeviceBarProps) {
  return (
    <footer className="device-bar">
      <span className={`status-text status-${statusKind}`} title={status}>
        {status}
      </span>
    </footer>
  );
}
