// CPU time of the web shell's frame path, side by side: raw frame stream
// bytes in socket-sized chunks -> RawFrameParser -> one page message per page.
// Compares two builds of the shell (for example main's and a branch's) in one
// run; figures only.
//
// Usage: node frame_path_bench.mjs SHELL_DIR_A SHELL_DIR_B [width height pages frames]
import path from 'node:path';

const [dirA, dirB, w = '640', h = '480', pagesArg = '2', framesArg = '600'] = process.argv.slice(2);
const width = Number(w);
const height = Number(h);
const pages = Number(pagesArg);
const frames = Number(framesArg);

function message(index) {
  const pixels = Buffer.alloc(width * height * 4, index & 0xff);
  const session = Buffer.from('session-1');
  const label = Buffer.from('rgba8888', 'latin1');
  const header = Buffer.alloc(36);
  header.write('LKRF', 0, 'latin1');
  header.writeUInt16BE(1, 4);
  header.writeUInt16BE(36, 6);
  header.writeBigUInt64BE(BigInt(index), 8);
  header.writeUInt32BE(width, 16);
  header.writeUInt32BE(height, 20);
  header.writeUInt32BE(width * 4, 24);
  header.writeUInt16BE(session.length, 28);
  header.writeUInt16BE(label.length, 30);
  header.writeUInt32BE(pixels.length, 32);
  return Buffer.concat([header, session, label, pixels]);
}

// The stream as a socket delivers it: 64 KiB chunks, fresh buffers.
const chunks = [];
for (let i = 0; i < 8; i++) {
  const bytes = message(i);
  for (let at = 0; at < bytes.length; at += 65536) chunks.push(Buffer.from(bytes.subarray(at, at + 65536)));
}

async function load(dir) {
  const client = await import(path.join(dir, 'dist/src/client/raw_frame_stream_client.js'));
  const messages = await import(path.join(dir, 'dist/src/web/frame_message.js'));
  return { client, messages };
}

// One pass over `frames` frames; returns CPU milliseconds per frame.
function run({ client, messages }) {
  const headroom = messages.frameMessageFor ? messages.FRAME_MESSAGE_HEADER_BYTES : 0;
  const parser = new client.RawFrameParser(headroom);
  let sent = 0;
  let bytes = 0;
  const start = process.cpuUsage();
  while (sent < frames) {
    for (const chunk of chunks) {
      for (const frame of parser.push(chunk)) {
        if (messages.frameMessageFor) {
          const shared = messages.frameMessageFor(frame);
          for (let p = 0; p < pages; p++) bytes += shared.length;
        } else {
          for (let p = 0; p < pages; p++) bytes += messages.encodeFrameMessage(frame).length;
        }
        sent++;
      }
    }
  }
  const used = process.cpuUsage(start);
  if (bytes === 0) throw new Error('nothing was sent');
  return (used.user + used.system) / 1000 / sent;
}

const a = await load(dirA);
const b = await load(dirB);
const results = { a: [], b: [] };
for (let round = 0; round < 5; round++) {
  results.a.push(run(a));
  results.b.push(run(b));
}
const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];
console.log(`${width}x${height}, ${pages} pages, ${frames} frames a round, median of 5 rounds, CPU ms per frame:`);
console.log(`  A ${median(results.a).toFixed(3)}  B ${median(results.b).toFixed(3)}  B/A ${(median(results.b) / median(results.a)).toFixed(2)}`);
