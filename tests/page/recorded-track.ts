// A GPS log at one fix a second, as the tests' stand-in for a recorded track:
// points a few metres apart along a wandering line. The speed follows a way of
// travel (walking, cycling, driving), the heading turns at a rate that drifts,
// the fix stands still with a little jitter at stops (repeated positions
// included), and positions hold the 7 decimals of a GPX file.

import type { TrackPoint } from '../../src/types';

export function recordedTrack(points: number, start: { lat: number; lon: number } = { lat: 30, lon: -85 }, seed = 1): TrackPoint[] {
  let state = seed >>> 0 || 1;
  const uniform = () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state / 4294967296;
  };
  const normal = () => {
    let sum = 0;
    for (let i = 0; i < 6; i++) sum += uniform();
    return (sum - 3) * Math.SQRT2;
  };
  const metresPerDegree = 111320;
  const fixed = (degrees: number) => Math.round(degrees * 1e7) / 1e7;
  let { lat, lon } = start;
  let heading = 0.7;
  let turn = 0;
  let speed = 4;
  let stopped = 0;
  let way = 5;
  const out: TrackPoint[] = [];
  for (let i = 0; i < points; i++) {
    if (i % 2000 === 0) way = [1.4, 5, 13][Math.floor(uniform() * 3) % 3];
    let jitter = 0;
    if (stopped > 0) {
      stopped--;
      jitter = (normal() * 0.05) / metresPerDegree;
    } else {
      if (uniform() < 0.002) stopped = 20 + Math.floor(uniform() * 100);
      speed = Math.max(0.3, speed + (way - speed) * 0.05 + normal() * 0.02 * way);
      turn = turn * 0.95 + (normal() * 0.03) / Math.max(2, speed);
      heading += turn;
      lat += (speed * Math.cos(heading)) / metresPerDegree;
      lon += (speed * Math.sin(heading)) / (metresPerDegree * Math.cos((lat * Math.PI) / 180));
    }
    out.push({ lat: fixed(lat + jitter), lon: fixed(lon), ele: 50 });
  }
  return out;
}
