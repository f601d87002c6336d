import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { LineSplitter } from '../../src/client/line_splitter.js';

function splitAll(chunks: Buffer[]): { lines: string[]; rest: string | undefined } {
  const splitter = new LineSplitter();
  const lines = chunks.flatMap((chunk) => splitter.push(chunk));
  return { lines, rest: splitter.finish() };
}

// Streams with the lines they hold; every one is also cut at every byte.
const STREAMS: Array<{ name: string; text: string; lines: string[]; rest?: string }> = [
  { name: 'plain lines', text: '{"a":1}\n{"b":2}\n', lines: ['{"a":1}', '{"b":2}'] },
  { name: 'two- three- and four-byte characters', text: '{"t":"é€😀"}\n{"t":"ß"}\n', lines: ['{"t":"é€😀"}', '{"t":"ß"}'] },
  { name: 'carriage returns before line feeds', text: 'one\r\ntwo\r\n', lines: ['one', 'two'] },
  { name: 'empty lines are kept as empty', text: '\n\nx\n', lines: ['', '', 'x'] },
  { name: 'a cut-off last line', text: 'whole\npart', lines: ['whole'], rest: 'part' },
];

describe('LineSplitter', () => {
  test('the same lines whatever the chunks', () => {
    for (const stream of STREAMS) {
      const bytes = Buffer.from(stream.text, 'utf8');
      const oneByOne = splitAll([...bytes].map((b) => Buffer.from([b])));
      assert.deepEqual(oneByOne.lines, stream.lines, `${stream.name}, byte by byte`);
      assert.equal(oneByOne.rest, stream.rest, `${stream.name}, byte by byte`);
      for (let cut = 0; cut <= bytes.length; cut++) {
        const two = splitAll([bytes.subarray(0, cut), bytes.subarray(cut)]);
        assert.deepEqual(two.lines, stream.lines, `${stream.name}, cut at ${cut}`);
        assert.equal(two.rest, stream.rest, `${stream.name}, cut at ${cut}`);
      }
    }
  });

  test('a line of many megabytes in pipe-sized chunks, between short ones', () => {
    // 3-byte characters, so chunk edges fall inside characters.
    const long = `{"dataUrl":"${'€'.repeat(3 * 1024 * 1024)}"}`;
    const bytes = Buffer.from(`first\n${long}\nlast\n`, 'utf8');
    const chunks: Buffer[] = [];
    for (let at = 0; at < bytes.length; at += 65536) chunks.push(bytes.subarray(at, at + 65536));
    const { lines, rest } = splitAll(chunks);
    assert.equal(lines.length, 3);
    assert.equal(lines[0], 'first');
    assert.ok(lines[1] === long, 'the long line came out changed');
    assert.equal(lines[2], 'last');
    assert.equal(rest, undefined);
  });

  test('a chunk reused by the caller after push does not change the kept part', () => {
    const splitter = new LineSplitter();
    const chunk = Buffer.from('abc');
    splitter.push(chunk);
    chunk.fill(0x7a); // "zzz"
    assert.deepEqual(splitter.push(Buffer.from('\n')), ['abc']);
  });
});
