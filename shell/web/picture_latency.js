// Input-to-picture time as the player gets it, measured in the page: from an
// input (a key or a gamepad button going down or up) to the first drawn frame
// whose picture changed where it had been still.
//
// Games animate on their own (a frame counter, water, a clock), so "the
// picture changed" alone would answer every input at the next frame. Each
// drawn frame is cut into a grid of tiles with a cheap hash of sampled pixels
// per tile. A tile animates by itself, and answers no input for STILL_MS,
// when it changes on BUSY_FRAMES drawn frames in a row (a quick tap changes a
// part twice at most), or while no input waits (unless just after an answer: what follows an answer
// is the game going on with it). A change in any other tile answers the input
// that waits. Changes while an input waits do not mark a tile otherwise, or
// a part that only ever changes in answer to inputs would stay excluded for
// as long as the player keeps pressing. An input left unanswered for
// GIVE_UP_MS (a button the game ignores, a paused game) is dropped.
//
// Per frame this costs about 4000 sampled pixels, whatever the frame's size.
'use strict';

(() => {
  const GRID = 8;
  const SAMPLES = 4096;
  const STILL_MS = 10_000;
  const BUSY_FRAMES = 3;
  const FOLLOW_MS = 250;
  const GIVE_UP_MS = 1000;

  class PictureLatency {
    constructor(keep = 20) {
      this.keep = keep;
      // The newest answers, oldest first: { ms, frames }.
      this.samples = [];
      this.pending = null;
      this.width = 0;
      this.height = 0;
      this.hashes = new Int32Array(GRID * GRID);
      this.next = new Int32Array(GRID * GRID);
      this.animatedAt = new Float64Array(GRID * GRID).fill(-Infinity);
      // The drawn frame (this timer's count) at which each tile last changed,
      // and on how many drawn frames in a row it has changed.
      this.changedAt = new Float64Array(GRID * GRID).fill(-Infinity);
      this.changeRun = new Uint32Array(GRID * GRID);
      this.drawn = 0;
      this.answeredAt = -Infinity;
      this.lastFrameIndex = -1;
    }

    /** An input at `now` (performance.now()); the first one waiting is the one timed. */
    input(now) {
      if (this.pending !== null && now - this.pending.at <= GIVE_UP_MS) return;
      this.pending = { at: now, frameIndex: this.lastFrameIndex };
    }

    /**
     * A frame was drawn at `now`: `pixels` holds its width x height RGBA
     * pixels (one 32-bit word each), `frameIndex` the runner's frame number.
     * Says whether it answered the input waiting.
     */
    frame(pixels, width, height, now, frameIndex) {
      const pending = this.pending !== null && now - this.pending.at <= GIVE_UP_MS ? this.pending : null;
      this.drawn++;
      if (pending === null) this.pending = null;
      if (width !== this.width || height !== this.height) {
        // A new picture size: nothing before it says what is still.
        this.width = width;
        this.height = height;
        this.animatedAt.fill(-Infinity);
        this.changedAt.fill(-Infinity);
        this.hash(pixels, width, height, this.hashes);
        this.pending = null;
        this.lastFrameIndex = frameIndex;
        return false;
      }
      this.hash(pixels, width, height, this.next);
      let answered = false;
      for (let tile = 0; tile < this.next.length; tile++) {
        if (this.next[tile] === this.hashes[tile]) continue;
        this.changeRun[tile] = this.changedAt[tile] === this.drawn - 1 ? this.changeRun[tile] + 1 : 1;
        this.changedAt[tile] = this.drawn;
        const busy = this.changeRun[tile] >= BUSY_FRAMES;
        if (busy || (pending === null && now - this.answeredAt > FOLLOW_MS)) this.animatedAt[tile] = now;
        else if (pending !== null && now - this.animatedAt[tile] > STILL_MS) answered = true;
      }
      [this.hashes, this.next] = [this.next, this.hashes];
      if (answered) {
        this.samples.push({ ms: now - pending.at, frames: pending.frameIndex < 0 ? null : frameIndex - pending.frameIndex });
        if (this.samples.length > this.keep) this.samples.shift();
        this.pending = null;
        this.answeredAt = now;
      }
      this.lastFrameIndex = frameIndex;
      return answered;
    }

    /** Forgets the answers so far (what is measured changed). */
    reset() {
      this.samples = [];
      this.pending = null;
    }

    /** The median of the answers kept, in ms and in game frames; null before the first. */
    summary() {
      if (this.samples.length === 0) return null;
      const frames = this.samples.map((s) => s.frames).filter((f) => f !== null);
      return {
        count: this.samples.length,
        p50Ms: median(this.samples.map((s) => s.ms)),
        p50Frames: frames.length === 0 ? null : median(frames),
      };
    }

    // One FNV-style hash per tile over a lattice of about SAMPLES pixels.
    hash(pixels, width, height, into) {
      into.fill(0x811c9dc5 | 0);
      const step = Math.max(1, Math.ceil(Math.sqrt((width * height) / SAMPLES)));
      for (let y = step >> 1; y < height; y += step) {
        const row = ((y * GRID / height) | 0) * GRID;
        const base = y * width;
        for (let x = step >> 1; x < width; x += step) {
          const tile = row + ((x * GRID / width) | 0);
          into[tile] = Math.imul(into[tile] ^ pixels[base + x], 16777619);
        }
      }
    }
  }

  function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }

  globalThis.PictureLatency = PictureLatency;
})();
