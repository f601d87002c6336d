// The runner plays sound through ALSA, and ALSA prints its own errors on the
// runner's stderr. On a computer without a sound card that is a chain of
// eight lines at every game start, from "cannot find card '0'" to "Unknown
// PCM default", after which the runner plays on without sound. The chain
// says one thing, that this computer has no sound device, so the shell keeps
// it off the terminal and says that instead, once and in plain words (and the
// page says it too). Any other ALSA line is passed on as it is, and with the
// runner's debug logs on every line is.

// ALSA's error lines: "ALSA lib FILE:LINE:(FUNCTION) MESSAGE".
const ALSA_LINE = /^ALSA lib [^:]+:\d+:\(([A-Za-z0-9_]+)\) (.*)$/;
// The functions that report the evaluation of the default device's
// configuration, which fails along with them when there is no card.
const CONFIGURATION_CHAIN = /^(parse_card|_snd_config_evaluate|snd_config_expand|snd_func_[a-z_]+|snd_pcm_open_noupdate)$/;
// The runner's own words for it, with debug logs on.
const RUNNER_NO_DEVICE = 'No desktop audio output device found';

export class AlsaNoiseFilter {
  private missing = false;

  constructor(private readonly passEverything = false) {}

  /** Whether a line seen so far said that the default sound device cannot be opened. */
  get noDevice(): boolean {
    return this.missing;
  }

  /** Whether `line` of the runner's stderr should reach the terminal; notes a missing sound device. */
  accept(line: string): boolean {
    if (line.includes(RUNNER_NO_DEVICE)) {
      this.missing = true;
      return true;
    }
    const alsa = ALSA_LINE.exec(line);
    if (alsa === null) return true;
    const [, origin, message] = alsa;
    if (origin === 'snd_pcm_open_noupdate' && message!.startsWith('Unknown PCM')) this.missing = true;
    return this.passEverything || !CONFIGURATION_CHAIN.test(origin!);
  }
}
