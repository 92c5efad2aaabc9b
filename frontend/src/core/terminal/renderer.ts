// Which renderer the terminal widgets draw with. The GPU renderer pays off only when the
// page's WebGL runs on a graphics device: on a software rasteriser every frame is drawn
// on the CPU and each terminal holds its own canvas and glyph atlas, so the default
// renderer is both faster and smaller there.

export type TerminalRenderer = 'gpu' | 'default';

export interface RendererChoice {
  renderer: TerminalRenderer;
  // Why this renderer was chosen, for the console.
  reason: string;
}

// Names of software rasterisers as they appear in WebGL renderer strings: Mesa's
// llvmpipe, softpipe, swrast and lavapipe, Google's SwiftShader, Mesa's off-screen
// renderer, Windows' WARP ("Microsoft Basic Render Driver") and the "Software" of Apple's
// and others' fall-back renderers.
const softwareRasterisers = [
  /llvmpipe/i,
  /softpipe/i,
  /swrast/i,
  /lavapipe/i,
  /swiftshader/i,
  /software/i,
  /mesa offscreen/i,
  /basic render driver/i,
];

// What engines report instead of the device when they hide it: WebKit's unmasked renderer
// is always "Apple GPU" (and its RENDERER "WebKit WebGL"), Firefox's RENDERER "Mozilla".
// They say nothing about whether the device is hardware, so they do not earn the GPU
// renderer.
const maskedRenderers = ['apple gpu', 'webkit webgl', 'mozilla'];

// The renderer a WebGL renderer string calls for; undefined or blank when the page has no
// WebGL (or does not name its renderer).
export function rendererForWebgl(webglRenderer: string | undefined): RendererChoice {
  const name = webglRenderer?.trim() ?? '';
  if (!name) return { renderer: 'default', reason: 'WebGL is not available in this page' };
  if (maskedRenderers.includes(name.toLowerCase())) {
    return {
      renderer: 'default',
      reason: `WebGL does not name its device ("${name}"), so it may be drawn in software`,
    };
  }
  if (softwareRasterisers.some((pattern) => pattern.test(name))) {
    return { renderer: 'default', reason: `WebGL is drawn by a software rasteriser (${name})` };
  }
  return { renderer: 'gpu', reason: `WebGL is drawn by ${name}` };
}

// What the page's address says: terminal-renderer, a switch for developers and
// benchmarks ("gpu" or "default" forces that renderer, anything else is ignored), and
// web-view-gl, which the window sets to "software" when it draws its view's WebGL on the
// CPU.
export interface RendererParameters {
  forced: string | null;
  webViewGl: string | null;
}

// The renderer for the page: a forced one, else the default renderer where the window
// says its WebGL is software, else what rendererForWebgl makes of the page's WebGL.
// `probe` reads the page's WebGL renderer string and is called only when the choice
// needs it (loading a GL driver for it costs the web process memory).
export function chooseRenderer(
  { forced, webViewGl }: RendererParameters,
  probe: () => string | undefined,
): RendererChoice {
  if (forced === 'gpu' || forced === 'default') {
    return { renderer: forced, reason: `forced by terminal-renderer=${forced}` };
  }
  const choice: RendererChoice =
    webViewGl === 'software'
      ? { renderer: 'default', reason: 'the window draws WebGL in software' }
      : rendererForWebgl(probe());
  if (forced) return { ...choice, reason: `${choice.reason}; ignoring terminal-renderer=${forced}` };
  return choice;
}
