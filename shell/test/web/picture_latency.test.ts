// The page's input-to-picture timer (web/picture_latency.js), run outside the
// browser on made-up pictures and clock values: a 64x32 picture whose 8x8
// tiles are 8x4 pixels each.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { runInNewContext } from 'node:vm';
import { PAGE_DIR } from '../../src/web/web_shell_server.js';

interface Summary { count: number; p50Ms: number; p50Frames: number | null }
interface PictureLatency {
  input(now: number): void;
  frame(pixels: Uint32Array, width: number, height: number, now: number, frameIndex: number): boolean;
  reset(): void;
  summary(): Summary | null;
}

function load(): new (keep?: number) => PictureLatency {
  const sandbox: Record<string, unknown> = {};
  runInNewContext(readFileSync(path.join(PAGE_DIR, 'picture_latency.js'), 'utf8'), sandbox);
  return sandbox.PictureLatency as new (keep?: number) => PictureLatency;
}

const W = 64;
const H = 32;
// A picture with the given tiles ([column, row] -> colour) painted over a grey one.
function picture(tiles: Array<[number, number, number]> = []): Uint32Array {
  const pixels = new Uint32Array(W * H).fill(0xff808080);
  for (const [column, row, colour] of tiles) {
    for (let y = row * 4; y < row * 4 + 4; y++) pixels.fill(colour, y * W + column * 8, y * W + column * 8 + 8);
  }
  return pixels;
}

// A game whose tile (0, 7) shows a counter that changes every frame; frame n is drawn at n * 16 ms.
// The summary as a plain object of this realm (the timer runs in its own).
const summary = (game: Game): Summary | null => {
  const found = game.timer.summary();
  return found === null ? null : { ...found };
};

class Game {
  frameIndex = 0;
  constructor(readonly timer: PictureLatency) {}
  get now(): number {
    return this.frameIndex * 16;
  }
  draw(tiles: Array<[number, number, number]> = [], size: [number, number] = [W, H]): boolean {
    this.frameIndex++;
    const counter: [number, number, number] = [0, 7, 0xff000000 + this.frameIndex];
    const pixels = size[0] === W ? picture([counter, ...tiles]) : new Uint32Array(size[0] * size[1]);
    return this.timer.frame(pixels, size[0], size[1], this.now, this.frameIndex);
  }
}

describe('input to picture in the page', () => {
  const PictureLatency = load();
  const RED: [number, number, number] = [3, 3, 0xff0000ff];
  const GREEN: [number, number, number] = [3, 3, 0xff00ff00];

  test('a change where the picture was still answers the input; a part that animates by itself never does', () => {
    const game = new Game(new PictureLatency());
    for (let i = 0; i < 10; i++) game.draw([RED]);
    game.timer.input(game.now + 4);
    assert.equal(game.draw([RED]), false, 'the counter moving is no answer');
    assert.equal(game.draw([RED]), false);
    // A second input while the first waits does not restart the clock.
    game.timer.input(game.now + 2);
    assert.equal(game.draw([GREEN]), true);
    assert.deepEqual(summary(game), { count: 1, p50Ms: 3 * 16 - 4, p50Frames: 3 });
    // Nothing waits now: the rectangle staying green changes nothing, and the release is timed again.
    for (let i = 0; i < 4; i++) game.draw([GREEN]);
    game.timer.input(game.now);
    assert.equal(game.draw([RED]), true);
    assert.deepEqual(summary(game), { count: 2, p50Ms: (44 + 16) / 2, p50Frames: 2 });
    // A quick tap (the part changes back two frames later) is timed too.
    game.timer.input(game.now);
    assert.equal(game.draw([GREEN]), true);
    game.timer.input(game.now);
    game.draw([GREEN]);
    assert.equal(game.draw([RED]), true);
    // A part that changes on three frames in a row animates, even while inputs wait.
    const answers = [1, 2, 3, 4, 5, 6].map((n) => {
      game.timer.input(game.now);
      return game.draw([RED, [6, 2, 0xff000000 + n]]);
    });
    assert.deepEqual(answers, [true, true, false, false, false, false]);
  });

  test('a change with no input waiting marks that part as animating, so it answers no input for a while', () => {
    const game = new Game(new PictureLatency());
    game.draw([RED]);
    game.draw([GREEN]); // changed by itself
    game.timer.input(game.now);
    assert.equal(game.draw([RED]), false);
    assert.equal(game.draw([[5, 1, 0xff00ffff], RED]), true, 'another still part answers');
    // Ten seconds later the animating part has been still long enough to count again.
    while (game.now < 10_100) game.draw([[5, 1, 0xff00ffff], RED]);
    game.timer.input(game.now);
    assert.equal(game.draw([[5, 1, 0xff00ffff], GREEN]), true);
    assert.equal(game.timer.summary()!.count, 2);
  });

  test('a part that changes only when the player presses is measured again ten seconds after a change of its own', () => {
    const game = new Game(new PictureLatency());
    for (let i = 0; i < 5; i++) game.draw([RED]);
    game.draw([GREEN]); // by itself
    let colour = GREEN;
    const answeredAt: number[] = [];
    // A press or release every 96 ms, each shown two frames later.
    while (game.now < 13_000) {
      game.timer.input(game.now);
      game.draw([colour]);
      colour = colour === GREEN ? RED : GREEN;
      if (game.draw([colour])) answeredAt.push(game.now);
      for (let i = 0; i < 4; i++) game.draw([colour]);
    }
    assert.ok(answeredAt.length > 0 && answeredAt[0]! > 10_096 && answeredAt[0]! < 10_300, `first answer at ${answeredAt[0]}`);
    assert.equal(summary(game)!.count, 20);
  });

  test('an input left unanswered for a second is dropped, and so is one waiting when the picture changes size', () => {
    const game = new Game(new PictureLatency());
    for (let i = 0; i < 5; i++) game.draw([RED]);
    game.timer.input(game.now);
    while (game.now < 1100) game.draw([RED]);
    assert.equal(game.draw([GREEN]), false);
    game.timer.input(game.now);
    assert.equal(game.draw([GREEN], [32, 32]), false);
    assert.equal(game.draw([RED], [32, 32]), false);
    assert.equal(summary(game), null);
  });

  test('the summary is the median of the newest answers only, and a reset forgets them', () => {
    const game = new Game(new PictureLatency(3));
    for (let i = 0; i < 5; i++) game.draw([RED]);
    for (const [waitFrames, colour] of [[1, GREEN], [5, RED], [2, GREEN], [3, RED]] as const) {
      game.timer.input(game.now);
      for (let i = 1; i < waitFrames; i++) game.draw([colour === GREEN ? RED : GREEN]);
      assert.equal(game.draw([colour]), true);
      for (let i = 0; i < 4; i++) game.draw([colour]);
    }
    assert.deepEqual(summary(game), { count: 3, p50Ms: 48, p50Frames: 3 });
    game.timer.reset();
    assert.equal(summary(game), null);
  });
});
