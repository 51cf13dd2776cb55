import { useCallback, useState } from 'react';
import type { Bounds, BuildTools } from './types';

const LOG_KEEP = 20;

/** The build panel's state. */
export function useBuild() {
  const [buildOpen, setBuildOpen] = useState(false);
  const [tools, setTools] = useState<BuildTools | null>(null);
  const [selectMode, setSelectMode] = useState(false);
  const [region, setRegion] = useState<Bounds | null>(null);
  const [mapName, setMapName] = useState('My Region');
  const [building, setBuilding] = useState(false);
  const [buildLog, setBuildLog] = useState<string[]>([]);
  const [builtImg, setBuiltImg] = useState<string | null>(null);

  /** A "build-log" line from the native side; the log keeps its last 20 lines. */
  const appendLogEvent = useCallback((line: unknown) => {
    setBuildLog((log) => [...log, String(line)].slice(-LOG_KEEP));
  }, []);

  return {
    buildOpen,
    setBuildOpen,
    tools,
    setTools,
    selectMode,
    setSelectMode,
    region,
    setRegion,
    mapName,
    setMapName,
    building,
    setBuilding,
    buildLog,
    setBuildLog,
    builtImg,
    setBuiltImg,
    appendLogEvent,
  };
}
