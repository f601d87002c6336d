// Answers a WebSocket upgrade request that is not let through, on the raw
// socket the HTTP server handed over, and closes that socket once the answer
// is out. The caller has given the socket an error handler already (the
// client may have reset it before this is written).
import type { Duplex } from 'node:stream';
import { STATUS_CODES } from 'node:http';

export function refuseUpgrade(socket: Duplex, status: 400 | 403 | 404 | 503): void {
  socket.once('finish', () => socket.destroy());
  socket.end(`HTTP/1.1 ${status} ${STATUS_CODES[status]}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}
