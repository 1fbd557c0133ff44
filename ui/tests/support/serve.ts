// A loopback file server for the built UI that answers paths the way the host's asset table does:
// the path itself, then with ".html", then with "/index.html", and anything else with "/index.html".
import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml'
};

async function isFile(path: string): Promise<boolean> {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

/** Serves `root` on 127.0.0.1 at a free port; resolves to the origin and a stop function. */
export async function serveBuild(root: string): Promise<{ origin: string; stop: () => Promise<void> }> {
  const server: Server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
    let file = join(root, 'index.html');
    for (const candidate of [path, `${path}.html`, `${path}/index.html`]) {
      const full = join(root, candidate);
      if (full.startsWith(root) && (await isFile(full))) {
        file = full;
        break;
      }
    }
    const body = await readFile(file);
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('no address');
  return {
    origin: `http://127.0.0.1:${address.port}`,
    stop: () => new Promise<void>((ok) => server.close(() => ok()))
  };
}
