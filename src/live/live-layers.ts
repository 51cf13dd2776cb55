// The live layers as data, and what the map view adds at load: their sources
// and layers in the layer order, their popups, cursors and the right-click report.

import maplibregl, {
  type ExpressionSpecification,
  type FilterSpecification,
  type LayerSpecification,
  type Map as MlMap,
  type MapMouseEvent,
} from 'maplibre-gl';
import { openUrl } from '../bridge/bridge';
import { RECREATION_SERVICE_NAME, RECREATION_SITE_HOST, type ServiceSettings } from '../common/settings';
import { CAMPS_SOURCE } from './camps';
import { fetchConditions } from './conditions';
import { AIRSPACE_SOURCE, RESTRICT_SOURCE } from './faa';
import { FEDCAMPS_SOURCE } from './fedcamps';
import {
  airspaceContent,
  campContent,
  conditionsContent,
  fedcampContent,
  loadingContent,
  restrictContent,
  unavailableContent,
} from './popup-content';
import { EMPTY_COLLECTION } from './viewport-loading';

// 0 when absent or not a number.
const CEILING: ExpressionSpecification = ['to-number', ['get', 'CEILING'], 0];

export const AIRSPACE_LAYERS: LayerSpecification[] = [
  {
    id: 'wm-airspace-fill',
    type: 'fill',
    source: AIRSPACE_SOURCE,
    paint: {
      'fill-color': ['step', CEILING, '#c0392b', 1, '#e67e22', 150, '#f1c40f', 250, '#27ae60'],
      'fill-opacity': 0.3,
    },
  },
  {
    id: 'wm-airspace-line',
    type: 'line',
    source: AIRSPACE_SOURCE,
    paint: { 'line-color': '#ffffff', 'line-width': 0.5, 'line-opacity': 0.4 },
  },
];

// Multi-polygons count as polygons and multi-points as points.
const POLYGONS: FilterSpecification = ['==', ['geometry-type'], 'Polygon'];
const POINTS: FilterSpecification = ['==', ['geometry-type'], 'Point'];

export const RESTRICT_LAYERS: LayerSpecification[] = [
  {
    id: 'wm-restrict-fill',
    type: 'fill',
    source: RESTRICT_SOURCE,
    filter: POLYGONS,
    paint: { 'fill-color': '#e6553a', 'fill-opacity': 0.25 },
  },
  {
    id: 'wm-restrict-line',
    type: 'line',
    source: RESTRICT_SOURCE,
    filter: POLYGONS,
    paint: { 'line-color': '#e6553a', 'line-width': 1.5, 'line-dasharray': [3, 2] },
  },
  {
    id: 'wm-restrict-pt',
    type: 'circle',
    source: RESTRICT_SOURCE,
    filter: POINTS,
    paint: {
      'circle-radius': 8,
      'circle-color': '#e6553a',
      'circle-opacity': 0.5,
      'circle-stroke-width': 2,
      'circle-stroke-color': '#e6553a',
    },
  },
];

export const CAMPS_LAYER: LayerSpecification = {
  id: 'wm-camps',
  type: 'circle',
  source: CAMPS_SOURCE,
  paint: {
    'circle-radius': 6,
    'circle-color': ['case', ['==', ['get', 'boondocking'], 'yes'], '#27ae60', '#f39c12'],
    'circle-stroke-width': 2,
    'circle-stroke-color': '#1b1d21',
  },
};

export const FEDCAMPS_LAYER: LayerSpecification = {
  id: 'wm-fedcamps',
  type: 'circle',
  source: FEDCAMPS_SOURCE,
  paint: {
    'circle-radius': 6,
    'circle-color': '#9b59b6',
    'circle-stroke-width': 2,
    'circle-stroke-color': '#ffffff',
  },
};

type Props = Record<string, unknown>;
type Content = (props: Props) => HTMLElement;

/** Opens the popup of the first feature under a click on `layer`. */
function popupOnClick(map: MlMap, layer: string, content: Content): void {
  map.on('click', layer, (e) => {
    const feature = e.features?.[0];
    if (!feature) return;
    new maplibregl.Popup({ closeButton: false })
      .setLngLat(e.lngLat)
      .setDOMContent(content((feature.properties ?? {}) as Props))
      .addTo(map);
  });
}

function pointerOnHover(map: MlMap, layer: string): void {
  map.on('mouseenter', layer, () => {
    map.getCanvas().style.cursor = 'pointer';
  });
  map.on('mouseleave', layer, () => {
    map.getCanvas().style.cursor = '';
  });
}

/** The report for a right click: a loading popup, filled in when the answers are in. */
export function showConditionsPopup(map: MlMap, e: MapMouseEvent, settings: () => ServiceSettings): void {
  const { lng, lat } = e.lngLat.wrap();
  const popup = new maplibregl.Popup({ closeButton: true, maxWidth: '320px' })
    .setLngLat(e.lngLat)
    .setDOMContent(loadingContent())
    .addTo(map);
  fetchConditions(settings(), lng, lat)
    .then((c) => conditionsContent(lat, lng, c))
    .catch(() => unavailableContent())
    .then((content) => {
      // A popup closed meanwhile stays closed.
      if (popup.isOpen()) popup.setDOMContent(content);
    });
}

function addSource(map: MlMap, id: string): void {
  map.addSource(id, { type: 'geojson', data: EMPTY_COLLECTION });
}

/**
 * Adds the live layers on top of the layers so far, lowest first (airspace,
 * restrictions, campgrounds, federal campgrounds), with their click and hover
 * handlers and the right-click report.
 */
export function addLiveLayers(map: MlMap, settings: () => ServiceSettings): void {
  addSource(map, AIRSPACE_SOURCE);
  for (const layer of AIRSPACE_LAYERS) map.addLayer(layer);
  popupOnClick(map, 'wm-airspace-fill', airspaceContent);

  addSource(map, RESTRICT_SOURCE);
  for (const layer of RESTRICT_LAYERS) map.addLayer(layer);
  popupOnClick(map, 'wm-restrict-fill', restrictContent);
  popupOnClick(map, 'wm-restrict-pt', restrictContent);

  map.on('contextmenu', (e) => showConditionsPopup(map, e, settings));

  addSource(map, CAMPS_SOURCE);
  map.addLayer(CAMPS_LAYER);
  popupOnClick(map, 'wm-camps', campContent);
  pointerOnHover(map, 'wm-camps');

  addSource(map, FEDCAMPS_SOURCE);
  map.addLayer(FEDCAMPS_LAYER);
  const reservation = {
    serviceName: RECREATION_SERVICE_NAME,
    siteHost: RECREATION_SITE_HOST,
    open: (url: string) => {
      openUrl(url).catch(() => undefined);
    },
  };
  popupOnClick(map, 'wm-fedcamps', (props) => fedcampContent(props, reservation));
  pointerOnHover(map, 'wm-fedcamps');
}
