// Steps on the preview watch page that more than one test file takes.
import type { Page } from 'playwright-core';

/**
 * Plays the preview video opened at 60 s to its end; with `flagged` false its one flag is removed
 * first. It is paused well before the end, so a slow start cannot let it end first, then sent near
 * the end with three seeks of 5 s. With a flag the sort view opens by itself at the end, and is
 * closed again to show the end screen with Sort.
 */
export async function playToTheEnd(page: Page, flagged: boolean): Promise<void> {
  await page.locator('.transcript .line').first().waitFor();
  await page.keyboard.press(' ');
  if (!flagged) await page.locator('.line[data-i="2"] .mark button').click();
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  await page.keyboard.press(' ');
  if (flagged) {
    await page.locator('section.sort').waitFor({ timeout: 10000 });
    await page.keyboard.press('Escape');
  }
  await page.locator('.overlay').waitFor({ timeout: 10000 });
}
