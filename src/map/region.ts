import type { Bounds } from '../types';

/** The rectangle between two corners: smaller longitude and latitude first. */
export function normaliseRegion(a: { lng: number; lat: number }, b: { lng: number; lat: number }): Bounds {
  return [
    [Math.min(a.lng, b.lng), Math.min(a.lat, b.lat)],
    [Math.max(a.lng, b.lng), Math.max(a.lat, b.lat)],
  ];
}

/** One polygon feature with one closed ring: west-south, east-south, east-north, west-north, west-south. */
export function regionPolygon([[west, south], [east, north]]: Bounds) {
  return {
    type: 'Feature' as const,
    properties: {},
    geometry: {
      type: 'Polygon' as const,
      coordinates: [
        [
          [west, south],
          [east, south],
          [east, north],
          [west, north],
          [west, south],
        ],
      ],
    },
  };
}
