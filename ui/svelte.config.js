import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** The UI ships inside the program as a single-page bundle: every unknown path falls back to index.html. */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: false }),
    // Absolute asset addresses, so the fallback page works at any depth ("/watch" reloaded included).
    paths: { base: '', relative: false },
    router: { type: 'pathname' },
    prerender: { entries: [] }
  }
};

export default config;
