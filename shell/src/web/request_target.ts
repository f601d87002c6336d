// The one place where the web shell reads a request target (the path and
// query of an HTTP request line) from the network. Whatever a client sends,
// this returns either the parts the server works with or undefined, which
// the server answers with 400: nothing here throws.

export interface RequestTarget {
  /** The path as sent (still percent-encoded), e.g. "/screenshots/a%20b.png". */
  path: string;
  /** The path's segments after the leading slash, percent-decoded. */
  segments: string[];
  token: string | undefined;
}

// Longer targets are no request of the page.
const MAX_TARGET_LENGTH = 4096;

export function parseRequestTarget(target: string | undefined): RequestTarget | undefined {
  // Only the origin form ("/path?query"): the absolute form is for proxies,
  // "*" for OPTIONS, and "//host" would read as a network path.
  if (target === undefined || target.length > MAX_TARGET_LENGTH || !target.startsWith('/') || target.startsWith('//')) {
    return undefined;
  }
  const query = target.indexOf('?');
  const path = query === -1 ? target : target.slice(0, query);
  const segments: string[] = [];
  for (const raw of path.slice(1).split('/')) {
    const decoded = decodeSegment(raw);
    if (decoded === undefined) return undefined;
    segments.push(decoded);
  }
  // URLSearchParams reads any text; a broken escape becomes U+FFFD, which no
  // token contains.
  const token = query === -1 ? undefined : (new URLSearchParams(target.slice(query + 1)).get('token') ?? undefined);
  return { path, segments, token };
}

function decodeSegment(raw: string): string | undefined {
  try {
    return decodeURIComponent(raw);
  } catch {
    return undefined;
  }
}
