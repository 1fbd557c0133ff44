// Debian's Chromium driven by playwright-core: headless, no sandbox (tests run as root), and no
// background networking, since the machine has no network beyond loopback.
import { chromium, type Browser, type Page } from 'playwright-core';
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

/** Saves a screenshot of the page under test-results/ as a test artefact. */
export async function shoot(page: Page, name: string): Promise<string> {
  mkdirSync(SHOTS, { recursive: true });
  const path = resolve(SHOTS, `${name}.png`);
  await page.screenshot({ path });
  return path;
}
