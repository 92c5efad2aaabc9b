import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { bridge, copyForUser, services } from '../../bridge';
import { redrawSequence } from '../../core/terminal/redraw';
import { readBufferText } from '../../core/terminal/text';
import { claimEarlyOutput, claimEarlyScreen, releaseTab } from './earlyOutput';
import { pageRenderer } from './pageRenderer';
import { currentTheme, terminalFontFamily, terminalPalettes } from './palettes';

const windowsPollMs = 500;

function ignore(): void {
  // Input, resize and polling failures are not shown: the next keystroke or poll retries.
}

// One tab's terminal widget: created with the tab, kept while hidden (it keeps receiving
// output), disposed when the tab goes away.
export class TerminalWidget {
  readonly term: Terminal;
  private readonly fit = new FitAddon();
  private readonly disposers: (() => void)[] = [];
  private disposed = false;

  constructor(
    readonly tabId: string,
    private readonly container: HTMLElement,
  ) {
    this.term = new Terminal({
      fontFamily: terminalFontFamily,
      fontSize: 13,
      scrollback: 1000,
      cursorBlink: true,
      cursorStyle: 'bar',
      convertEol: false,
      theme: terminalPalettes[currentTheme()],
    });
    this.term.loadAddon(this.fit);
    this.term.open(container);
    this.loadRenderer();
    this.wireInput();
    this.wireOutput();
    this.followTheme();
    this.followSize();
  }

  focus(): void {
    this.term.focus();
  }

  // The last `lines` lines of the buffer as text, or all of it; wrapped rows are joined
  // into the lines they continue.
  text(lines?: number): string {
    return readBufferText(this.term.buffer.active, this.term.cols, lines);
  }

  redraw(content: string): void {
    this.term.write(redrawSequence(content));
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.disposers.splice(0).forEach((off) => off());
    // Let writes already queued finish before the widget goes.
    this.term.write('', () => this.term.dispose());
  }

  // The GPU renderer where the page's WebGL is hardware-backed (see pageRenderer); its
  // code is loaded only then. Until it is loaded, and when it fails, the default renderer
  // draws.
  private loadRenderer(): void {
    if (pageRenderer().renderer !== 'gpu') return;
    import('@xterm/addon-webgl')
      .then(({ WebglAddon }) => {
        if (this.disposed) return;
        const webgl = new WebglAddon();
        webgl.onContextLoss(() => webgl.dispose());
        this.term.loadAddon(webgl);
      })
      .catch((error: unknown) => {
        console.warn('terminal: GPU renderer unavailable, using the default renderer', error);
      });
  }

  private wireInput(): void {
    const id = this.tabId;
    const data = this.term.onData((text) => services.PTYService.WriteInput(id, text).catch(ignore));
    const resize = this.term.onResize(({ cols, rows }) =>
      services.PTYService.ResizeTerminal(id, cols, rows).catch(ignore),
    );
    this.disposers.push(
      () => data.dispose(),
      () => resize.dispose(),
    );
    this.term.attachCustomKeyEventHandler((event) => {
      if (event.type !== 'keydown' || !(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return true;
      const key = event.key.toLowerCase();
      if (key === 'c' && this.term.hasSelection()) {
        copyForUser(this.term.getSelection()).catch(ignore);
        event.preventDefault();
        return false;
      }
      if (key === 'v') {
        event.preventDefault();
        bridge
          .clipboardGetText()
          .then((text) => (text ? services.PTYService.WriteInput(id, text) : undefined))
          .catch(ignore);
        return false;
      }
      return true;
    });
    // Ctrl+V above is the one way text is pasted; the browser's own paste would repeat it.
    const stopPaste = (event: Event): void => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    this.container.addEventListener('paste', stopPaste, true);
    this.disposers.push(() => this.container.removeEventListener('paste', stopPaste, true));
  }

  private wireOutput(): void {
    if (this.tabId.startsWith('windows:')) {
      // A console fallback shell has no output stream: its screen is read twice a second.
      let busy = false;
      const timer = window.setInterval(() => {
        if (busy) return;
        busy = true;
        services.PTYService.GetWindowsContent(this.tabId)
          .then((text) => {
            if (text && !this.disposed) this.redraw(text);
          })
          .catch(ignore)
          .finally(() => {
            busy = false;
          });
      }, windowsPollMs);
      this.disposers.push(() => window.clearInterval(timer));
      return;
    }
    const off = bridge.on('pty:output', (event) => {
      if (event.tabId === this.tabId) this.term.write(event.data);
    });
    const early = claimEarlyOutput(this.tabId);
    if (early) this.term.write(early);
    const screen = claimEarlyScreen(this.tabId);
    if (screen !== undefined) this.redraw(screen);
    this.disposers.push(off, () => releaseTab(this.tabId));
  }

  private followTheme(): void {
    const observer = new MutationObserver(() => {
      this.term.options.theme = terminalPalettes[currentTheme()];
    });
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    this.disposers.push(() => observer.disconnect());
  }

  private followSize(): void {
    let told = false;
    const fit = (): void => {
      if (this.disposed || this.container.clientWidth === 0 || this.container.clientHeight === 0) return;
      try {
        this.fit.fit();
      } catch {
        // A container that is being laid out can have no measurable cell size yet.
        return;
      }
      // The first fit may keep the default size, which fires no resize: tell the backend once.
      if (!told) {
        told = true;
        services.PTYService.ResizeTerminal(this.tabId, this.term.cols, this.term.rows).catch(ignore);
      }
    };
    fit();
    document.fonts?.ready.then(fit, ignore);
    const observer = new ResizeObserver(fit);
    observer.observe(this.container);
    this.disposers.push(() => observer.disconnect());
  }
}
