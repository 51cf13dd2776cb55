// Parses one large answer off the page's thread, from the bytes the page
// fetched, and hands it back in slices (see answer-slices.ts).
import { sliceAnswer, type SliceMessage } from './answer-slices';

export type WorkerReply = SliceMessage | ['fail', string];

const reply = (m: WorkerReply) => (self as unknown as Worker).postMessage(m);

self.onmessage = (e: MessageEvent<ArrayBuffer>) => {
  let value: unknown;
  try {
    value = JSON.parse(new TextDecoder().decode(e.data));
  } catch (err) {
    reply(['fail', err instanceof Error ? err.message : String(err)]);
    return;
  }
  sliceAnswer(value, reply);
};
