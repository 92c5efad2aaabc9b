import { describe, expect, it, vi } from 'vitest';
import { chooseRenderer, rendererForWebgl } from './renderer';

describe('terminal renderer', () => {
  it.each([
    ['llvmpipe (LLVM 15.0.7, 256 bits)', 'default'],
    ['Mesa/X.org, llvmpipe (LLVM 19.1.1, 256 bits)', 'default'],
    ['softpipe', 'default'],
    ['Software Rasterizer', 'default'],
    ['Mesa DRI swrast', 'default'],
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', 'default'],
    ['Google SwiftShader', 'default'],
    ['llvmpipe', 'default'],
    ['Apple Software Renderer', 'default'],
    ['ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0)', 'default'],
    ['Mesa OffScreen', 'default'],
    ['lavapipe (LLVM 17.0.6, 256 bits)', 'default'],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', 'gpu'],
    ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.7, DRM 3.49, 6.1.0-18-amd64)', 'gpu'],
    ['NVIDIA GeForce RTX 3060/PCIe/SSE2', 'gpu'],
    ['ANGLE (Apple, ANGLE Metal Renderer: Apple M2, Unspecified Version)', 'gpu'],
    ['Apple GPU', 'default'],
    ['WebKit WebGL', 'default'],
    ['Mozilla', 'default'],
    ['Apple M2', 'gpu'],
    ['', 'default'],
    ['   ', 'default'],
    [undefined, 'default'],
  ])('%j draws with the %s renderer', (name, want) => {
    expect(rendererForWebgl(name).renderer).toBe(want);
  });

  it('says why it chose the default renderer', () => {
    expect(rendererForWebgl('llvmpipe (LLVM 15.0.7, 256 bits)').reason).toBe(
      'WebGL is drawn by a software rasteriser (llvmpipe (LLVM 15.0.7, 256 bits))',
    );
    expect(rendererForWebgl(undefined).reason).toBe('WebGL is not available in this page');
    expect(rendererForWebgl('Apple GPU').reason).toBe(
      'WebGL does not name its device ("Apple GPU"), so it may be drawn in software',
    );
  });

  it.each([
    ['gpu', null, 'llvmpipe', 'gpu', false],
    ['default', null, 'NVIDIA GeForce RTX 3060/PCIe/SSE2', 'default', false],
    [null, null, 'NVIDIA GeForce RTX 3060/PCIe/SSE2', 'gpu', true],
    [null, null, 'llvmpipe', 'default', true],
    ['webgl', null, 'llvmpipe', 'default', true],
    ['GPU', null, 'NVIDIA GeForce RTX 3060/PCIe/SSE2', 'gpu', true],
    // The window's word that its WebGL is software saves the probe; a forced renderer
    // still wins.
    [null, 'software', 'NVIDIA GeForce RTX 3060/PCIe/SSE2', 'default', false],
    ['gpu', 'software', 'llvmpipe', 'gpu', false],
    [null, 'hardware', 'NVIDIA GeForce RTX 3060/PCIe/SSE2', 'gpu', true],
  ])(
    'terminal-renderer=%s, web-view-gl=%s, WebGL by %s: %s renderer (probed: %s)',
    (forced, webViewGl, webgl, want, probed) => {
      const probe = vi.fn(() => webgl);
      expect(chooseRenderer({ forced, webViewGl }, probe).renderer).toBe(want);
      expect(probe).toHaveBeenCalledTimes(probed ? 1 : 0);
    },
  );

  it('says when the window told it its WebGL is software', () => {
    expect(chooseRenderer({ forced: null, webViewGl: 'software' }, () => 'llvmpipe').reason).toBe(
      'the window draws WebGL in software',
    );
  });

  it('names an unknown forced value it ignored', () => {
    expect(chooseRenderer({ forced: 'webgl', webViewGl: null }, () => 'llvmpipe').reason).toBe(
      'WebGL is drawn by a software rasteriser (llvmpipe); ignoring terminal-renderer=webgl',
    );
  });
});
