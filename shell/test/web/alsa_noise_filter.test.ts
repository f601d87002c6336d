// What the shell keeps off the terminal of the runner's stderr: the chain of
// lines ALSA prints at every game start on a computer without a sound card
// (as the runner printed it on such a machine), and nothing else.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { AlsaNoiseFilter } from '../../src/web/alsa_noise_filter.js';

const NO_CARD = [
  "ALSA lib confmisc.c:855:(parse_card) cannot find card '0'",
  'ALSA lib conf.c:5180:(_snd_config_evaluate) function snd_func_card_inum returned error: No such file or directory',
  'ALSA lib confmisc.c:422:(snd_func_concat) error evaluating strings',
  'ALSA lib conf.c:5180:(_snd_config_evaluate) function snd_func_concat returned error: No such file or directory',
  'ALSA lib confmisc.c:1334:(snd_func_refer) error evaluating name',
  'ALSA lib conf.c:5180:(_snd_config_evaluate) function snd_func_refer returned error: No such file or directory',
  'ALSA lib conf.c:5703:(snd_config_expand) Evaluate error: No such file or directory',
  'ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default',
];
const OTHERS = [
  '[lumenkite-runner] Initial AV info: fps=59.727501 sampleRate=32768.00 base=240x160 max=240x160',
  "ALSA lib pcm_dmix.c:1032:(snd_pcm_dmix_open) unable to open slave",
  'a core printing its own line',
];

describe('ALSA lines of the runner', () => {
  test('the chain of a computer without a card stays off the terminal and says there is no sound device', () => {
    const filter = new AlsaNoiseFilter();
    assert.deepEqual(NO_CARD.filter((line) => filter.accept(line)), []);
    assert.equal(filter.noDevice, true);
  });

  test('every other line goes on, and says nothing about the device', () => {
    const filter = new AlsaNoiseFilter();
    assert.deepEqual(OTHERS.filter((line) => filter.accept(line)), OTHERS);
    assert.equal(filter.noDevice, false);
  });

  test("with the runner's debug logs every line goes on, the device is still noted", () => {
    for (const lines of [NO_CARD, ['[lumenkite-runner] No desktop audio output device found; audio is muted.']]) {
      const filter = new AlsaNoiseFilter(true);
      assert.deepEqual(lines.filter((line) => filter.accept(line)), lines);
      assert.equal(filter.noDevice, true);
    }
  });
});
