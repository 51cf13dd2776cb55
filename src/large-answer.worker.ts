// Reads one large answer off the page's thread: fetches and parses it here,
// then hands it over in slices (see answer-slices.ts).
import { sliceAnswer, type SliceMessage } from './answer-slices';

export type WorkerReply = SliceMessage | ['fail', string];

const reply = (m: WorkerReply) => (self as unknown as Worker).postMessage(m);

self.onmessage = async (e: MessageEvent<string>) => {
  let value: unknown;
  try {
    value = await (await fetch(e.data)).json();
  } catch (err) {
    reply(['fail', err instanceof Error ? err.message : String(err)]);
    return;
  }
  sliceAnswer(value, reply);
};
