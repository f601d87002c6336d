import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { allowedHosts, isLoopbackAddress, newAccessToken, refusal, tokenMatches } from '../../src/web/security.js';

describe('access checks', () => {
  const token = 'a-token-of-this-start';
  const check = { token, hosts: allowedHosts('127.0.0.1', 8737) };
  const cases: Array<{ what: string; host?: string; origin?: string; token?: unknown; refused?: RegExp }> = [
    { what: 'the page itself', host: '127.0.0.1:8737', token },
    { what: 'the page by name', host: 'localhost:8737', origin: 'http://localhost:8737', token },
    { what: 'a WebSocket from the page', host: '127.0.0.1:8737', origin: 'http://127.0.0.1:8737', token },
    { what: 'no token', host: '127.0.0.1:8737', refused: /token/ },
    { what: 'a wrong token', host: '127.0.0.1:8737', token: 'a-token-of-this-starT', refused: /token/ },
    { what: 'a prefix of the token', host: '127.0.0.1:8737', token: 'a-token', refused: /token/ },
    { what: 'the token with a space', host: '127.0.0.1:8737', token: `${token} `, refused: /token/ },
    { what: 'another web page', host: '127.0.0.1:8737', origin: 'http://evil.example', token, refused: /origin/ },
    { what: 'a page on another local port', host: '127.0.0.1:8737', origin: 'http://127.0.0.1:9000', token, refused: /origin/ },
    { what: 'an https origin', host: '127.0.0.1:8737', origin: 'https://127.0.0.1:8737', token, refused: /origin/ },
    { what: 'the literal null origin', host: '127.0.0.1:8737', origin: 'null', token, refused: /origin/ },
    { what: 'a rebound foreign name', host: 'evil.example:8737', origin: 'http://evil.example:8737', token, refused: /host/ },
    { what: 'another port in Host', host: '127.0.0.1:80', token, refused: /host/ },
    { what: 'no Host header', token, refused: /host/ },
  ];
  for (const c of cases) {
    test(c.refused ? `refuses ${c.what}` : `admits ${c.what}`, () => {
      const why = refusal(check, { host: c.host, origin: c.origin, token: c.token });
      if (c.refused === undefined) assert.equal(why, undefined);
      else assert.match(why ?? '', c.refused);
    });
  }

  test('listening everywhere accepts any Host but still wants a matching Origin and the token', () => {
    const open = { token, hosts: undefined };
    assert.equal(refusal(open, { host: '192.168.1.5:8737', origin: 'http://192.168.1.5:8737', token }), undefined);
    assert.match(refusal(open, { host: '192.168.1.5:8737', origin: 'http://evil.example', token }) ?? '', /origin/);
    assert.match(refusal(open, { host: '192.168.1.5:8737', token: 'x' }) ?? '', /token/);
  });

  test('a listen address that is not loopback is an allowed Host as well', () => {
    assert.ok(allowedHosts('192.168.1.5', 80).has('192.168.1.5:80'));
    assert.ok(allowedHosts('fd00::1', 80).has('[fd00::1]:80'));
    assert.ok(!allowedHosts('127.0.0.1', 80).has('192.168.1.5:80'));
  });
});

describe('tokens and addresses', () => {
  test('each start gets a different, URL-safe token of enough entropy', () => {
    const a = newAccessToken();
    const b = newAccessToken();
    assert.notEqual(a, b);
    assert.match(a, /^[A-Za-z0-9_-]{32,}$/);
    assert.ok(tokenMatches(a, a));
    assert.ok(!tokenMatches(a, b));
    assert.ok(!tokenMatches(a, undefined));
  });

  const addresses: Array<[string, boolean]> = [
    ['127.0.0.1', true], ['127.1.2.3', true], ['::1', true], ['[::1]', true], ['localhost', true],
    ['::ffff:127.0.0.1', true], ['0.0.0.0', false], ['::', false], ['192.168.1.5', false], ['128.0.0.1', false],
  ];
  for (const [address, loopback] of addresses) {
    test(`${address} is ${loopback ? '' : 'not '}loopback`, () => assert.equal(isLoopbackAddress(address), loopback));
  }
});
