// The build panel: the tools check, getting mkgmap, the region, the build of
// an IMG map and its install, with the build log fed by "build-log" events.

import { useCallback, useState, type MutableRefObject } from 'react';
import { invoke } from '../bridge/bridge';
import { useLatest } from '../bridge/subscribe';
import { errorText } from '../common/text';
import type { Bounds, BuildTools } from '../types';

const LOG_KEEP = 20;

export interface BuildDeps {
  /** The selected device's root, or empty text. */
  selectedDeviceRef: MutableRefObject<string>;
}

export function useBuild({ selectedDeviceRef }: BuildDeps) {
  const [buildOpen, setBuildOpen] = useState(false);
  const [tools, setTools] = useState<BuildTools | null>(null);
  const [selectMode, setSelectMode] = useState(false);
  // Stays until another rectangle is dragged, also while the panel is hidden.
  const [region, setRegion] = useState<Bounds | null>(null);
  const [mapName, setMapName] = useState('My Region');
  const [building, setBuilding] = useState(false);
  const [buildLog, setBuildLog] = useState<string[]>([]);
  const [builtImg, setBuiltImg] = useState<string | null>(null);
  const latest = useLatest({ region, mapName, builtImg });

  /** A "build-log" line from the native side; the log keeps its last 20 lines. */
  const appendLogEvent = useCallback((line: unknown) => {
    setBuildLog((log) => [...log, String(line)].slice(-LOG_KEEP));
  }, []);

  // The page's own lines stay uncut until the next event line.
  const appendOwnLine = useCallback((line: string) => setBuildLog((log) => [...log, line]), []);

  const refreshTools = useCallback(async () => {
    try {
      setTools(await invoke<BuildTools>('check_build_tools'));
    } catch {
      setTools(null);
    }
  }, []);

  /** The device bar's "Build IMG…": shows or hides the panel; region selection stays as it is. */
  const handleOpenBuild = useCallback(() => {
    setBuildOpen((open) => !open);
    void refreshTools();
  }, [refreshTools]);

  /** The menu's "build-img": the panel stays shown when it is. */
  const showBuild = useCallback(() => {
    setBuildOpen(true);
    void refreshTools();
  }, [refreshTools]);

  const closeBuild = useCallback(() => {
    setBuildOpen(false);
    setSelectMode(false);
  }, []);

  const toggleSelect = useCallback(() => setSelectMode((on) => !on), []);

  const handleRegionSelected = useCallback((bounds: Bounds) => {
    setRegion(bounds);
    setSelectMode(false);
  }, []);

  const handleGetMkgmap = useCallback(async () => {
    setBuilding(true);
    try {
      await invoke('download_mkgmap');
      await refreshTools();
    } catch (e) {
      appendOwnLine(`mkgmap download failed: ${errorText(e)}`);
    } finally {
      setBuilding(false);
    }
  }, [refreshTools, appendOwnLine]);

  const handleBuild = useCallback(async () => {
    const { region: box, mapName: name } = latest.current;
    if (!box) return;
    setBuilding(true);
    setBuiltImg(null);
    setBuildLog([]);
    try {
      const [[west, south], [east, north]] = box;
      // The name goes as typed, empty too: the build side makes a safe file name of it.
      setBuiltImg(await invoke<string>('build_img', { bbox: { west, south, east, north }, name }));
    } catch (e) {
      appendOwnLine(`Build failed: ${errorText(e)}`);
    } finally {
      setBuilding(false);
    }
  }, [latest, appendOwnLine]);

  const handleInstallBuilt = useCallback(async () => {
    const mapPath = latest.current.builtImg;
    const deviceRoot = selectedDeviceRef.current;
    if (!mapPath || !deviceRoot) return;
    setBuilding(true);
    appendOwnLine('Installing map to device…');
    try {
      const path = await invoke<string>('install_map_to_device', { deviceRoot, mapPath });
      appendOwnLine(`Installed → ${path}`);
    } catch (e) {
      appendOwnLine(`Install failed: ${errorText(e)}`);
    } finally {
      setBuilding(false);
    }
  }, [latest, selectedDeviceRef, appendOwnLine]);

  return {
    buildOpen,
    tools,
    selectMode,
    setSelectMode,
    region,
    mapName,
    setMapName,
    building,
    buildLog,
    builtImg,
    appendLogEvent,
    refreshTools,
    handleOpenBuild,
    showBuild,
    closeBuild,
    toggleSelect,
    handleRegionSelected,
    handleGetMkgmap,
    handleBuild,
    handleInstallBuilt,
  };
}
