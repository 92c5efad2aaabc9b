import { chooseRenderer, type RendererChoice } from '../../core/terminal/renderer';

let choice: RendererChoice | undefined;

// The renderer of every terminal in this page, decided once: the first call probes WebGL
// (unless the page's address forces a renderer or says the window's WebGL is software)
// and says on the console which renderer was chosen and why.
export function pageRenderer(): RendererChoice {
  if (!choice) {
    const query = new URLSearchParams(window.location.search);
    choice = chooseRenderer(
      { forced: query.get('terminal-renderer'), webViewGl: query.get('web-view-gl') },
      webglRendererName,
    );
    if (choice.renderer === 'default') console.warn(`terminal: using the default renderer: ${choice.reason}`);
    else console.info(`terminal: using the GPU renderer: ${choice.reason}`);
  }
  return choice;
}

// The renderer string of a WebGL 2 context (the kind the GPU renderer draws with), or
// undefined without one. The context is released at once.
function webglRendererName(): string | undefined {
  const gl = document.createElement('canvas').getContext('webgl2');
  if (!gl) return undefined;
  try {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const name: unknown = gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    return typeof name === 'string' ? name : undefined;
  } finally {
    gl.getExtension('WEBGL_lose_context')?.loseContext();
  }
}
