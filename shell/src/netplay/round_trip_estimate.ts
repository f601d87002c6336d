// Round-trip time and jitter of one player's link, smoothed as TCP does
// (RFC 6298: srtt gains 1/8 of each error, the deviation 1/4), and the input
// delay that hides the links: an input crosses two links on its way through the
// relay (its sender's and its receiver's), so the delay covers half of both
// round trips plus their jitter, and a peer's input usually arrives before the
// frame that needs it.

export const MIN_INPUT_DELAY_FRAMES = 1;
export const MAX_INPUT_DELAY_FRAMES = 8;

export class RoundTripEstimate {
  private smoothed: number | null = null;
  private deviation = 0;
  private count = 0;

  add(sampleMs: number): void {
    if (!Number.isFinite(sampleMs) || sampleMs < 0) return;
    this.count += 1;
    if (this.smoothed === null) {
      this.smoothed = sampleMs;
      this.deviation = sampleMs / 2;
      return;
    }
    this.deviation += (Math.abs(this.smoothed - sampleMs) - this.deviation) / 4;
    this.smoothed += (sampleMs - this.smoothed) / 8;
  }

  get samples(): number {
    return this.count;
  }

  /** Smoothed round trip in ms, or null before the first sample. */
  get roundTripMs(): number | null {
    return this.smoothed;
  }

  /** Mean deviation of the round trip in ms, or null before the first sample. */
  get jitterMs(): number | null {
    return this.smoothed === null ? null : this.deviation;
  }
}

/**
 * Frames of input delay for the slowest path between two players (the two
 * slowest links, each counted one way with its jitter), between 1 and 8; with
 * a margin, as if that path were that many ms slower.
 */
export function proposeInputDelay(links: Array<{ roundTripMs: number | null; jitterMs: number | null }>, frameMs: number, marginMs = 0): number {
  let slowest = 0;
  let secondSlowest = 0;
  for (const link of links) {
    if (link.roundTripMs === null) continue;
    const oneWay = link.roundTripMs / 2 + (link.jitterMs ?? 0);
    if (oneWay > slowest) [slowest, secondSlowest] = [oneWay, slowest];
    else if (oneWay > secondSlowest) secondSlowest = oneWay;
  }
  const frames = Math.ceil((slowest + secondSlowest + marginMs) / frameMs);
  return Math.min(MAX_INPUT_DELAY_FRAMES, Math.max(MIN_INPUT_DELAY_FRAMES, frames));
}
