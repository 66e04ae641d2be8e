// Raw HTTP for the daemon tests: requests whose Host, framing or timing a
// normal client would not let us choose.
import net from 'node:net';

// Sends `text` as is and resolves with the raw answer once the server closes
// the connection (or `timeout` ms pass, which rejects).
export function rawRequest(port, text, { timeout = 10000, host = '127.0.0.1', localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host, localAddress });
    const chunks = [];
    const timer = setTimeout(() => { socket.destroy(); reject(new Error(`no answer within ${timeout} ms`)); }, timeout);
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', (e) => { clearTimeout(timer); reject(e); });
    socket.on('close', () => { clearTimeout(timer); resolve(parseResponse(Buffer.concat(chunks).toString('latin1'))); });
    socket.write(text);
  });
}

// Parses one HTTP/1.1 answer: { status, headers (lower-case keys), body, raw }.
export function parseResponse(raw) {
  const end = raw.indexOf('\r\n\r\n');
  const head = end < 0 ? raw : raw.slice(0, end);
  const body = end < 0 ? '' : raw.slice(end + 4);
  const [statusLine, ...lines] = head.split('\r\n');
  const headers = {};
  for (const line of lines) {
    const i = line.indexOf(':');
    if (i > 0) headers[line.slice(0, i).toLowerCase()] = line.slice(i + 1).trim();
  }
  const status = Number((statusLine || '').split(' ')[1]) || 0;
  let json;
  try { json = JSON.parse(body); } catch { json = undefined; }
  return { status, headers, body, json, raw };
}

// One request with the given method, target, headers (array of [name, value]
// in order, so Host may be absent or empty) and body; Connection: close.
export function request(port, { method = 'GET', target = '/', headers = [], body, host = '127.0.0.1', localAddress, timeout } = {}) {
  const lines = [`${method} ${target} HTTP/1.1`];
  for (const [k, v] of headers) lines.push(`${k}: ${v}`);
  if (body !== undefined) lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
  lines.push('Connection: close');
  return rawRequest(port, lines.join('\r\n') + '\r\n\r\n' + (body ?? ''), { host, localAddress, timeout });
}

// Opens a connection and leaves it idle (or with a partial request written).
export function openIdle(port, partial = '') {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host: '127.0.0.1' }, () => {
      if (partial) socket.write(partial);
      resolve(socket);
    });
    socket.on('error', reject);
  });
}

// A kept-alive connection that has already been answered once.
export function openKeptAlive(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ port, host: '127.0.0.1' }, () => {
      socket.write(`GET /icon.svg HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    });
    let seen = '';
    const onData = (d) => {
      seen += d.toString('latin1');
      const end = seen.indexOf('\r\n\r\n');
      if (end < 0) return;
      const length = Number(/content-length: *(\d+)/i.exec(seen)?.[1] ?? 0);
      if (seen.length >= end + 4 + length) {
        socket.off('data', onData);
        resolve(socket);
      }
    };
    socket.on('data', onData);
    socket.on('error', reject);
  });
}
