import assert from 'node:assert/strict';
import { test } from 'node:test';

import { TokenBucket } from '../../src/netplay/token_bucket.js';

test('a token bucket lets a burst through, then refills one token per interval, never above its capacity', () => {
  let now = 0;
  const bucket = new TokenBucket(2, 2000, () => now);
  // [ms from the start, requests made then, how many go through]
  const steps: Array<[number, number, number]> = [
    [0, 5, 2],
    [1999, 1, 0],
    [2000, 2, 1],
    [5000, 1, 1], // 1.5 tokens refilled since the last take
    [6000, 1, 1],
    [60_000, 5, 2], // a long quiet time fills it to the capacity only
  ];
  for (const [at, requests, allowed] of steps) {
    now = at;
    let through = 0;
    for (let i = 0; i < requests; i += 1) if (bucket.take()) through += 1;
    assert.equal(through, allowed, `at ${at} ms`);
  }
});
