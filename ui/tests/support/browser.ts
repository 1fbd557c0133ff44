// Debian's Chromium driven by playwright-core: headless, no sandbox (tests run as root), and no
// background networking, since the machine has no network beyond loopback.
import { chromium, type Browser, type BrowserContext, type Page, type ViewportSize } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';

export const CHROMIUM = process.env.PARLOVA_CHROMIUM ?? '/usr/bin/chromium';
export const SHOTS = resolve(import.meta.dirname, '../../test-results');

export async function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic'
    ]
  });
}

/** The browser a test file drives, and the context its tests share where it asked for one. */
export interface Session {
  readonly browser: Browser;
  readonly context: BrowserContext;
}

/**
 * Starts one browser before the calling file's tests and closes it after them. Given a viewport it
 * also opens one context of that size for the file's tests to share; with `closePages` the pages a
 * test leaves open are closed after it, since a preview page left open keeps its clock and frame
 * loop running.
 */
export function useBrowser(shared?: { viewport: ViewportSize; closePages?: boolean }): Session {
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  beforeAll(async () => {
    browser = await launch();
    if (shared) context = await browser.newContext({ viewport: shared.viewport });
  });
  afterAll(async () => {
    await browser?.close();
  });
  if (shared?.closePages) {
    afterEach(async () => {
      for (const page of context?.pages() ?? []) await page.close();
    });
  }
  return {
    get browser() {
      if (!browser) throw new Error('the browser starts before the first test');
      return browser;
    },
    get context() {
      if (!context) throw new Error(shared ? 'the context opens before the first test' : 'this file shares no context');
      return context;
    }
  };
}

/** Saves a screenshot of the page under test-results/ as a test artefact. */
export async function shoot(page: Page, name: string): Promise<string> {
  mkdirSync(SHOTS, { recursive: true });
  const path = resolve(SHOTS, `${name}.png`);
  await page.screenshot({ path });
  return path;
}
