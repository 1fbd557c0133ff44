// Runs the real app under WebKitWebDriver, on a virtual display when there is none, with its own
// home folder, and talks to it over the W3C WebDriver protocol on loopback.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, resolve } from 'node:path';

/** The app binary the native build makes; PARLOVA_APP overrides it. */
export const APP = process.env.PARLOVA_APP ?? resolve(import.meta.dirname, '../../../build/default/parlova');
export const DRIVER = '/usr/bin/WebKitWebDriver';

/** Whether the app and the driver are both there to run. */
export const canRunApp = () => existsSync(APP) && existsSync(DRIVER);

async function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      probe.close(() => ok(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

const sleep = (ms: number) => new Promise((ok) => setTimeout(ok, ms));

export interface App {
  /** Runs a script in the page (a function body; a returned promise is awaited). */
  run<T>(script: string, ...args: unknown[]): Promise<T>;
  /** Waits until the script returns a truthy value; returns it. */
  until<T>(script: string, timeoutMs?: number): Promise<T>;
  screenshot(path: string): Promise<void>;
  quit(): Promise<void>;
}

/**
 * Starts the app at `binary` with HOME set to `home`. Outbound HTTPS (pack and update servers)
 * goes to a closed loopback proxy, so the app never leaves the machine.
 */
export async function startApp(binary: string, home: string): Promise<App> {
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: resolve(home, '.config'),
    XDG_DATA_HOME: resolve(home, '.local/share'),
    XDG_CACHE_HOME: resolve(home, '.cache'),
    https_proxy: 'http://127.0.0.1:9',
    HTTPS_PROXY: 'http://127.0.0.1:9',
    http_proxy: 'http://127.0.0.1:9',
    no_proxy: '127.0.0.1,localhost'
  };
  const command = process.env.DISPLAY
    ? [DRIVER, `--port=${port}`]
    : ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', DRIVER, `--port=${port}`];
  const driver: ChildProcess = spawn(command[0], command.slice(1), { env, detached: true, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  const send = async (method: string, path: string, body?: unknown) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30000)
    });
    const json = (await response.json()) as { value: any };
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  const stopDriver = () => {
    try {
      if (driver.pid) process.kill(-driver.pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  };

  let session = '';
  try {
    for (let i = 0; ; i++) {
      try {
        await send('GET', '/status');
        break;
      } catch (error) {
        if (i > 100) throw error;
        await sleep(100);
      }
    }
    const created = await send('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } }
    });
    session = created.sessionId;
  } catch (error) {
    stopDriver();
    throw error;
  }

  const app: App = {
    run: (script, ...args) => send('POST', `/session/${session}/execute/sync`, { script, args }),
    async until(script, timeoutMs = 15000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const value = await app.run<any>(script);
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out waiting for: ${script}`);
        await sleep(100);
      }
    },
    async screenshot(path) {
      // Let the page paint what the last change drew before the snapshot is taken.
      await app.run('return new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 100))))');
      const png = await send('GET', `/session/${session}/screenshot`);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, Buffer.from(png, 'base64'));
    },
    async quit() {
      try {
        await send('DELETE', `/session/${session}`);
      } finally {
        stopDriver();
      }
    }
  };
  return app;
}
