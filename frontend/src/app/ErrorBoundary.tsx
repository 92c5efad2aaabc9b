import { Component } from 'react';
import type { ErrorInfo, ReactNode } from 'react';

// An unexpected rendering failure anywhere below replaces the page with its message.
export class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  override state: { error: Error | null } = { error: null };

  static getDerivedStateFromError(error: unknown): { error: Error } {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Velmarine encountered an error', error, info.componentStack);
  }

  override render(): ReactNode {
    if (this.state.error) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-fg" role="alert">
          <h1 className="text-[16px] font-semibold">Velmarine encountered an error</h1>
          <pre className="max-w-full overflow-auto font-mono text-[13px] whitespace-pre-wrap text-muted">
            {this.state.error.message}
          </pre>
        </div>
      );
    }
    return this.props.children;
  }
}
