// Pages render only in the web view: no server rendering, nothing prerendered.
export const ssr = false;
export const prerender = false;
