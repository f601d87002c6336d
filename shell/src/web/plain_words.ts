// Turns a failure into one sentence a player can read: what the shell tried,
// then the runner's own message (already a full sentence) or the error's text.
export function plainWords(what: string, error: unknown): string {
  let detail: string;
  if (error instanceof Error) detail = error.message;
  else if (typeof error === 'string') detail = error;
  else detail = 'The runner gave no reason.';
  detail = detail.trim();
  const known = KNOWN.find(([pattern]) => pattern.test(detail));
  if (known !== undefined) detail = known[1](detail);
  if (detail !== '' && !/[.!?]$/.test(detail)) detail += '.';
  return `${what}: ${detail}`;
}

// Runner messages rephrased for players; the original text follows where it
// helps (it names the file or folder involved).
const KNOWN: Array<[RegExp, (message: string) => string]> = [
  [
    /^Core binary not found for ([^/]+)\//,
    (m) => `the ${/^Core binary not found for ([^/]+)\//.exec(m)![1]} core is not installed (${m})`,
  ],
  [/^No ROM session is active\.$/, () => 'no game is running.'],
  [/No such file or directory/, (m) => `a file is missing (${m})`],
];
