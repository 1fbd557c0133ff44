import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  preview: { host: '127.0.0.1' },
  build: { rolldownOptions: { checks: { pluginTimings: false } } },
  server: { host: '127.0.0.1' },
  test: {
    projects: [
      {
        extends: true,
        test: { name: 'logic', include: ['tests/**/*.test.ts'], environment: 'node' }
      },
      {
        test: {
          name: 'pages',
          include: ['tests/**/*.spec.ts'],
          environment: 'node',
          globalSetup: ['tests/support/pages-setup.ts'],
          testTimeout: 30000,
          hookTimeout: 60000,
          fileParallelism: false,
          // The size check's screens open side by side in one browser, three at a time.
          maxConcurrency: 3
        }
      },
      {
        test: {
          name: 'app',
          include: ['tests/host/**/*.host.ts'],
          environment: 'node',
          testTimeout: 60000,
          hookTimeout: 90000,
          fileParallelism: false
        }
      }
    ]
  }
});
