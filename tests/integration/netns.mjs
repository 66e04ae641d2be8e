// A private network namespace joined to this one by a veth pair, so that a
// daemon started with --lan listens on all interfaces of the namespace only,
// and clients in this namespace reach it as a non-loopback peer. Needs root.
import { spawnSync } from 'node:child_process';
import { BIN, spawnDaemon } from './harness.mjs';

let counter = 0;

// Returns null (with the reason in `why`) where namespaces cannot be made.
export function makeNetns() {
  counter += 1;
  const ns = `vrc${process.pid % 100000}n${counter}`;
  const sub = 200 + ((process.pid + counter * 4) % 50);
  const hostIp = `10.${sub}.${counter % 250}.1`;
  const nsIp = `10.${sub}.${counter % 250}.2`;
  const sh = (cmd) => spawnSync('sh', ['-c', cmd], { encoding: 'utf8' });
  if (spawnSync('ip', ['-V']).error?.code === 'ENOENT') {
    throw new Error('missing program: ip (scripts/setup.sh installs iproute2)');
  }
  const setup = sh([
    `ip netns add ${ns}`,
    `ip link add ${ns}a type veth peer name ${ns}b`,
    `ip link set ${ns}b netns ${ns}`,
    `ip addr add ${hostIp}/30 dev ${ns}a`, `ip link set ${ns}a up`,
    `ip netns exec ${ns} ip addr add ${nsIp}/30 dev ${ns}b`,
    `ip netns exec ${ns} ip link set ${ns}b up`,
    `ip netns exec ${ns} ip link set lo up`,
  ].join(' && '));
  const cleanup = () => sh(`ip link del ${ns}a 2>/dev/null; ip netns del ${ns} 2>/dev/null`);
  if (setup.status !== 0) {
    cleanup();
    return { why: setup.stderr.trim() || 'ip netns failed' };
  }
  return {
    ns, hostIp, nsIp, cleanup,
    // curl run inside the namespace; returns the HTTP status as text.
    curlInside(method, url, extra = []) {
      const r = spawnSync('ip', ['netns', 'exec', ns, 'curl', '-sS', '-o', '/dev/null', '-w', '%{http_code}',
        '-X', method, ...extra, url], { encoding: 'utf8', timeout: 10000 });
      return r.stdout;
    },
  };
}

// Starts `vorda-rc start` inside the namespace on a port it binds itself and
// waits until it answers on the namespace's own loopback address. The
// handle's `port` is the bound port.
export async function startDaemonInNetns(ctx, net, args = []) {
  return spawnDaemon(['ip', 'netns', 'exec', net.ns, BIN, 'start', '--port', '0', ...args], {
    env: ctx.env,
    what: `daemon in ${net.ns}`,
    ready: (port) => net.curlInside('GET', `http://127.0.0.1:${port}/vorda.css`) === '200',
  });
}
