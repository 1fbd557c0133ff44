import { describe, expect, inject, test } from 'vitest';
import { shoot, useBrowser } from '../support/browser';

const session = useBrowser();

describe('the route table', () => {
  test('a path outside the route table shows status 404 and "Not Found"', async () => {
    const page = await session.browser.newPage();
    await page.goto(`${inject('origin')}/nowhere/at/all`);
    await expect.poll(() => page.locator('h1').textContent()).toBe('404');
    expect(await page.locator('p').textContent()).toBe('Not Found');
    await shoot(page, 'error-404');
    await page.close();
  });

  test('reloading "/watch" with a query comes back to the watch route, which leads back to the shelf', async () => {
    const page = await session.browser.newPage();
    await page.goto(`${inject('origin')}/watch?id=b`);
    await expect.poll(() => page.locator('main.watch').count()).toBe(1);
    await page.locator('main.watch button', { hasText: '← Shelf · 书架' }).click();
    await page.waitForURL(`${inject('origin')}/`);
    await page.locator('.shelf-page').waitFor();
    await page.close();
  });
});
